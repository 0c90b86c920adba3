// Decodes and converts a list of files the way a re-encoded join feeds its encoder, and prints
// how long that took, how much audio it was and the most memory the process held.
//   decode_bench RATE CHANNELS FILE...
#include "decode/PcmSequence.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: decode_bench RATE CHANNELS FILE...\n");
        return 2;
    }
    const int rate = arguments.at(1).toInt();
    const int channels = arguments.at(2).toInt();
    QList<DecodeSource> sources;
    for (qsizetype i = 3; i < arguments.size(); ++i) {
        sources.append({arguments.at(i)});
    }
    PcmSequence sequence(sources, rate, channels);
    QElapsedTimer clock;
    clock.start();
    if (!sequence.Measure()) {
        std::fprintf(stderr, "%s\n", qPrintable(sequence.Error()));
        return 1;
    }
    const qint64 measureMs = clock.restart();
    std::vector<float> buffer(size_t(8192) * size_t(channels));
    qint64 frames = 0;
    for (;;) {
        const qint64 got = sequence.Read(buffer.data(), 8192);
        if (got < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(sequence.Error()));
            return 1;
        }
        if (got == 0) {
            break;
        }
        frames += got;
    }
    const qint64 readMs = clock.elapsed();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double seconds = double(frames) / rate;
    std::printf("inputs=%lld audio_s=%.1f measure_ms=%lld read_ms=%lld realtime_x=%.0f "
                "max_rss_kb=%ld\n",
                static_cast<long long>(sources.size()), seconds, static_cast<long long>(measureMs),
                static_cast<long long>(readMs), seconds / std::max(0.001, double(readMs) / 1000.0),
                usage.ru_maxrss);
    return frames == sequence.TotalFrames() ? 0 : 1;
}
