#include "platform/SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace wanolog {

namespace {

int gPipe[2] = {-1, -1};

// Only async-signal-safe work here: hand the number to the event loop.
void OnSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
    errno = saved;
}

} // namespace

SessionEnd::SessionEnd(QObject* parent) : QObject(parent) {
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
    }
    if (gPipe[0] >= 0) {
        xNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
        connect(xNotifier, &QSocketNotifier::activated, this, [this] { ReadSignalP(); });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            // A signal ignored by whoever started us (nohup) stays ignored.
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            ::sigaction(sig, &sa, nullptr);
            xWatched.push_back(sig);
        }
    }
    // Only the commit request: save-state requests also come at checkpoints of a session
    // that goes on, and the end itself arrives as a quit (the window's destruction saves)
    // or as a signal.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { emit QueryEnd(); });
    }
}

SessionEnd::~SessionEnd() {
    if (xNotifier) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        for (int sig : xWatched)
            ::sigaction(sig, &sa, nullptr);
    }
}

void SessionEnd::ReadSignalP() {
    unsigned char b = 0;
    while (::read(gPipe[0], &b, 1) == 1)
        emit End(b);
}

} // namespace wanolog
