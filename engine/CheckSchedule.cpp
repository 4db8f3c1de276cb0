#include "engine/CheckSchedule.h"

#include <algorithm>

namespace wanolog {

namespace {
// The interval and the daily time are passed once the time is beyond them: the first
// moment that counts is a millisecond on.
constexpr Millis kOneMs{1};
} // namespace

void CheckSchedule::Begin(const WatchOptions& options) {
    begun = true;
    startupCheckPending = options.checkStartup;
}

void CheckSchedule::NetworkChanged(const QString& cause, Moment now, const WatchOptions& options) {
    if (!options.checkNetChange)
        return;
    if (netChangeAt <= kNever) {
        netChangeCause = cause;
        netBurstAt = now;
    }
    netChangeAt = now;
}

void CheckSchedule::RouterAnnounced(Moment now, const WatchOptions& options) {
    if (!options.checkNetChange)
        return;
    // A repeat of the announcement just checked. A clock set back makes it news.
    if (routerCheckLast > kNever && now >= routerCheckLast && now < routerCheckLast + kRouterRepeat)
        return;
    if (routerAt <= kNever)
        routerAt = now;
}

Moment CheckSchedule::RouterDueAt() const {
    const Moment spaced = routerCheckLast > kNever ? routerCheckLast + kRouterSpacing : kNever;
    return std::max(routerAt, spaced);
}

bool CheckSchedule::RouterDue(Moment now) const {
    return routerAt > kNever && (now >= RouterDueAt() || now < routerAt || now < routerCheckLast);
}

void CheckSchedule::WatchSuspend(Millis suspended, Moment now, const WatchOptions& options) {
    if (suspended - suspendedLast > kWakeUp)
        NetworkChanged(CheckCause::WakeUp, now, options);
    suspendedLast = suspended;
}

Moment CheckSchedule::NetChangeDueAt() const {
    const Moment settled = netChangeAt + kNetSettle;
    const Moment cut = netBurstAt + kNetBurst;
    const Moment spaced = netCheckLast > kNever ? netCheckLast + kNetSpacing : kNever;
    return std::max(std::min(settled, cut), spaced);
}

QString CheckSchedule::Due(Moment now, const WatchOptions& options, const WatchState& state) {
    const std::int64_t day = DayOf(now);
    if (day > lastTickDay)
        dailyCheckDone = false;
    // Before the start-up work nothing is due: a tick then must not use up the day's check
    // or overtake the start-up check.
    if (!begun)
        return {};
    lastTickDay = day;
    const bool startupOwed = options.checkStartup && startupCheckPending;
    // A settled network change or wake-up comes first, and ends the wait of failed attempts:
    // the network may work again.
    // A clock set back before the change (or the previous check) does not hold it up.
    // A router's announcement likewise; one check answers both when both are due.
    const bool netDue = netChangeAt > kNever &&
                        (now >= NetChangeDueAt() || now < netChangeAt || now < netCheckLast);
    const bool routerDue = RouterDue(now);
    if (netDue) {
        netChangeAt = kNever;
        netCheckLast = now;
    }
    if (routerDue) {
        routerAt = kNever;
        routerCheckLast = now;
    }
    if ((netDue || routerDue) && options.checkNetChange) {
        for (Retry& retry : retries)
            retry.backOff.End();
        // A start-up check still owed is this check.
        if (startupOwed)
            return CheckCause::Startup;
        return netDue ? netChangeCause : CheckCause::Router;
    }
    Retry& lead = RetryOf(4);
    if (lead.backOff.Waiting(now))
        return {};
    if (startupOwed) {
        lead.cause.clear();
        return CheckCause::Startup;
    }
    if (!lead.cause.isEmpty()) {
        const QString cause = lead.cause;
        lead.cause.clear();
        return cause;
    }
    if (options.checkInterval && now > state.runLast + kOneMinute &&
        now > state.runLast + options.Interval())
        return CheckCause::Interval;
    if (options.checkDaily && !dailyCheckDone && TimeOfDay(now) > options.DailyTime()) {
        dailyCheckDone = true;
        return CheckCause::Daily;
    }
    return {};
}

void CheckSchedule::Failed(int family, Moment now, const QString& cause, bool unconfirmed) {
    Retry& retry = RetryOf(family);
    retry.backOff.Failed(now);
    if (unconfirmed || family == 6)
        retry.cause = cause;
}

void CheckSchedule::Answered(int family) {
    Retry& retry = RetryOf(family);
    retry.backOff.End();
    retry.cause.clear();
}

bool CheckSchedule::RetryDue(int family, Moment now, const WatchOptions& options) const {
    const Retry& retry = RetryOf(family);
    return family == 6 && begun && Watched(family, options) && !retry.cause.isEmpty() &&
           !retry.backOff.Waiting(now);
}

bool CheckSchedule::Ask(int family, Moment now, const WatchOptions& options, bool manual) const {
    return Watched(family, options) && (manual || !RetryOf(family).backOff.Waiting(now));
}

Moment CheckSchedule::NextDue(Moment now, const WatchOptions& options,
                              const WatchState& state) const {
    if (!begun)
        return kNever;
    Moment next = kNever;
    auto consider = [&](Moment at) {
        at = std::max(at, now);
        if (next == kNever || at < next)
            next = at;
    };
    if (netChangeAt > kNever && options.checkNetChange)
        consider(now < netChangeAt || now < netCheckLast ? now : NetChangeDueAt());
    if (routerAt > kNever && options.checkNetChange)
        consider(now < routerAt || now < routerCheckLast ? now : RouterDueAt());
    // The other rules wait for the end of the back-off.
    const Retry& lead = RetryOf(4);
    const Moment free = lead.backOff.Waiting(now) ? lead.backOff.Next() : now;
    if ((options.checkStartup && startupCheckPending) || !lead.cause.isEmpty())
        consider(free);
    const Retry& follows = RetryOf(6);
    if (Watched(6, options) && !follows.cause.isEmpty())
        consider(follows.backOff.Waiting(now) ? follows.backOff.Next() : now);
    if (options.checkInterval)
        consider(std::max(free, state.runLast + std::max(kOneMinute, options.Interval()) + kOneMs));
    if (options.checkDaily) {
        // Today's time, unless it is used up or past; then tomorrow's. A new day makes the
        // check due again, so the first tick after midnight counts too.
        const Moment today = StartOfDay(now);
        Moment at = today + options.DailyTime() + kOneMs;
        if (dailyCheckDone && DayOf(now) <= lastTickDay)
            at = std::max(at + kOneDay, today + kOneDay);
        else if (now > at)
            at = now;
        consider(std::max(free, at));
    }
    return next;
}

} // namespace wanolog
