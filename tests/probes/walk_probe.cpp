// Walks a folder as "Add All" does and prints what it would add, one path a line; any error
// box is printed as a line starting with "MESSAGE: ". Lets a test run the walk as another
// user.   walk_probe FOLDER PATTERN

#include "app/ErrorReport.h"
#include "joinlist/FolderWalker.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

class PrintingDialogs : public Dialogs {
public:
    Answer message(QWidget*, const QString&, const QString& text, Icon, Buttons) override {
        std::printf("MESSAGE: %s\n", qPrintable(QString(text).replace('\r', ' ')));
        return Answer::Ok;
    }
    std::optional<QString> input(QWidget*, const QString&, const QString&,
                                 const QString&) override {
        return std::nullopt;
    }
    QStringList openFiles(QWidget*, const QString&, const QString&) override { return {}; }
    QString pickFolder(QWidget*, const QString&, const QString&) override { return {}; }
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: walk_probe FOLDER PATTERN\n");
        return 2;
    }
    PrintingDialogs dialogs;
    ErrorReport report(dialogs, nullptr);
    GuardedOperation op(report, FormLocation(QStringLiteral("PushButton4_Click")));
    const QStringList found = FilesOfTree(QString::fromLocal8Bit(argv[1]),
                                          QString::fromLocal8Bit(argv[2]), report, op, 112);
    for (const QString& path : found) {
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
