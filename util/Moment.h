#pragma once
// Time in whole milliseconds. A moment counts the milliseconds of local wall-clock time since
// 30 Dec 1899 00:00, the axis of the day counts in the settings file and history.log, so it
// turns into their values and back exactly; a day on it is always 86,400,000 ms (a change of
// daylight-saving time moves the wall clock, as it moves those files' stamps). Spans are
// std::chrono::milliseconds.

#include "util/DateTime.h"

#include <QDateTime>

#include <chrono>
#include <cstdint>

namespace wanolog {

using Millis = std::chrono::milliseconds;

// The axis of local wall-clock time, as a chrono clock without a now() of its own: "now"
// comes from a Clock.
struct WallAxis {
    using rep = std::int64_t;
    using period = std::milli;
    using duration = Millis;
    using time_point = std::chrono::time_point<WallAxis>;
    static constexpr bool is_steady = false;
};
using Moment = WallAxis::time_point;

// The zero moment stands for "never" wherever a time may be missing.
inline constexpr Moment kNever{};

inline constexpr Millis kOneSecond = std::chrono::seconds(1);
inline constexpr Millis kOneMinute = std::chrono::minutes(1);
inline constexpr Millis kOneHour = std::chrono::hours(1);
inline constexpr Millis kOneDay = std::chrono::hours(24);

// The day count of the files and back, to the millisecond (as DecodeDateTime reads it). A value
// that is no number or lies beyond 1e8 days raises EConvertError.
Moment MomentOf(TDateTime x);
TDateTime DayCountOf(Moment m);
// Local date and time and back.
Moment MomentOf(const QDateTime& dt);
QDateTime ToQDateTime(Moment m);

// The day a moment falls on (whole days since the epoch), the start of that day and the
// time since then.
std::int64_t DayOf(Moment m);
Moment StartOfDay(Moment m);
Millis TimeOfDay(Moment m);

// The source of "now": the engine takes one through its Env; tests give a fixed one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Moment Now() const = 0;
    // The time the machine has spent suspended since it booted (the boot-time clock less the
    // monotonic one): it grows only across a suspend, so a jump tells a wake-up.
    virtual Millis Suspended() const = 0;
};

class SystemClock final : public Clock {
public:
    Moment Now() const override;
    Millis Suspended() const override;
    // The one system clock, for whoever is given none.
    static const Clock& Instance();
};

// A clock that stands still until told to move.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Moment now = kNever) : xNow(now) {}
    Moment Now() const override { return xNow; }
    Millis Suspended() const override { return suspended; }
    void Set(Moment now) { xNow = now; }
    void Advance(Millis span) { xNow += span; }
    // A suspend that long: the wall clock moves on, the suspended time grows.
    void Suspend(Millis span) {
        xNow += span;
        suspended += span;
    }

private:
    Moment xNow;
    Millis suspended{0};
};

} // namespace wanolog
