#include "engine/EchoServices.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace wanolog {

namespace {
// The words of a text between blanks and tabs. (No regular expression: the service would
// map and touch the PCRE library for this alone.)
QStringList Words(const QString& text) {
    QStringList words;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank =
            i == text.size() || text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t');
        if (!blank && start < 0)
            start = i;
        else if (blank && start >= 0) {
            words << text.mid(start, i - start);
            start = -1;
        }
    }
    return words;
}
} // namespace

QStringList EchoUrls(const QString& setting) {
    const QStringList urls = Words(setting);
    return urls.isEmpty() ? Words(QString::fromLatin1(kDefaultEchoUrls)) : urls;
}

QString EchoServiceName(const QString& url) {
    const QUrl parsed(url);
    const QString host = parsed.host();
    if (host.isEmpty())
        return url;
    return parsed.port() >= 0 ? host + QLatin1Char(':') + QString::number(parsed.port()) : host;
}

bool ParseAddress(const QString& reply, QString& address) {
    // inet_pton reads bytes; anything outside ASCII is no address anyway.
    for (const QChar c : reply) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    const QByteArray text = reply.toLatin1();
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        if (!inet_ntop(AF_INET, &v4, out, sizeof out))
            return false;
        address = QString::fromLatin1(out);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (!inet_ntop(AF_INET6, &v6, out, sizeof out))
            return false;
        address = QString::fromLatin1(out);
        return true;
    }
    return false;
}

int BackOff::WaitSeconds(int failures) {
    int wait = kFirstWaitSeconds;
    for (int i = 1; i < failures && wait < kMaxWaitSeconds; ++i)
        wait *= 2;
    return wait < kMaxWaitSeconds ? wait : kMaxWaitSeconds;
}

void BackOff::Failed(TDateTime now) {
    if (failures < 1000) // the wait stopped growing long before; no overflow
        ++failures;
    failedAt = now;
}

void BackOff::End() {
    failures = 0;
    failedAt = 0;
}

bool BackOff::Waiting(TDateTime now) const {
    if (failures == 0 || now < failedAt)
        return false;
    // Compared in seconds with a millisecond's slack: a tick that lands on the end of the
    // wait is not put off to the next one by a rounding error of the day fraction.
    return (now - failedAt) * 86400.0 < WaitSeconds(failures) - 0.001;
}

TDateTime BackOff::Next() const {
    return failures == 0 ? 0 : failedAt + WaitSeconds(failures) * kOneSecond;
}

} // namespace wanolog
