#include "util/Moment.h"

#include "util/Errors.h"

#include <QTime>

#include <cmath>
#include <ctime>

namespace wanolog {

namespace {
constexpr std::int64_t kMsPerDay = 86400000;
// 30 Dec 1899, as the day counts have it.
constexpr QDate kEpoch = QDate::fromJulianDay(2415019);

// Division that rounds down, for moments before the epoch too.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}
} // namespace

Moment MomentOf(TDateTime x) {
    if (!std::isfinite(x) || std::fabs(x) > 1e8)
        throw EConvertError(QStringLiteral("Invalid date-time value"));
    // Day and time of day apart, as DecodeDateTime splits them: the day exact, the time rounded to
    // the millisecond.
    const double day = std::floor(x);
    const std::int64_t ms = std::llround((x - day) * kMsPerDay);
    return Moment(Millis(static_cast<std::int64_t>(day) * kMsPerDay + ms));
}

TDateTime DayCountOf(Moment m) {
    const std::int64_t day = DayOf(m);
    return static_cast<double>(day) + static_cast<double>(TimeOfDay(m).count()) / kMsPerDay;
}

Moment MomentOf(const QDateTime& dt) {
    const QDateTime local = dt.toLocalTime();
    return Moment(
        Millis(kEpoch.daysTo(local.date()) * kMsPerDay + local.time().msecsSinceStartOfDay()));
}

QDateTime ToQDateTime(Moment m) {
    return QDateTime(kEpoch.addDays(DayOf(m)),
                     QTime::fromMSecsSinceStartOfDay(int(TimeOfDay(m).count())));
}

std::int64_t DayOf(Moment m) {
    return FloorDiv(m.time_since_epoch().count(), kMsPerDay);
}

Moment StartOfDay(Moment m) {
    return Moment(Millis(DayOf(m) * kMsPerDay));
}

Millis TimeOfDay(Moment m) {
    return m - StartOfDay(m);
}

Moment SystemClock::Now() const {
    return MomentOf(QDateTime::currentDateTime());
}

Millis SystemClock::Suspended() const {
    timespec boot{}, mono{};
    if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &mono) != 0)
        return Millis(0);
    return Millis((std::int64_t(boot.tv_sec) - mono.tv_sec) * 1000 +
                  (std::int64_t(boot.tv_nsec) - mono.tv_nsec) / 1000000);
}

const Clock& SystemClock::Instance() {
    static const SystemClock clock;
    return clock;
}

} // namespace wanolog
