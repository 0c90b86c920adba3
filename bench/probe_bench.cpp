// Reads the header of every .ogg file of a folder (in name order) the way "Start Joining" does
// before it touches anything, and prints how long that took and how many could be joined.
//   probe_bench FOLDER

#include "BenchSupport.h"
#include "engine/JoinPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: probe_bench FOLDER\n");
        return 2;
    }
    const QStringList paths = OggFilesIn(QString::fromLocal8Bit(argv[1]));

    QElapsedTimer clock;
    clock.start();
    const QList<StreamFacts> facts = ProbeAll(paths);
    const qint64 elapsed = clock.nsecsElapsed();
    const auto ok =
        std::count_if(facts.begin(), facts.end(), [](const StreamFacts& f) { return f.ok; });
    std::printf("files=%lld probe_ms=%.1f ok=%lld\n", static_cast<long long>(paths.size()),
                static_cast<double>(elapsed) / 1e6, static_cast<long long>(ok));
    return facts.size() == paths.size() && ok == paths.size() ? 0 : 1;
}
