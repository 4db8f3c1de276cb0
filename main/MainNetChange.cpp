// Checks that the machine itself calls for: a change of its network (a route, an address,
// a link), and a wake-up from suspend.
#include "main/MainTcpIpLog.h"

#include "platform/NetWatch.h"
#include "util/AppEvents.h"

#include <QCheckBox>

#include <cstdio>

namespace wanolog {

void TfmMain::NetWatchStartP() {
    xNetWatch = new TNetWatch(this);
    xNetWatch->OnChange = [this] {
        GuardP([this] { NetChangeP(QStringLiteral("Check by network change")); });
    };
    QString error;
    if (!xNetWatch->OpenF(&error))
        std::fprintf(stderr,
                     "wanolog: network changes cannot be watched here (%s); checks keep to "
                     "their times\n",
                     qPrintable(error));
    dSuspendedLast = ClockF().SuspendedSecondsF();
}

void TfmMain::NetChangeP(const QString& sCause) {
    if (!cbxCheckNetChange->isChecked())
        return;
    // A burst of changes (a link comes up, gets its addresses and its route) gives one
    // check, named after what began it.
    if (xNetChangeAt <= 0)
        sNetChangeCause = sCause;
    xNetChangeAt = NowF();
}

void TfmMain::WakeUpWatchP() {
    const double suspended = ClockF().SuspendedSecondsF();
    if (suspended - dSuspendedLast > kWakeUpSeconds)
        NetChangeP(QStringLiteral("Check after wake-up"));
    dSuspendedLast = suspended;
}

bool TfmMain::NetCheckStartP(TDateTime now) {
    if (xNetChangeAt <= 0)
        return false;
    // Still settling (a millisecond's grace for the rounding of day fractions); a clock set
    // back before the change does not hold the check up.
    const TDateTime due = xNetChangeAt + kNetSettleSeconds * kOneSecond - kOneSecond / 1000;
    if (now >= xNetChangeAt && now < due)
        return false;
    xNetChangeAt = 0;
    if (!cbxCheckNetChange->isChecked())
        return false;
    // The network may work again: no reason to go on waiting after failed attempts.
    xBackOff.EndP();
    // A start-up check still owed is this check; otherwise it is named after its cause.
    if (!(cbxCheckStartup->isChecked() && fFirstCheck))
        sProgress = sNetChangeCause;
    fManualCheck = false; // an automatic check: its failure backs off like the others
    CheckStartP();
    return true;
}

} // namespace wanolog
