#pragma once
// What the probe needs besides the request itself: which echo services to ask, whether a
// reply is an address at all, and how long automatic checks wait after failed attempts.
// No widgets and no clock of their own: everything here is a function of its arguments.

#include "util/Moment.h"

#include <QString>
#include <QStringList>

namespace wanolog {

// Asked in this order when the settings name no service. Each answers a GET with the bare
// address (a line end at most). Over HTTPS with the certificate checked: on an open network
// or behind a transparent proxy nobody else can answer in their name.
inline constexpr char kDefaultEchoUrls[] =
    "https://api.ipify.org/ https://checkip.amazonaws.com/ https://icanhazip.com/";
// The same for the IPv6 watch: services that answer over IPv6 only.
inline constexpr char kDefaultEchoUrls6[] =
    "https://api6.ipify.org/ https://ipv6.icanhazip.com/ https://v6.ident.me/";

// The services of the settings value: URLs separated by blanks (spaces, tabs); the defaults
// when there is none.
QStringList EchoUrls(const QString& setting, const char* defaults = kDefaultEchoUrls);

// How a service is named to the user: its host, with the port when the URL gives one.
QString EchoServiceName(const QString& url);

// Whether the (trimmed) reply text is an IPv4 address in dotted-decimal form or an IPv6
// address; address receives it in canonical form (IPv6 lower-case and compressed).
bool ParseAddress(const QString& reply, QString& address);

// The same for the body of an echo service's reply as it came: blanks, tabs and line ends
// around the address are cut off; any other control byte (a NUL too) or byte beyond ASCII,
// wherever it is, makes it no address.
bool ParseReply(const QByteArray& body, QString& address);

// Whether two addresses are the same one: ASCII letters compared without regard to case (an
// older file may hold an IPv6 address in upper case); every other character must match,
// but an IPv4-mapped address is the same as its IPv4 address.
bool SameAddress(const QString& a, const QString& b);

// Why an address (as ParseAddress gives it) can never be a public one: the name of its range
// ("private", "loopback" ...); empty when it can be. IPv4-mapped, NAT64 (64:ff9b::/96) and
// 6to4 (2002::/16) addresses are judged by the IPv4 address they hold; the documentation
// ranges count as public.
QString NonPublicRange(const QString& address);

// The IPv4 address in dotted form of an IPv4-mapped one (::ffff:a.b.c.d, whichever way it is
// spelt); empty for any other text.
QString MappedIpv4(const QString& address);

// Whether an address (as ParseAddress gives it) is an IPv6 one: not an IPv4 address, nor one
// in its IPv4-mapped form.
bool IsIpv6(const QString& address);

// The first `length` bits of an IPv6 address as a prefix, "2001:db8:1:2::/64"; empty when
// the text is no IPv6 address (an IPv4-mapped one neither).
QString Ipv6Prefix(const QString& address, int length);

// Whether two prefixes name the same network: compared at the shorter of their lengths, so a
// change of the length alone is no new prefix.
bool SamePrefix(const QString& a, const QString& b);

// What an address stands for in the watch of a family: itself, or for IPv6 its prefix of
// that length.
QString AddressKey(int family, const QString& address, int prefixLength);
// Whether two of those stand for the same: an address in another spelling, a prefix of
// another length.
bool SameKey(int family, const QString& a, const QString& b);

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
    void Failed(Moment now);
    // Back to normal: the next automatic attempt may start as soon as it is due.
    void End();
    // Whether automatic attempts must still wait at `now`. A clock set back to before the
    // failure ends the wait rather than stretching it.
    bool Waiting(Moment now) const;

    int Failures() const { return failures; }
    // When the wait ends; kNever when there is none.
    Moment Next() const;

private:
    int failures = 0;
    Moment failedAt;
};

} // namespace wanolog
