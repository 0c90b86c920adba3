// The whole file: ScanOggFile (pages, links, headers, packet clocks, FLAC frames, granules) and
// then VerifyOggFile over the same bytes.

#include "FuzzTarget.h"
#include "engine/OggScan.h"
#include "engine/OggVerify.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The scan opens its file by name, so the input goes into a file in memory that
// /proc/self/fd names; nothing touches the disk between runs.
int MemoryFile(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("fuzz-scan", MFD_CLOEXEC);
    if (fd < 0) {
        FuzzBroken("memfd_create failed");
    }
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            FuzzBroken("cannot write the memory file");
        }
        written += std::size_t(n);
    }
    return fd;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = MemoryFile(data, size);
    const OggFileScan scan = ScanOggFile(QString("/proc/self/fd/%1").arg(fd));
    FuzzInputRead() = scan.ok;
    CheckScan(scan, size);

    ::lseek(fd, 0, SEEK_SET);
    const OggCheck check = VerifyOggFile(fd, scan.ok ? scan.links.back().lastGranule : 0);
    if (!check.ok && check.reason.isEmpty()) {
        FuzzBroken("the verifier failed a file without a reason");
    }
    ::close(fd);
    return 0;
}
