// Two files spliced into one: the input is cut in two at a point its first two bytes give; each
// half goes through ScanOggFile, and when both are read and join alike they are spliced and the
// result is read back with VerifyOggFile. A splice of two sound files that does not verify, or a
// refusal without a reason, is a fault. A seed is "read" when the splice came out sound.

#include "FuzzTarget.h"
#include "ogg/OggScan.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

QString PathOf(int fd) {
    return QString("/proc/self/fd/%1").arg(fd);
}

// The splice of both halves came out sound; false when either was refused or they do not join.
bool SpliceHalves(const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                  std::size_t secondSize) {
    const int a = FuzzMemoryFile(first, firstSize);
    const int b = FuzzMemoryFile(second, secondSize);
    const int out = ::memfd_create("fuzz-splice-out", MFD_CLOEXEC);
    bool sound = false;
    const OggFileScan scanA = ScanOggFile(PathOf(a));
    const OggFileScan scanB = ScanOggFile(PathOf(b));
    if (scanA.ok && scanB.ok && out >= 0) {
        const std::vector<OggSpliceInput> inputs = SpliceInputsOf({scanA, scanB});
        bool alike = true;
        for (const OggSpliceInput& input : inputs) {
            alike = alike && input.link.joinKey == inputs.front().link.joinKey;
        }
        if (alike) {
            const OggSpliceResult result = SpliceOgg(inputs, out, inputs.front().link.comments);
            if (!result.ok && result.reason.isEmpty()) {
                FuzzBroken("a splice failed without a reason");
            }
            if (result.ok) {
                ::lseek(out, 0, SEEK_SET);
                const OggCheck check = VerifyOggFile(out, result.finalGranule);
                if (!check.ok) {
                    FuzzBroken("two files that were read spliced into one that does not verify");
                }
                sound = true;
            }
        }
    }
    for (const int fd : {a, b, out}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return sound;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        FuzzInputRead() = false;
        return 0;
    }
    const std::size_t cut = std::min<std::size_t>(std::size_t(data[0]) << 8 | data[1], size - 2);
    FuzzInputRead() = SpliceHalves(data + 2, cut, data + 2 + cut, size - 2 - cut);
    return 0;
}
