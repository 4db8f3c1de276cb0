#pragma once
// When a check is due, and why: the start-up check, the interval, the daily time, a change
// of network or a wake-up once things have settled, all held back after failed attempts.
// Pure rules: no timer, no request, no clock of its own; the engine asks at every tick.

#include "engine/EchoServices.h"
#include "engine/WatchOptions.h"
#include "engine/WatchState.h"
#include "util/Moment.h"

#include <QString>

namespace wanolog {

// The causes of a check, as the records and the user's line name them.
namespace CheckCause {
inline const QString Startup = QStringLiteral("Startup check");
inline const QString Interval = QStringLiteral("Check by interval");
inline const QString Daily = QStringLiteral("Check by time");
inline const QString NetChange = QStringLiteral("Check by network change");
inline const QString WakeUp = QStringLiteral("Check after wake-up");
inline const QString Router = QStringLiteral("Check by router");
inline const QString Manual = QStringLiteral("Manual check");
inline const QString Test = QStringLiteral("Test");
} // namespace CheckCause

// What one watch owes after its failed attempts.
struct Retry {
    BackOff backOff; // the waits after failed automatic attempts
    QString cause;   // the cause of a failed attempt owed again; empty: none
};

class CheckSchedule {
public:
    // A network change is checked once no further change came for this long,
    static constexpr Millis kNetSettle = std::chrono::seconds(5);
    // or this long after the first change of a burst that goes on (a flapping link),
    static constexpr Millis kNetBurst = std::chrono::seconds(30);
    // and never sooner than this after the previous check by network change: machines that
    // start containers or VMs every few seconds must not ask the public services each time.
    static constexpr Millis kNetSpacing = std::chrono::seconds(60);
    // A router's announcement is checked at once, but never sooner than this after the
    // previous check by router,
    static constexpr Millis kRouterSpacing = std::chrono::seconds(60);
    // and the ones that come this soon after that check start nothing: a router sends each
    // announcement several times (NAT-PMP's and PCP's, and repeats of them).
    static constexpr Millis kRouterRepeat = std::chrono::seconds(10);
    // Suspended for longer than this between two ticks: a wake-up.
    static constexpr Millis kWakeUp = std::chrono::seconds(5);

    // The start-up work is done: from now on checks may be due. The start-up check is owed
    // when the option asks for it.
    void Begin(const WatchOptions& options);

    // A route, an address or a link changed at `now`. A burst of changes gives one check,
    // named after what began it; nothing when the option is off.
    void NetworkChanged(const QString& cause, Moment now, const WatchOptions& options);
    // The router announced that its public address changed, at `now`: a reason to check
    // (it belongs to the network-change option), never an address.
    void RouterAnnounced(Moment now, const WatchOptions& options);
    // At every tick, with the time the machine has spent suspended so far: a jump is a
    // wake-up, which is checked like a network change.
    void WatchSuspend(Millis suspended, Moment now, const WatchOptions& options);

    // The cause of the check due at `now` (no check running), empty when none is. Uses up
    // what it answers: the day's check, a settled network change.
    QString Due(Moment now, const WatchOptions& options, const WatchState& state);

    // When the next check falls due if nothing else happens (a network change, a reply):
    // `now` when one is due already, kNever when none ever will be. A caller that sleeps until
    // then asks Due() on waking.
    Moment NextDue(Moment now, const WatchOptions& options, const WatchState& state) const;

    // Each watch (by family) keeps its wait. The address watch (4) leads: while it waits no
    // automatic check is due, and its failure owes nothing (its own rules ask again), but a
    // new address another source contradicted is asked again with its cause. A watch that
    // follows (the IPv6 prefix, 6) is asked with the checks while it does not wait, and its
    // failed attempt is asked again by itself when its wait ends.
    Retry& RetryOf(int family) { return retries[Slot(family)]; }
    const Retry& RetryOf(int family) const { return retries[Slot(family)]; }
    // An automatic attempt of the watch failed (unconfirmed: contradicted) with this cause.
    void Failed(int family, Moment now, const QString& cause, bool unconfirmed = false);
    // The watch answered: its wait ends, nothing is owed again.
    void Answered(int family);
    // Whether the watch's attempt alone is due again at `now` (a watch that follows).
    bool RetryDue(int family, Moment now, const WatchOptions& options) const;
    // Whether a check at `now` asks the watch.
    bool Ask(int family, Moment now, const WatchOptions& options, bool manual) const;
    // Whether the options watch this family at all.
    static bool Watched(int family, const WatchOptions& options) {
        return family != 6 || options.watchIpv6;
    }

    bool begun = false;               // Begin() has run
    bool startupCheckPending = false; // the start-up check has not got an address yet
    bool dailyCheckDone = false;      // the daily check has run today
    std::int64_t lastTickDay = 0;     // the day of the latest tick that got this far
    Moment netChangeAt;               // the latest change of a pending burst; kNever: none
    Moment netBurstAt;                // the first change of that burst
    QString netChangeCause;           // what began it
    Moment netCheckLast;              // when the latest check by network change was due
    Moment routerAt;                  // a pending announcement of the router; kNever: none
    Moment routerCheckLast;           // when the latest check by router was due
    Millis suspendedLast{0};          // the time spent suspended at the latest tick

private:
    static int Slot(int family) { return family == 6 ? 1 : 0; }
    Retry retries[2]; // the address's, the prefix's

    // When a pending network change is checked: settled, or the burst went on too long;
    // and never too soon after the previous one.
    Moment NetChangeDueAt() const;
    // When a pending announcement is checked: at once, or a minute after the previous one.
    Moment RouterDueAt() const;
    bool RouterDue(Moment now) const;
};

} // namespace wanolog
