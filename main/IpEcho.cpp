#include "main/IpEcho.h"

#include <QRegularExpression>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace wanolog {

QStringList EchoUrlsF(const QString& sSetting) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    const QStringList urls = sSetting.split(blanks, Qt::SkipEmptyParts);
    return urls.isEmpty() ? QString::fromLatin1(kDefaultEchoUrls).split(blanks, Qt::SkipEmptyParts)
                          : urls;
}

QString EchoServiceNameF(const QString& sUrl) {
    const QUrl url(sUrl);
    const QString host = url.host();
    if (host.isEmpty())
        return sUrl;
    return url.port() >= 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
}

bool IpAddressF(const QString& sReply, QString& sAddress) {
    // inet_pton reads bytes; anything outside ASCII is no address anyway.
    for (const QChar c : sReply) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    const QByteArray text = sReply.toLatin1();
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        if (!inet_ntop(AF_INET, &v4, out, sizeof out))
            return false;
        sAddress = QString::fromLatin1(out);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (!inet_ntop(AF_INET6, &v6, out, sizeof out))
            return false;
        sAddress = QString::fromLatin1(out);
        return true;
    }
    return false;
}

int TBackOff::WaitSecondsF(int iFailures) {
    int wait = kFirstWaitSeconds;
    for (int i = 1; i < iFailures && wait < kMaxWaitSeconds; ++i)
        wait *= 2;
    return wait < kMaxWaitSeconds ? wait : kMaxWaitSeconds;
}

void TBackOff::FailedP(TDateTime now) {
    if (iFailures < 1000) // the wait stopped growing long before; no overflow
        ++iFailures;
    xFailedAt = now;
}

void TBackOff::EndP() {
    iFailures = 0;
    xFailedAt = 0;
}

bool TBackOff::WaitingF(TDateTime now) const {
    if (iFailures == 0 || now < xFailedAt)
        return false;
    // Compared in seconds with a millisecond's slack: a tick that lands on the end of the
    // wait is not put off to the next one by a rounding error of the day fraction.
    return (now - xFailedAt) * 86400.0 < WaitSecondsF(iFailures) - 0.001;
}

TDateTime TBackOff::NextF() const {
    return iFailures == 0 ? 0 : xFailedAt + WaitSecondsF(iFailures) * kOneSecond;
}

} // namespace wanolog
