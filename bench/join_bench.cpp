// Runs "Start Joining" on every .ogg file of a folder (in name order) without a person:
// dialogs answer themselves (Yes to a question, so differing inputs are re-encoded), the
// one-second pause per file is skipped. Prints how long the ffmpeg phase took and every message
// shown, the last one being the outcome.
//   join_bench INPUT_FOLDER OUTPUT_FOLDER

#include "BenchSupport.h"
#include "app/Form1.h"
#include "app/SampleFiles.h"
#include "platform/QtPlatform.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>

namespace {

class SilentDialogs : public QtDialogs {
public:
    QStringList shown;
    Answer message(QWidget*, const QString&, const QString& text, Icon, Buttons buttons) override {
        shown.append(text);
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }
};

class NoPause : public Clock {
public:
    void pause(double) override {}
};

} // namespace

int main(int argc, char* argv[]) {
    HeadlessApp headless(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: join_bench INPUT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    const QStringList paths = OggFilesIn(QString::fromLocal8Bit(argv[1]));

    SilentDialogs dialogs;
    QtSettingsFacility settings;
    NoVisits random;
    DesktopUrlOpener urls;
    QtSystemPaths systemPaths;
    NoPause clock;
    QtProcessRunner processes;
    Platform platform{dialogs, settings, random, urls, systemPaths, clock, processes};
    Form1 form(platform);
    form.List().AppendAll(paths);
    form.Text1->setText(QString::fromLocal8Bit(argv[2]));

    QElapsedTimer total;
    total.start();
    form.PushButton2_Click();
    std::printf("files=%lld engine_ms=%lld run_ms=%lld result=%s\n",
                static_cast<long long>(paths.size()),
                static_cast<long long>(form.Join().LastEngineMilliseconds()),
                static_cast<long long>(total.elapsed()),
                qPrintable(dialogs.shown.join(QStringLiteral(" | ")).replace('\r', ' ')));
    // A re-encode question may come first; the run succeeded when it ended with "Done.".
    return !dialogs.shown.isEmpty() && dialogs.shown.constLast() == QStringLiteral("Done.") ? 0 : 1;
}
