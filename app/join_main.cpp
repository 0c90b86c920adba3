// quorvane-join: the join of the window, for scripts and terminals.

#include "engine/JoinCommand.h"
#include "platform/QtProcessRunner.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[]) {
    // QCoreApplication provides the event loop the join runs in, without needing a window system.
    QCoreApplication app(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QFile::decodeName(argv[i]));
    }
    CommandIo io;
    io.out = [](const QString& text) {
        std::fputs(text.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    };
    io.err = [](const QString& text) {
        std::fputs(text.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    };
    io.readLine = []() -> std::optional<QString> {
        char* line = nullptr;
        size_t size = 0;
        // getline allocates the buffer and keeps the line end. At end of input or on error it
        // returns -1, leaving the result empty.
        const ssize_t read = ::getline(&line, &size, stdin);
        std::optional<QString> text;
        if (read >= 0) {
            text = QFile::decodeName(QByteArray(line, read));
        }
        // The buffer is freed on every path, the failed read included.
        std::free(line);
        return text;
    };
    io.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    io.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    io.workingFolder = QDir::currentPath();
    // Ctrl+C, SIGTERM and SIGHUP stop the join the way it stops by itself: nothing is left.
    TerminationSignals terminations;
    io.watchInterrupt = [&terminations](const std::function<void()>& stop) {
        // Each arrival of a signal calls the stop function that the command hands over.
        QObject::connect(&terminations, &TerminationSignals::arrived, stop);
    };
    QtProcessRunner runner;
    const int code = RunJoinCommand(arguments, io, runner);
    // A received signal overrides the command's own status: SIGINT, number 2, exits with 130.
    return terminations.Received() != 0 ? 128 + terminations.Received() : code;
}
