// quorvane-join: the join of the window, for scripts and terminals.

#include "cli/JoinCommand.h"
#include "platform/QtProcessRunner.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Standard input a record at a time (a line, or a name ended by NUL), read with read(2) so that
// a signal ends the wait: Ctrl+C at a question ends the program at once, not after Enter.
class InputRecords {
public:
    std::optional<QByteArray> Next(char separator) {
        while (true) {
            if (const qsizetype end = buffer_.indexOf(separator); end >= 0) {
                QByteArray record = buffer_.left(end);
                buffer_.remove(0, end + 1);
                return record;
            }
            if (ended_ || TerminationSignals::Received() != 0) {
                break;
            }
            Fill();
        }
        if (buffer_.isEmpty() || TerminationSignals::Received() != 0) {
            return std::nullopt;
        }
        QByteArray last; // a last record without its end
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

// Writes all of `data` to standard output, a pipe's worth at a time after poll(2) says there is
// room, so that a signal is seen even while a reader takes nothing: the temporary folder is
// then removed instead of the program hanging in write(2).
int WriteOut(QByteArrayView data, bool regularFile) {
    qsizetype at = 0;
    while (at < data.size()) {
        if (TerminationSignals::Received() != 0) {
            return EINTR;
        }
        pollfd output{STDOUT_FILENO, POLLOUT, 0};
        constexpr int kLookForSignalsMs = 100;
        const int ready = ::poll(&output, 1, kLookForSignalsMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        // A file takes any amount at once; a pipe with room takes PIPE_BUF without blocking.
        constexpr qsizetype kFileChunk = qsizetype{1} << 20;
        const qsizetype most = regularFile ? kFileChunk : PIPE_BUF;
        const ssize_t wrote = ::write(STDOUT_FILENO, data.data() + at,
                                      static_cast<size_t>(std::min(most, data.size() - at)));
        if (wrote < 0 && errno != EINTR && errno != EAGAIN) {
            return errno;
        }
        at += std::max<ssize_t>(0, wrote);
    }
    return 0;
}

// A reader that goes away makes write(2) answer EPIPE instead of ending the program unseen, so
// that the temporary folder of -o - is removed. A handler rather than SIG_IGN: an ignored signal
// would stay ignored in the encoder the join starts.
void SayBrokenPipeByErrno() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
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
    InputRecords input;
    io.readRecord = [&input](char end) { return input.Next(end); };
    io.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    io.outputIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    io.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    struct stat output {};
    const bool regularOutput = ::fstat(STDOUT_FILENO, &output) == 0 && S_ISREG(output.st_mode);
    if (regularOutput) {
        io.outputFile = std::pair<quint64, quint64>(output.st_dev, output.st_ino);
    }
    io.writeOut = [regularOutput](QByteArrayView data) { return WriteOut(data, regularOutput); };
    SayBrokenPipeByErrno();
    io.workingFolder = WorkingFolder();
    if (const char* folder = std::getenv("TMPDIR"); folder != nullptr && *folder != '\0') {
        io.temporaryFolder = folder;
    }
    // Ctrl+C, SIGTERM and SIGHUP stop the join the way it stops by itself: nothing is left.
    TerminationSignals terminations;
    io.watchInterrupt = [&terminations](const std::function<void()>& stop) {
        QObject::connect(&terminations, &TerminationSignals::arrived, stop);
    };
    io.interruption = [] { return TerminationSignals::Received(); };
    QtProcessRunner runner;
    return RunJoinCommand(arguments, io, runner);
}
