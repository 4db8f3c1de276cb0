// The IP probe: one asynchronous GET at a time and the evaluation of its reply.
#include "main/MainTcpIpLog.h"

#include "platform/HttpCli.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>

namespace wanolog {

namespace {

constexpr qsizetype kMaxReply = 20; // an address is shorter than this

// Equal when ASCII letters are compared without regard to case; every other character
// must match exactly.
bool SameAddressF(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z')
            x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z')
            y = y - 'A' + 'a';
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void TfmMain::CheckStartP() {
    if (fInProgress)
        return;
    fInProgress = true;
    SslHttpCli->URL = sIpEchoUrl;
    try {
        SslHttpCli->GetASync();
    } catch (...) {
        // Refused while the client still finishes its previous request: that request's
        // session-closed event clears the flag. A client that could not start at all
        // sends no such event, so the flag must not stay set for ever.
        if (!SslHttpCli->Busy())
            fInProgress = false;
        throw;
    }
}

void TfmMain::btnCheckNowClick() {
    SetCursorWaitP(true);
    sProgress = QStringLiteral("Manual check");
    CheckStartP();
}

void TfmMain::HttpCliDocData(const QByteArray& data) {
    fInProgress = false;
    SetCursorWaitP(false);
    if (data.size() >= kMaxReply)
        return;
    QByteArray bytes = data;
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString sReply = TrimF(QString::fromLocal8Bit(bytes));

    const TDateTime now = NowF();
    xRunLast = now;
    const QString sShown = edIpAddress->text();
    const bool fUnchanged = SameAddressF(sReply, sShown);
    const TDateTime xSince = fUnchanged ? now - xChangedLast : 0;
    edStat->setText(QStringLiteral("WAN IP is [") + sReply + QStringLiteral("] for ") +
                    DurationTextF(xSince));
    TipSetP(edStat->text());

    const TDateTime xLimit = udIpFixLimitDays->value() + udIpFixLimitHours->value() / 24.0 +
                             udIpFixLimitMinutes->value() / 1440.0;
    if (!fUnchanged) {
        IpNewP(sReply);
    } else if (now > xConstantLast + xLimit) {
        IpConstantP(DurationTextF(now - xConstantLast));
    }

    if (sProgress != QStringLiteral("Manual check")) {
        if (cbxMinimize->isChecked() && fFirstCheck && !fWasMinimized) {
            tmMini->stop();
            tmMini->setInterval(5000);
            tmMini->start();
        }
    } else {
        SetPageP(tshMain);
    }
    fFirstCheck = false;
}

void TfmMain::HttpCliSessionClosed() {
    fInProgress = false;
    SetCursorWaitP(false);
}

void TfmMain::HttpCliSocksError(int /*code*/, const QString& message) {
    edStat->setText(QStringLiteral("Error getting IP address: ") + message);
    LogAddP(edStat->text());
}

} // namespace wanolog
