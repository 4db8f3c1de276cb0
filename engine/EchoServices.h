#pragma once
// What the probe needs besides the request itself: which echo services to ask, whether a
// reply is an address at all, and how long automatic checks wait after failed attempts.
// No widgets and no clock of their own: everything here is a function of its arguments.

#include "util/DateTime.h"

#include <QString>
#include <QStringList>

namespace wanolog {

// Asked in this order when the settings name no service. Each answers a plain HTTP GET with
// the bare address (a line end at most).
inline constexpr char kDefaultEchoUrls[] =
    "http://api.ipify.org/ http://checkip.amazonaws.com/ http://icanhazip.com/";

// The services of the settings value: URLs separated by blanks (spaces, tabs); the defaults
// when there is none.
QStringList EchoUrls(const QString& setting);

// How a service is named to the user: its host, with the port when the URL gives one.
QString EchoServiceName(const QString& url);

// Whether the (trimmed) reply text is an IPv4 address in dotted-decimal form or an IPv6
// address; address receives it in canonical form (IPv6 lower-case and compressed).
bool ParseAddress(const QString& reply, QString& address);

// The waits of automatic checks after failed attempts: 30 s after the first failure in a
// row, twice the previous wait after each further one, never more than 15 minutes. An
// address, or a change of network, ends the back-off.
class BackOff {
public:
    static constexpr int kFirstWaitSeconds = 30;
    static constexpr int kMaxWaitSeconds = 15 * 60;

    // The wait after the n-th failed attempt in a row (n >= 1), in seconds.
    static int WaitSeconds(int failures);

    // An automatic attempt failed at `now`.
    void Failed(TDateTime now);
    // Back to normal: the next automatic attempt may start as soon as it is due.
    void End();
    // Whether automatic attempts must still wait at `now`. A clock set back to before the
    // failure ends the wait rather than stretching it.
    bool Waiting(TDateTime now) const;

    int Failures() const { return failures; }
    // When the wait ends; 0 when there is none.
    TDateTime Next() const;

private:
    int failures = 0;
    TDateTime failedAt = 0;
};

} // namespace wanolog
