/*
 * Turns termination signals into a Qt signal. The handler records the signal number and writes it
 * as one byte into a socket pair; a QSocketNotifier on the read end wakes the event loop, which
 * reads the bytes and emits arrived() for each.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Only what is safe in a signal handler: a lock-free store and one write to the pipe.
void OnSignal(int signal) {
    // The interrupted code may be about to read errno, and write() can change it.
    const int saved = errno;
    g_received.store(signal);
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int TerminationSignals::Received() {
    return g_received.load();
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // A new instance starts with no signal received.
    g_received = 0;
    // If the pair cannot be made, no handler is installed and the signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Read);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by one of these signals are restarted instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // Restores the default action, so a signal that comes after this ends the program.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
    delete notifier_;
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::Read() {
    char byte = 0;
    // The read end is non-blocking, so the loop stops once every queued byte has been delivered.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        emit arrived(static_cast<unsigned char>(byte));
    }
}
