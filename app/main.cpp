#include "app/Form1.h"
#include "app/StartArguments.h"
#include "platform/QtPlatform.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

#include <cstdio>
#include <optional>

namespace {

const char kHelp[] =
    "Usage: quorvane [FILE]...\n"
    "Join Ogg audio files (Vorbis, Opus, FLAC, Speex) into one, joined.ogg, in a window.\n"
    "The FILEs start out in the list, in the order given.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Qt's standard options are taken as well, before these: for example\n"
    "'-style fusion', '-platform offscreen', '-reverse'. After '--' every argument\n"
    "is a FILE.\n"
    "\n"
    "For scripts, quorvane-join does the same join without a window.\n";

// Answers the options that need no window; nullopt when the window is wanted.
std::optional<int> AnswerWithoutWindow(const StartArguments& read) {
    switch (read.ask) {
    case StartArguments::Ask::Help:
        std::fputs(kHelp, stdout);
        return 0;
    case StartArguments::Ask::Version:
        std::printf("quorvane (Quorvane) %s\n", QUORVANE_VERSION);
        return 0;
    case StartArguments::Ask::Unknown:
        std::fprintf(stderr,
                     "quorvane: unrecognized option '%s'\n"
                     "Try 'quorvane --help' for more information.\n",
                     read.unknown.constData());
        return 2;
    case StartArguments::Ask::Window:
        break;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    const QList<QByteArray> given(argv + 1, argv + argc);
    // Help, the version and an option nobody knows are answered before any window system is
    // needed, which QApplication would insist on.
    if (const std::optional<int> answered =
            AnswerWithoutWindow(ReadStartArguments(given, QtOptions::NotYetTaken))) {
        return *answered;
    }

    // Qt takes its options from the arguments before "--" only, so that a file after it keeps
    // its name even when that name is one of Qt's options. QApplication keeps a reference to the
    // count: it must live as long as the application.
    const qsizetype end = given.indexOf(QByteArray("--"));
    int qtArgc = end < 0 ? argc : int(end) + 1;
    QApplication app(qtArgc, argv);
    QList<QByteArray> left(argv + 1, argv + qtArgc);
    if (end >= 0) {
        left.append(given.mid(end));
    }
    const StartArguments start = ReadStartArguments(left, QtOptions::Taken);
    if (const std::optional<int> answered = AnswerWithoutWindow(start)) {
        return *answered;
    }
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
    if (!start.files.isEmpty() || !start.notText.isEmpty()) {
        window.AddStartFiles(start.files, start.notText);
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
