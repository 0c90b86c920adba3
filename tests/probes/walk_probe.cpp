// Walks a folder as "Add All" does and prints what it would add, one path a line; a failure is
// printed as a line starting with "MESSAGE: ". Lets a test run the walk as another user.
//   walk_probe FOLDER PATTERN

#include "common/Steps.h"
#include "joinlist/FolderWalker.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

class PrintingReport : public StepReport {
public:
    void StepFailed(const QString& description, int line) override {
        std::printf("MESSAGE: %s at line %d\n", qPrintable(QString(description).replace('\r', ' ')),
                    line);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: walk_probe FOLDER PATTERN\n");
        return 2;
    }
    PrintingReport report;
    Steps op(report);
    const QStringList found = FilesOfTree(QString::fromLocal8Bit(argv[1]),
                                          QString::fromLocal8Bit(argv[2]), report, op, 112);
    for (const QString& path : found) {
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
