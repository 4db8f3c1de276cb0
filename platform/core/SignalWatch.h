#pragma once
// POSIX signals turned into event-loop events: the handler only writes the number to a
// pipe, and the event loop reads it, so a handler of ours never runs inside a signal.

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace wanolog {

class SignalWatch : public QObject {
    Q_OBJECT
public:
    // Watches the given signals (one watch per process). A signal ignored by whoever
    // started us (nohup) stays ignored.
    explicit SignalWatch(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    // Puts the default handlers back.
    ~SignalWatch() override;

signals:
    void Received(int signalNumber);

private:
    void ReadSignals();
    QSocketNotifier* notifier = nullptr;
    std::vector<int> watched; // the signals whose handlers we installed
};

} // namespace wanolog
