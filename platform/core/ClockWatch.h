#pragma once
// Tells when the wall clock jumps: set by hand or by NTP, and at every resume from suspend,
// when the kernel cancels the CLOCK_REALTIME timers armed with TFD_TIMER_CANCEL_ON_SET.
// One timer descriptor that sleeps in the event loop: no polling, no thread.

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace wanolog {

class ClockWatch : public QObject {
    Q_OBJECT
public:
    explicit ClockWatch(QObject* parent = nullptr);
    ~ClockWatch() override;

    // False (with the reason) when the kernel cannot tell it here.
    bool Open(QString* error);
    // Called from the event loop after a jump of the clock or a resume.
    std::function<void()> OnChange;

private:
    bool Arm();
    void Read();

    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

} // namespace wanolog
