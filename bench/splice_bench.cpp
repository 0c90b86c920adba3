// Scans the Ogg files named on the command line and splices their audio into OUTPUT without
// re-encoding. Prints one line per input link (codec, samples, where it starts in the result),
// then the scan and splice times, the result's length and its final granule, and checks the
// result page by page. Peak memory is printed after the scan and after the splice: the
// scans hold every link's headers, the splice itself should add next to nothing.
//   splice_bench OUTPUT INPUT...

#include "ogg/OggScan.h"
#include "ogg/OggSplice.h"
#include "ogg/OggVerify.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

static long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: splice_bench OUTPUT INPUT...\n");
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    std::vector<OggFileScan> scans;
    for (int i = 2; i < argc; ++i) {
        scans.push_back(ScanOggFile(QString::fromLocal8Bit(argv[i])));
        if (!scans.back().ok) {
            std::fprintf(stderr, "%s: %s\n", argv[i], qPrintable(scans.back().reason));
            return 1;
        }
    }
    const qint64 scanMs = timer.restart();
    const std::vector<OggSpliceInput> inputs = SpliceInputsOf(scans);
    scans.clear();
    scans.shrink_to_fit();
    const long scannedKb = PeakMemoryKb();
    const int fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const OggSpliceResult result = SpliceOgg(inputs, fd, inputs.front().link.comments);
    const qint64 spliceMs = timer.restart();
    if (::close(fd) != 0 || !result.ok) {
        std::fprintf(stderr, "splice failed: %s\n", qPrintable(result.reason));
        return 1;
    }
    for (size_t i = 0; i < inputs.size() && i < 20; ++i) {
        const OggLink& link = inputs[i].link;
        std::printf("%s [%lld,%lld) %s rate=%d samples=%lld start=%lld\n",
                    qPrintable(inputs[i].path), static_cast<long long>(link.begin),
                    static_cast<long long>(link.end), qPrintable(OggCodecName(link.codec)),
                    link.sampleRate, static_cast<long long>(link.length),
                    static_cast<long long>(result.inputStarts[i]));
    }
    const OggCheck check = VerifyOggFile(QString::fromLocal8Bit(argv[1]), result.finalGranule);
    std::printf("inputs=%zu scan_ms=%lld splice_ms=%lld bytes=%lld samples=%lld granule=%lld "
                "peak_kb_after_scan=%ld peak_kb=%ld check=%s\n",
                inputs.size(), static_cast<long long>(scanMs), static_cast<long long>(spliceMs),
                static_cast<long long>(result.bytesWritten),
                static_cast<long long>(result.totalSamples),
                static_cast<long long>(result.finalGranule), scannedKb, PeakMemoryKb(),
                check.ok ? "ok" : qPrintable(check.reason));
    return check.ok ? 0 : 1;
}
