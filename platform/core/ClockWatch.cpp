#include "platform/core/ClockWatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace wanolog {

namespace {
// Far enough never to expire in practice; when the clock does get there, it is armed again.
constexpr time_t kFarSeconds = 10LL * 365 * 86400;
} // namespace

ClockWatch::ClockWatch(QObject* parent) : QObject(parent) {}

ClockWatch::~ClockWatch() {
    if (fd >= 0)
        ::close(fd);
}

bool ClockWatch::Open(QString* error) {
    fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0 || !Arm()) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Read(); });
    return true;
}

bool ClockWatch::Arm() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    itimerspec deadline{};
    deadline.it_value.tv_sec = now.tv_sec + kFarSeconds;
    return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr) ==
           0;
}

void ClockWatch::Read() {
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(fd, &expirations, sizeof expirations);
    const int readError = n < 0 ? errno : 0;
    if (readError == EAGAIN || readError == EINTR)
        return;
    // A cancel (ECANCELED) or an expiry: the timer is disarmed either way.
    if (!Arm()) {
        // Nothing more can be told; a readable descriptor would wake the loop for ever.
        notifier->setEnabled(false);
        return;
    }
    if (readError == ECANCELED && OnChange)
        OnChange();
}

} // namespace wanolog
