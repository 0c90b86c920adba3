// The whole file: ScanOggFile (pages, links, headers, packet clocks, FLAC frames, granules) and
// then VerifyOggFile over the same bytes. A mutation almost always breaks a page checksum, and
// the scan refuses the page before any codec sees it; so an input whose checksums do not all
// hold is scanned a second time with every page's checksum made right, which lets the damage
// through to the headers, the clocks and the granules.

#include "FuzzTarget.h"
#include "ogg/OggCrc.h"
#include "ogg/OggScan.h"
#include "ogg/OggVerify.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

void CheckScan(const OggFileScan& scan, std::size_t size) {
    if (!scan.ok) {
        if (scan.reason.isEmpty() || !scan.links.empty()) {
            FuzzBroken("a refused file without a reason, or with links");
        }
        return;
    }
    if (scan.links.empty() || scan.links.front().begin != 0 ||
        scan.links.back().end != qint64(size)) {
        FuzzBroken("the links of a file read do not cover it");
    }
    for (std::size_t i = 0; i < scan.links.size(); ++i) {
        const OggLink& link = scan.links[i];
        if (link.begin >= link.end || (i > 0 && scan.links[i - 1].end != link.begin)) {
            FuzzBroken("links overlap or leave a gap");
        }
        if (link.length < 0 || link.audioStart > link.audioEnd) {
            FuzzBroken("a link with a negative length");
        }
    }
}

// Scans and verifies the bytes; true when the scan read them.
bool ScanAndVerify(const std::uint8_t* data, std::size_t size) {
    const int fd = FuzzMemoryFile(data, size);
    const OggFileScan scan = ScanOggFile(QString("/proc/self/fd/%1").arg(fd));
    CheckScan(scan, size);
    ::lseek(fd, 0, SEEK_SET);
    const OggCheck check = VerifyOggFile(fd, scan.ok ? scan.links.back().lastGranule : 0);
    if (!check.ok && check.reason.isEmpty()) {
        FuzzBroken("the verifier failed a file without a reason");
    }
    ::close(fd);
    return scan.ok;
}

// The input with the checksum of each page in the run of whole pages at its start made right;
// false when that changed nothing.
bool WithRightChecksums(std::vector<unsigned char>* bytes) {
    bool changed = false;
    std::size_t pos = 0;
    while (bytes->size() - pos >= 27 && std::memcmp(bytes->data() + pos, "OggS", 4) == 0) {
        unsigned char* header = bytes->data() + pos;
        const std::size_t headerSize = 27 + std::size_t(header[26]);
        if (bytes->size() - pos < headerSize) {
            break;
        }
        std::size_t bodySize = 0;
        for (std::size_t i = 27; i < headerSize; ++i) {
            bodySize += header[i];
        }
        if (bytes->size() - pos - headerSize < bodySize) {
            break;
        }
        ogg_page page{header, long(headerSize), header + headerSize, long(bodySize)};
        if (!OggPageCrcMatches(page)) {
            SetOggPageCrc(&page);
            changed = true;
        }
        pos += headerSize + bodySize;
    }
    return changed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInputRead() = ScanAndVerify(data, size);
    std::vector<unsigned char> mended(data, data + size);
    if (WithRightChecksums(&mended)) {
        ScanAndVerify(mended.data(), mended.size());
    }
    return 0;
}
