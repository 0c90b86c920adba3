// quorvane-join: the join of the window, for scripts and terminals.

#include "cli/JoinCommand.h"
#include "platform/QtProcessRunner.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace {

// Standard input a line at a time, read with read(2) so that a signal ends the wait: Ctrl+C at
// a question ends the program at once, not after Enter.
class InputLines {
public:
    std::optional<QByteArray> Next() {
        while (true) {
            if (const qsizetype end = buffer_.indexOf('\n'); end >= 0) {
                QByteArray line = buffer_.left(end);
                buffer_.remove(0, end + 1);
                return line;
            }
            if (ended_ || TerminationSignals::Received() != 0) {
                break;
            }
            Fill();
        }
        if (buffer_.isEmpty() || TerminationSignals::Received() != 0) {
            return std::nullopt;
        }
        QByteArray last; // a last line without its line end
        last.swap(buffer_);
        return last;
    }

private:
    void Fill() {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        constexpr int kLookForSignalsMs = 100;
        const int ready = ::poll(&input, 1, kLookForSignalsMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return;
        }
        char chunk[65536];
        const ssize_t got = ready < 0 ? -1 : ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got > 0) {
            buffer_.append(chunk, got);
        } else if (got == 0 || errno != EINTR) {
            ended_ = true;
        }
    }

    QByteArray buffer_;
    bool ended_ = false;
};

QByteArray WorkingFolder() {
    QByteArray folder(PATH_MAX, '\0');
    while (::getcwd(folder.data(), static_cast<size_t>(folder.size())) == nullptr) {
        if (errno != ERANGE) {
            return QByteArray();
        }
        folder.resize(folder.size() * 2);
    }
    return QByteArray(folder.constData());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QByteArray(argv[i]));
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
    InputLines input;
    io.readLine = [&input] { return input.Next(); };
    io.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    io.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    io.workingFolder = WorkingFolder();
    // Ctrl+C, SIGTERM and SIGHUP stop the join the way it stops by itself: nothing is left.
    TerminationSignals terminations;
    io.watchInterrupt = [&terminations](const std::function<void()>& stop) {
        QObject::connect(&terminations, &TerminationSignals::arrived, stop);
    };
    io.interruption = [] { return TerminationSignals::Received(); };
    QtProcessRunner runner;
    return RunJoinCommand(arguments, io, runner);
}
