#include "engine/CheckSchedule.h"

#include <algorithm>
#include <cmath>

namespace wanolog {

namespace {
// A millisecond: the rounding of day fractions never moves a due time past its tick.
constexpr TDateTime kOneMs = kOneSecond / 1000;
// Whether the time of day is past the daily check's time, in whole milliseconds: a day
// fraction of a date some 46,000 days on rounds either way.
bool PastDailyTime(TDateTime now, const WatchOptions& options) {
    const qint64 ms = std::llround(TimeOfDayF(now) * 86400000.0);
    return ms > (options.dailyHour * 60LL + options.dailyMinute) * 60000LL;
}

} // namespace

void CheckSchedule::Begin(const WatchOptions& options) {
    begun = true;
    startupCheckPending = options.checkStartup;
}

void CheckSchedule::NetworkChanged(const QString& cause, TDateTime now,
                                   const WatchOptions& options) {
    if (!options.checkNetChange)
        return;
    if (netChangeAt <= 0) {
        netChangeCause = cause;
        netBurstAt = now;
    }
    netChangeAt = now;
}

void CheckSchedule::RouterAnnounced(TDateTime now, const WatchOptions& options) {
    if (!options.checkNetChange)
        return;
    // A repeat of the announcement just checked. A clock set back makes it news.
    if (routerCheckLast > 0 && now >= routerCheckLast &&
        now < routerCheckLast + kRouterRepeatSeconds * kOneSecond - kOneMs)
        return;
    if (routerAt <= 0)
        routerAt = now;
}

TDateTime CheckSchedule::RouterDueAt() const {
    const TDateTime spaced =
        routerCheckLast > 0 ? routerCheckLast + kRouterSpacingSeconds * kOneSecond : TDateTime(0);
    return std::max(routerAt, spaced);
}

bool CheckSchedule::RouterDue(TDateTime now) const {
    return routerAt > 0 &&
           (now >= RouterDueAt() - kOneMs || now < routerAt || now < routerCheckLast);
}

void CheckSchedule::WatchSuspend(double suspendedSeconds, TDateTime now,
                                 const WatchOptions& options) {
    if (suspendedSeconds - suspendedLast > kWakeUpSeconds)
        NetworkChanged(CheckCause::WakeUp, now, options);
    suspendedLast = suspendedSeconds;
}

TDateTime CheckSchedule::NetChangeDueAt() const {
    const TDateTime settled = netChangeAt + kNetSettleSeconds * kOneSecond;
    const TDateTime cut = netBurstAt + kNetBurstSeconds * kOneSecond;
    const TDateTime spaced =
        netCheckLast > 0 ? netCheckLast + kNetSpacingSeconds * kOneSecond : TDateTime(0);
    return std::max(std::min(settled, cut), spaced);
}

QString CheckSchedule::Due(TDateTime now, const WatchOptions& options, const WatchState& state) {
    const double day = DayOfF(now);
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
    const bool netDue = netChangeAt > 0 && (now >= NetChangeDueAt() - kOneMs || now < netChangeAt ||
                                            now < netCheckLast);
    const bool routerDue = RouterDue(now);
    if (netDue) {
        netChangeAt = 0;
        netCheckLast = now;
    }
    if (routerDue) {
        routerAt = 0;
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
        now > state.runLast + options.IntervalDays())
        return CheckCause::Interval;
    if (options.checkDaily && !dailyCheckDone && PastDailyTime(now, options)) {
        dailyCheckDone = true;
        return CheckCause::Daily;
    }
    return {};
}

void CheckSchedule::Failed(int family, TDateTime now, const QString& cause, bool unconfirmed) {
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

bool CheckSchedule::RetryDue(int family, TDateTime now, const WatchOptions& options) const {
    const Retry& retry = RetryOf(family);
    return family == 6 && begun && Watched(family, options) && !retry.cause.isEmpty() &&
           !retry.backOff.Waiting(now);
}

bool CheckSchedule::Ask(int family, TDateTime now, const WatchOptions& options, bool manual) const {
    return Watched(family, options) && (manual || !RetryOf(family).backOff.Waiting(now));
}

TDateTime CheckSchedule::NextDue(TDateTime now, const WatchOptions& options,
                                 const WatchState& state) const {
    if (!begun)
        return 0;
    TDateTime next = 0;
    auto consider = [&](TDateTime at) {
        at = std::max(at, now);
        if (next == 0 || at < next)
            next = at;
    };
    if (netChangeAt > 0 && options.checkNetChange)
        consider(now < netChangeAt || now < netCheckLast ? now : NetChangeDueAt());
    if (routerAt > 0 && options.checkNetChange)
        consider(now < routerAt || now < routerCheckLast ? now : RouterDueAt());
    // The other rules wait for the end of the back-off.
    const Retry& lead = RetryOf(4);
    const TDateTime free = lead.backOff.Waiting(now) ? lead.backOff.Next() : now;
    if ((options.checkStartup && startupCheckPending) || !lead.cause.isEmpty())
        consider(free);
    const Retry& follows = RetryOf(6);
    if (Watched(6, options) && !follows.cause.isEmpty())
        consider(follows.backOff.Waiting(now) ? follows.backOff.Next() : now);
    if (options.checkInterval)
        consider(
            std::max(free, state.runLast + std::max(kOneMinute, options.IntervalDays()) + kOneMs));
    if (options.checkDaily) {
        // Today's time, unless it is used up or past; then tomorrow's. A new day makes the
        // check due again, so the first tick after midnight counts too.
        const double today = std::floor(now);
        TDateTime at = today + options.DailyTimeDays() + kOneMs;
        if (dailyCheckDone && DayOfF(now) <= lastTickDay)
            at = std::max(at + 1, today + 1);
        else if (now > at)
            at = now;
        consider(std::max(free, at));
    }
    return next;
}

} // namespace wanolog
