// Makes the intake of "Add All OGG File(s) In Folder" for a folder, without a window, and prints
// how long it took, how many entries it brings, and how many boxes the window would show.
//   scan_bench FOLDER [EXTENSION]

#include "BenchSupport.h"
#include "common/Steps.h"
#include "joinlist/Intake.h"

#include <QElapsedTimer>
#include <cstdio>

namespace {

// A failed step would be a box of its own in the window.
class CountingReport : public StepReport {
public:
    long long failed = 0;
    void StepFailed(const QString& description, int line) override {
        std::fprintf(stderr, "step %d failed: %s\n", line, qPrintable(description));
        ++failed;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    HeadlessApp headless(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER [EXTENSION]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString extension = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("ogg");
    CountingReport report;
    Steps op(report);

    QElapsedTimer timer;
    timer.start();
    const Intake intake = IntakeOfFolder(folder, extension, report, op, 112);
    const qint64 ms = timer.elapsed();
    const long long messages =
        report.failed + (intake.unreadable.isEmpty() ? 0 : 1) + (intake.leftOut.IsEmpty() ? 0 : 1);
    std::printf("entries=%lld scan_ms=%lld messages=%lld\n",
                static_cast<long long>(intake.entries.size()), static_cast<long long>(ms),
                messages);
    return messages == 0 ? 0 : 1;
}
