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
void RunLineP(IShellServices& shell, const QString& typed) {
    if (typed.isEmpty())
        return;
    const QString target = TrimF(typed);
    if (target.isEmpty())
        return;
    shell.ShellOpenP(target, ShowMode::Normal);
}

} // namespace

void TfmMain::IpNewP(const QString& sAddress) {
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
        RunLineP(*xShell, edIpNewExec->text());
}

void TfmMain::IpConstantP(const QString& sDuration) {
    const THistoryData xHd = THistoryData::Create(hltSame, xConstantLast, sDuration, sProgress);
    HistoryWriteP(xHd);
    BlinkStartP();
    if (cbxIpFixLimitMessage->isChecked()) {
        xFlyIp->SetFlyOut(!cbxIpFixLimitConfirm->isChecked());
        xFlyIp->AddIpP(xHd, true);
    }
    if (cbxIpFixLimitExec->isChecked())
        RunLineP(*xShell, edIpFixLimitExec->text());
}

void TfmMain::btnTestLogClick() {
    sProgress = QStringLiteral("Test");
    std::uniform_int_distribution<int> octet(0, 254);
    IpNewP(QStringLiteral("127.0.0.") + QString::number(octet(xRandom)));
}

} // namespace wanolog
