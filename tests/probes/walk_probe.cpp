// Walks a folder as "Add All" does and prints what it would add, one path a line; a failure is
// printed as a line starting with "MESSAGE: ", a folder that cannot be read as "UNREADABLE: "
// and the reason. Lets a test run the walk as another user.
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
    const TreeFiles tree = FilesOfTree(QString::fromLocal8Bit(argv[1]),
                                       QString::fromLocal8Bit(argv[2]), report, op, 112);
    for (const QString& path : tree.files) {
        std::printf("%s\n", qPrintable(path));
    }
    if (!tree.unreadable.isEmpty()) {
        std::printf("UNREADABLE: %s\n", qPrintable(tree.unreadable));
    }
    return 0;
}
