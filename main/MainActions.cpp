// The two event reactions: a new address, and an address constant beyond the limit.
#include "main/MainTcpIpLog.h"

#include "platform/ShellServices.h"
#include "popup/FlyIp.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>

namespace wanolog {

namespace {

// The trimmed line, or nothing: a line of blanks names nothing to open.
void RunLineP(IShellServices& shell, const QString& typed, const QProcessEnvironment& event) {
    // Nothing typed means nothing to run, so a ticked box with an empty line beside it simply has
    // no effect.
    if (typed.isEmpty())
        return;
    const QString target = TrimF(typed);
    if (target.isEmpty())
        return;
    shell.ShellOpenEnvP(target, ShowMode::Normal, event);
}

// "0.0.0.0" is what the address box shows before any address was ever found.
QString KnownAddressF(const QString& sAddress) {
    return sAddress == QLatin1String("0.0.0.0") ? QString() : sAddress;
}

} // namespace

// Reads the window's state as it is at the call, so the caller must have finished updating it:
// IpNewP has already stored the new address and date by then. The previous address has to come in
// as an argument, because edIpAddress no longer holds it.
QProcessEnvironment TfmMain::EventEnvironmentF(const QString& sEvent, const QString& sPrevious,
                                               const QString& sDuration) const {
    // Starts empty, so it carries only the WANOLOG_ values and nothing of the program's own
    // environment.
    QProcessEnvironment env;
    env.insert(QStringLiteral("WANOLOG_EVENT"), sEvent);
    env.insert(QStringLiteral("WANOLOG_ADDRESS"), edIpAddress->text());
    env.insert(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS"), KnownAddressF(sPrevious));
    // A date of 0 means no change is known, so the value is left empty.
    env.insert(QStringLiteral("WANOLOG_SINCE"),
               xChangedLast > 0 ? DateTimeStampF(xChangedLast) : QString());
    env.insert(QStringLiteral("WANOLOG_DURATION"), sDuration);
    env.insert(QStringLiteral("WANOLOG_CHECK"), sProgress);
    env.insert(QStringLiteral("WANOLOG_HISTORY"), sFnHistory);
    return env;
}

void TfmMain::IpNewP(const QString& sAddress) {
    // Must be read before setText below overwrites it.
    const QString sPrevious = edIpAddress->text();
    // HttpCliDocData has just set xRunLast to the time of the reply; btnTestLogClick leaves it
    // alone, so a test record carries the time of the last real check.
    xChangedLast = xRunLast;
    xConstantLast = xRunLast;
    edIpAddress->setText(sAddress);
    const THistoryData xHd = THistoryData::Create(hltNew, xChangedLast, sAddress, sProgress);
    HistoryWriteP(xHd);
    SaveSettingsP();
    BlinkStartP();
    if (cbxIpNewMessage->isChecked()) {
        xFlyIp->SetFlyOut(!cbxIpNewConfirm->isChecked());
        xFlyIp->AddIpP(xHd, true);
    }
    if (cbxIpNewExec->isChecked())
        RunLineP(*xShell, edIpNewExec->text(),
                 EventEnvironmentF(QStringLiteral("new"), sPrevious, QString()));
}

// Unlike IpNewP, this changes no address or date and saves no settings. The record takes the
// duration text where a new address would stand.
void TfmMain::IpConstantP(const QString& sDuration) {
    const THistoryData xHd = THistoryData::Create(hltSame, xConstantLast, sDuration, sProgress);
    HistoryWriteP(xHd);
    BlinkStartP();
    if (cbxIpFixLimitMessage->isChecked()) {
        xFlyIp->SetFlyOut(!cbxIpFixLimitConfirm->isChecked());
        xFlyIp->AddIpP(xHd, true);
    }
    if (cbxIpFixLimitExec->isChecked())
        RunLineP(*xShell, edIpFixLimitExec->text(),
                 EventEnvironmentF(QStringLiteral("constant"), QString(), sDuration));
}

void TfmMain::btnTestLogClick() {
    sProgress = QStringLiteral("Test");
    std::uniform_int_distribution<int> octet(0, 254);
    IpNewP(QStringLiteral("127.0.0.") + QString::number(octet(xRandom)));
}

} // namespace wanolog
