// The IP probe: one check at a time, asking the echo services in turn until one gives an
// address, and the evaluation of that address; a check that gets none is told.
#include "main/MainTcpIpLog.h"

#include "main/IpEcho.h"
#include "platform/HttpCli.h"
#include "util/AppEvents.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QTabWidget>
#include <QTimer>

namespace wanolog {

const QString TfmMain::kDefaultIpEchoUrl = QString::fromLatin1(kDefaultEchoUrls);

namespace {

constexpr qsizetype kMaxReply = 20; // an address is shorter than this
const QString csManualCheck = QStringLiteral("Manual check");

// When the address became unknown: the time alone on the same day, else date and time.
QString SinceTextF(TDateTime since, TDateTime now) {
    const QDateTime dt = ToQDateTimeF(since);
    const QString time = QLocale().toString(dt.time(), QLocale::ShortFormat);
    if (DayOfF(since) == DayOfF(now))
        return time;
    return QLocale().toString(dt.date(), ShortDateFormatF()) + QLatin1Char(' ') + time;
}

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
    asEchoUrls = EchoUrlsF(sIpEchoUrl);
    iEchoIndex = 0;
    EchoAskP();
}

void TfmMain::EchoAskP() {
    fEchoGotAddress = false;
    sEchoFailure.clear();
    const QString sUrl = asEchoUrls.value(iEchoIndex);
    SslHttpCli->URL = sUrl;
    try {
        SslHttpCli->GetASync();
    } catch (...) {
        // Refused while the client still finishes its previous request: that request's
        // session-closed event clears the flag.
        if (SslHttpCli->Busy())
            throw;
        // A client that cannot start at all (no helper) sends no such event: the attempt
        // failed here, and is told and spaced out like any other.
        const QString sWhy = ErrorMessageF(std::current_exception());
        if (iEchoIndex + 1 < asEchoUrls.size()) {
            ++iEchoIndex;
            EchoAskP();
            return;
        }
        fInProgress = false;
        SetCursorWaitP(false);
        CheckFailedP(EchoServiceNameF(sUrl), sWhy);
    }
}

void TfmMain::btnCheckNowClick() {
    SetCursorWaitP(true);
    sProgress = csManualCheck;
    fManualCheck = true;
    CheckStartP();
}

void TfmMain::HttpCliDocData(const QByteArray& data) {
    // Only an address counts: anything else is a failed attempt, which the session-closed
    // event tells or follows with the next service.
    QString sReply;
    if (data.size() < kMaxReply) {
        QByteArray bytes = data;
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        if (!IpAddressF(TrimF(QString::fromLocal8Bit(bytes)), sReply))
            sReply.clear();
    }
    if (sReply.isEmpty()) {
        sEchoFailure = QStringLiteral("the reply is not an address");
        return;
    }
    fEchoGotAddress = true;
    fInProgress = false;
    SetCursorWaitP(false);
    // An address ends the failures: automatic checks are due as usual again, and the tray
    // shows its normal picture (unless the reactions below make it blink).
    xBackOff.EndP();
    if (fNoAddress) {
        fNoAddress = false;
        TNAStateP(tsOk);
    }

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

    if (sProgress != csManualCheck) {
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
    if (fInProgress && !fEchoGotAddress) {
        const QString sService = EchoServiceNameF(asEchoUrls.value(iEchoIndex));
        QString sWhy = sEchoFailure.isEmpty() ? SslHttpCli->sError : sEchoFailure;
        if (sWhy.isEmpty())
            sWhy = QStringLiteral("no reply");
        if (iEchoIndex + 1 < asEchoUrls.size()) {
            ++iEchoIndex;
            EchoAskP();
            return;
        }
        fInProgress = false;
        SetCursorWaitP(false);
        CheckFailedP(sService, sWhy);
        return;
    }
    fInProgress = false;
    SetCursorWaitP(false);
}

void TfmMain::CheckFailedP(const QString& sService, const QString& sReason) {
    const TDateTime now = NowF();
    const bool fFirst = !fNoAddress;
    if (fFirst) {
        fNoAddress = true;
        xNoAddressSince = now;
    }
    // "check now" asks at once whatever the wait, and a failure of it leaves the wait of
    // the automatic checks as it was.
    if (!fManualCheck)
        xBackOff.FailedP(now);
    // A ";" would make the list read the line as a record.
    QString sWhat = sService + QStringLiteral(": ") + sReason;
    sWhat.replace(QLatin1Char(';'), QLatin1Char(','));
    edStat->setText(QStringLiteral("No address since ") + SinceTextF(xNoAddressSince, now) +
                    QStringLiteral(" from ") + sWhat);
    TipSetP(edStat->text());
    TNAStateP(tsError);
    if (fFirst)
        LogAddP(QStringLiteral("Error getting IP address: ") + sWhat);
}

void TfmMain::HttpCliSocksError(int /*code*/, const QString& message) {
    edStat->setText(QStringLiteral("Error getting IP address: ") + message);
    LogAddP(edStat->text());
}

} // namespace wanolog
