#pragma once
// The program's date-time value: a day count from 30 Dec 1899 00:00 local time,
// the time of day as the fraction (one hour = 1/24, one minute = 1/1440).
// Values before the epoch are kept linear (day = floor), so differences stay right.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace wanolog {

using TDateTime = double;

constexpr TDateTime kOneHour = 1.0 / 24.0;
constexpr TDateTime kOneMinute = 1.0 / 1440.0;
constexpr TDateTime kOneSecond = 1.0 / 86400.0;

// The source of every "now" in the program; tests install a fixed one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TDateTime Now() const = 0;
    // Seconds the machine has spent suspended since it booted (the boot-time clock less the
    // monotonic one): it grows only across a suspend, so a jump tells a wake-up.
    virtual double SuspendedSecondsF() const = 0;
};

class SystemClock final : public Clock {
public:
    TDateTime Now() const override;
    double SuspendedSecondsF() const override;
};

// A clock that stands still until told to move.
class FixedClock final : public Clock {
public:
    explicit FixedClock(TDateTime now = 0) : xNow(now) {}
    TDateTime Now() const override { return xNow; }
    double SuspendedSecondsF() const override { return dSuspended; }
    void Set(TDateTime now) { xNow = now; }
    void Advance(TDateTime span) { xNow += span; }
    // A suspend of that many seconds: the wall clock moves on, the suspended time grows.
    void Suspend(double seconds) {
        xNow += seconds / 86400.0;
        dSuspended += seconds;
    }

private:
    TDateTime xNow;
    double dSuspended = 0;
};

// Current local time through the installed clock.
TDateTime NowF();
// Installs a clock (not owned); nullptr restores the system clock.
void SetClockP(const Clock* clock);
const Clock& ClockF();

// Day number of a moment (whole days) and its time of day.
double DayOfF(TDateTime x);
TDateTime TimeOfDayF(TDateTime x);

// Conversions to and from local QDateTime; milliseconds are rounded to the nearest.
TDateTime FromQDateTimeF(const QDateTime& dt);
TDateTime FromDateF(const QDate& d);
QDateTime ToQDateTimeF(TDateTime x);
// Calendar parts of a value (exact to the millisecond) without going through time zones.
struct DateTimeParts {
    int year, month, day, hour, minute, second, msec;
};
// A value that is no number or lies beyond 1e8 days raises EConvertError.
DateTimeParts DecodeF(TDateTime x);
bool TryEncodeDateF(int year, int month, int day, TDateTime& out);
bool TryEncodeTimeF(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeF(const QDate& d, int msecOfDay);

// Text in the user's regional format: short date (with a four-digit year), a blank,
// long time without a time-zone name; the date alone at exactly midnight.
QString DateTimeToStrF(TDateTime x);
// Parses what DateTimeToStrF writes, in the current regional format.
bool TryStrToDateTimeF(const QString& s, TDateTime& out);

// The formats behind the two functions above, for the current default QLocale.
QString ShortDateFormatF();
QString LongTimeFormatF();

} // namespace wanolog
