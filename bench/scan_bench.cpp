// Runs "Add All OGG File(s) In Folder" on a folder without a person and prints how long it
// took from the click until the last entry is on screen, and how many entries it added.
//   scan_bench FOLDER [EXTENSION]

#include "BenchSupport.h"
#include "app/Form1.h"
#include "platform/QtPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>

namespace {

class AnsweringDialogs : public QtDialogs {
public:
    QString extension;
    QString folder;
    QStringList shown;
    Answer message(QWidget*, const QString&, const QString& text, Icon, Buttons) override {
        shown.append(text);
        return Answer::Ok;
    }
    std::optional<QString> input(QWidget*, const QString&, const QString&,
                                 const QString&) override {
        return extension;
    }
    QString pickFolder(QWidget*, const QString&, const QString&) override { return folder; }
};

} // namespace

int main(int argc, char* argv[]) {
    HeadlessApp headless(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER [EXTENSION]\n");
        return 2;
    }
    AnsweringDialogs dialogs;
    dialogs.folder = QString::fromLocal8Bit(argv[1]);
    dialogs.extension = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("ogg");
    QtSettingsFacility settings;
    NoVisits random;
    DesktopUrlOpener urls;
    QtSystemPaths paths;
    EventLoopClock clock;
    QtProcessRunner processes;
    Platform platform{dialogs, settings, random, urls, paths, clock, processes};
    Form1 form(platform);
    form.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    form.PushButton4_Click();
    form.ListView1->scrollToBottom();
    form.ListView1->viewport()->repaint();
    QApplication::processEvents();
    const qint64 ms = timer.elapsed();
    std::printf("entries=%d scan_ms=%lld messages=%lld\n", form.List().Count(),
                static_cast<long long>(ms), static_cast<long long>(dialogs.shown.size()));
    return dialogs.shown.isEmpty() ? 0 : 1;
}
