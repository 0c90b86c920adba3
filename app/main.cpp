#include "app/Form1.h"
#include "common/FaithfulNames.h"
#include "platform/QtPlatform.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] =
    "Usage: quorvane [FILE]...\n"
    "Join Ogg audio files (Vorbis, Opus, FLAC, Speex) into one, joined.ogg, in a window.\n"
    "The FILEs start out in the list, in the order given.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "For scripts, quorvane-join does the same join without a window.\n";

} // namespace

int main(int argc, char* argv[]) {
    // The options are answered before any window system is needed.
    QStringList files;
    QStringList notText; // names whose bytes the text form would change
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnd && std::strcmp(arg, "--") == 0) {
            optionsEnd = true;
        } else if (!optionsEnd &&
                   (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (!optionsEnd && std::strcmp(arg, "--version") == 0) {
            std::printf("quorvane (Quorvane) %s\n", QUORVANE_VERSION);
            return 0;
        } else if (!optionsEnd && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr,
                         "quorvane: unrecognized option '%s'\n"
                         "Try 'quorvane --help' for more information.\n",
                         arg);
            return 2;
        } else if (!IsFaithfulName(QByteArray(arg))) {
            notText.append(QDir::current().absoluteFilePath(QFile::decodeName(arg)));
        } else {
            files.append(QDir::current().absoluteFilePath(QFile::decodeName(arg)));
        }
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QtPlatform platform;
    TerminationSignals terminations;
    Form1 window(platform.platform());
    QObject::connect(&terminations, &TerminationSignals::arrived, &window, [&window](int signal) {
        window.StopForSignal();
        QApplication::exit(128 + signal);
    });
    window.show();
    if (!files.isEmpty() || !notText.isEmpty()) {
        window.AddStartFiles(files, notText);
    }
    const int code = QApplication::exec();
    if (const std::optional<JoinOutcome::Kind> stopped = window.Join().StoppedRun()) {
        const QString output = window.Join().StoppedOutput();
        const QString said =
            *stopped == JoinOutcome::Kind::Done
                ? QStringLiteral("quorvane: stopped after %1 was replaced; the join is complete\n")
                : QStringLiteral("quorvane: stopped; %1 is left as it was\n");
        std::fputs(said.arg(output).toLocal8Bit().constData(), stderr);
    }
    return code;
}
