/*
 * Carries signals from a process-wide handler through one static pipe to a notifier in the event
 * loop, which emits Received for each byte; the pipe is static because a handler gets no object
 * pointer.
 */
#include "platform/core/SignalWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace wanolog {

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: hand the number to the event loop.
void OnSignal(int sig) {
    // write() may change errno, which the interrupted code could be about to test.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
    errno = saved;
}

} // namespace

SignalWatch::SignalWatch(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    // Non-blocking, so a full pipe loses the byte instead of hanging the handler, and ReadSignals
    // can stop once it is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    if (signalPipe[0] < 0)
        return;
    notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : signalNumbers) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &sa, nullptr);
        watched.push_back(sig);
    }
}

// The pipe stays open, so a later watch reuses it.
SignalWatch::~SignalWatch() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : watched)
        ::sigaction(sig, &sa, nullptr);
}

void SignalWatch::ReadSignals() {
    unsigned char b = 0;
    while (::read(signalPipe[0], &b, 1) == 1)
        emit Received(b);
}

} // namespace wanolog
