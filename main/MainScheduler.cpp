// The clock tick that refreshes the time labels and starts due checks, and the
// interval spinners' rules.
#include "main/MainTcpIpLog.h"

#include "util/Errors.h"
#include "util/VelMain.h"

#include <QCheckBox>

namespace wanolog {

void TfmMain::tmClockTimer() {
    WakeUpWatchP();
    if (fInProgress)
        return;
    const TDateTime now = NowF();
    if (xChangedLast > 0)
        lbIpActiveDate->setText(DateTimeToStrF(xChangedLast) + QStringLiteral(" (") +
                                DurationTextF(now - xChangedLast) + QLatin1Char(')'));
    if (xRunLast > 0)
        lbRunLast->setText(DateTimeToStrF(xRunLast) + QStringLiteral(" (") +
                           DurationTextF(now - xRunLast) + QLatin1Char(')'));
    const double day = DayOfF(now);
    if (day > xCheckTimeLast)
        fRunedToday = false;

    // The start-up work (history load, start-up check) comes first: a tick before it must
    // not use up the day's check or overtake the start-up check.
    if (!fStarted)
        return;
    const TDateTime xInterval =
        udCheckIntervalHour->value() / 24.0 + udCheckIntervalMinutes->value() / 1440.0;
    const TDateTime xDaily =
        udCheckDailyHour->value() / 24.0 + udCheckDailyMinutes->value() / 1440.0;
    // A network change or a wake-up comes before the other rules, and ends the wait of
    // failed attempts below.
    if (NetCheckStartP(now)) {
        xCheckTimeLast = day;
        return;
    }
    // After failed attempts the automatic checks wait (30 s, doubling, at most 15 min);
    // "check now" does not come through here.
    if (xBackOff.WaitingF(now)) {
        xCheckTimeLast = day;
        return;
    }
    fManualCheck = false;
    if (cbxCheckStartup->isChecked() && fFirstCheck) {
        CheckStartP();
    } else if (cbxCheckInterval->isChecked() && now > xRunLast + kOneMinute &&
               now > xRunLast + xInterval) {
        sProgress = QStringLiteral("Check by interval");
        CheckStartP();
    } else if (cbxCheckDaily->isChecked() && !fRunedToday && TimeOfDayF(now) > xDaily) {
        fRunedToday = true;
        sProgress = QStringLiteral("Check by time");
        CheckStartP();
    }
    xCheckTimeLast = day;
}

void TfmMain::udCheckIntervalHourClick() {
    if (udCheckIntervalHour->value() == 0 && udCheckIntervalMinutes->value() == 0)
        udCheckIntervalMinutes->setValue(2);
}

void TfmMain::udCheckIntervalMinutesClick() {
    if (udCheckIntervalHour->value() == 0 && udCheckIntervalMinutes->value() < 3) {
        udCheckIntervalMinutes->setValue(2);
        throw EAbort();
    }
}

} // namespace wanolog
