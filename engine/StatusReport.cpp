/*
 * Carries a watcher's status between processes and turns it into text. LiveStatus fills a report
 * from the running engine, ToJson and FromJson are the two ends of the socket message and must
 * agree on every key, and ToText prints a report whatever its source. Unknown values travel as
 * JSON null and come back as the empty string, 0, kNever or kNoAddress that the struct uses for
 * them.
 */
#include "engine/StatusReport.h"

#include "engine/WatchEngine.h"
#include "util/TextFormats.h"

#include <QDateTime>
#include <QStringList>
#include <unistd.h>

namespace wanolog {

namespace {

// Qt::ISODate has no fraction of a second, so a time that went through JSON can come back up to a
// second earlier than the engine's own.
QJsonValue TimeValue(Moment x) {
    return x > kNever ? QJsonValue(ToQDateTime(x).toString(Qt::ISODate)) : QJsonValue();
}

// A null, a missing key or a value that is no string gives an empty string, which does not parse
// and so ends as kNever; no separate test is needed.
Moment TimeOf(const QJsonValue& v) {
    const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODate);
    return dt.isValid() ? MomentOf(dt) : kNever;
}

QJsonValue TextValue(const QString& s) {
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

// The age is measured against the caller's `now`, so one report shows all its ages from the same
// instant.
QString TimeText(Moment x, Moment now) {
    if (x <= kNever)
        return QStringLiteral("never");
    return ToQDateTime(x).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" (") +
           DurationText(now - x) + QStringLiteral(" ago)");
}

// Running is tested first and wins if both flags are set. FromJson compares with these exact
// words, and any other word reads back as stopped.
QString WatcherWord(const StatusReport& r) {
    return r.watcherRuns      ? QStringLiteral("running")
           : r.watcherUnknown ? QStringLiteral("unknown")
                              : QStringLiteral("stopped");
}

// "router:     81.2.69.142 (NAT-PMP), its word is used"; nothing when it is not asked.
QString RouterLine(const StatusReport::Router& r) {
    // Brings its own line end, so that an empty result leaves no blank line in ToText.
    if (!r.asked)
        return QString();
    QString line = QStringLiteral("router:     ") +
                   (r.address.isEmpty() ? QStringLiteral("no address") : r.address);
    if (!r.protocol.isEmpty())
        line += QStringLiteral(" (") + r.protocol + QLatin1Char(')');
    line += r.used ? QStringLiteral(", its word is used")
                   : QStringLiteral(", its word is not used: ") + r.whyNot;
    return line + QLatin1Char('\n');
}

} // namespace

QJsonObject StatusReport::ToJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("folder"), folder);
    o.insert(QStringLiteral("watcher"), WatcherWord(*this));
    o.insert(QStringLiteral("pid"), watcherPid > 0 ? QJsonValue(watcherPid) : QJsonValue());
    o.insert(QStringLiteral("user"), TextValue(watcherUser));
    o.insert(QStringLiteral("live"), live);
    // The text the state holds for an unknown address is not sent; FromJson puts kNoAddress back
    // for the null.
    o.insert(QStringLiteral("address"),
             state.AddressKnown() ? QJsonValue(state.address) : QJsonValue());
    o.insert(QStringLiteral("since"), TimeValue(state.changedLast));
    o.insert(QStringLiteral("lastCheck"), TimeValue(state.runLast));
    o.insert(QStringLiteral("lastResult"), TextValue(lastResult));
    o.insert(QStringLiteral("lastCause"), TextValue(lastCause));
    o.insert(QStringLiteral("prefix6"), TextValue(state.prefix6));
    // The time is tied to the prefix: without one it is null, even if the state still holds a
    // time.
    o.insert(QStringLiteral("prefix6Since"),
             state.prefix6.isEmpty() ? QJsonValue() : TimeValue(state.prefix6ChangedLast));
    // A default QJsonValue is null, so the key is present even when the router is not asked, and a
    // reader can tell that from a router that gave no address.
    QJsonValue routerValue;
    if (router.asked) {
        QJsonObject r;
        r.insert(QStringLiteral("address"), TextValue(router.address));
        r.insert(QStringLiteral("protocol"), TextValue(router.protocol));
        r.insert(QStringLiteral("used"), router.used);
        r.insert(QStringLiteral("whyNot"), TextValue(router.whyNot));
        routerValue = r;
    }
    o.insert(QStringLiteral("router"), routerValue);
    return o;
}

// Missing keys are no error: each falls back to the value for unknown. constantLast is not part of
// the message and keeps its default, so the state read here is for showing, not for running
// checks.
StatusReport StatusReport::FromJson(const QJsonObject& o) {
    StatusReport r;
    r.folder = o.value(QStringLiteral("folder")).toString();
    r.watcherRuns = o.value(QStringLiteral("watcher")).toString() == QLatin1String("running");
    r.watcherUnknown = o.value(QStringLiteral("watcher")).toString() == QLatin1String("unknown");
    r.watcherPid = o.value(QStringLiteral("pid")).toInteger();
    r.watcherUser = o.value(QStringLiteral("user")).toString();
    r.live = o.value(QStringLiteral("live")).toBool();
    const QString address = o.value(QStringLiteral("address")).toString();
    r.state.address = address.isEmpty() ? WatchState::kNoAddress : address;
    r.state.changedLast = TimeOf(o.value(QStringLiteral("since")));
    r.state.runLast = TimeOf(o.value(QStringLiteral("lastCheck")));
    r.lastResult = o.value(QStringLiteral("lastResult")).toString();
    r.lastCause = o.value(QStringLiteral("lastCause")).toString();
    r.state.prefix6 = o.value(QStringLiteral("prefix6")).toString();
    r.state.prefix6ChangedLast = TimeOf(o.value(QStringLiteral("prefix6Since")));
    // Being an object is what says the router is asked; null and a missing key both leave `asked`
    // false.
    if (const QJsonValue v = o.value(QStringLiteral("router")); v.isObject()) {
        const QJsonObject ro = v.toObject();
        r.router.asked = true;
        r.router.address = ro.value(QStringLiteral("address")).toString();
        r.router.protocol = ro.value(QStringLiteral("protocol")).toString();
        r.router.used = ro.value(QStringLiteral("used")).toBool();
        r.router.whyNot = ro.value(QStringLiteral("whyNot")).toString();
    }
    return r;
}

QString StatusReport::ToText(Moment now) const {
    QString watcher = WatcherWord(*this);
    QStringList who;
    // The pid is shown only for a running watcher, the user whenever one is set: pid 812 without a
    // user gives "running (pid 812)", and a watcher that is unknown can still show its user.
    if (watcherRuns && watcherPid > 0)
        who << QStringLiteral("pid %1").arg(watcherPid);
    if (!watcherUser.isEmpty())
        who << QStringLiteral("user ") + watcherUser;
    if (!who.isEmpty())
        watcher += QStringLiteral(" (") + who.join(QStringLiteral(", ")) + QLatin1Char(')');
    QString last = TimeText(state.runLast, now);
    if (!lastCause.isEmpty())
        last += QStringLiteral(", ") + lastCause;
    if (!lastResult.isEmpty())
        last += QStringLiteral(": ") + lastResult;
    // Labels are padded to 12 characters so the values line up, as in "since:" with six blanks;
    // RouterLine pads its label alike. The prefix line is left out altogether when there is no
    // prefix, while an unknown address still prints "none".
    return QStringLiteral("folder:     ") + folder + QStringLiteral("\nwatcher:    ") + watcher +
           QStringLiteral("\naddress:    ") +
           (state.AddressKnown() ? state.address : QStringLiteral("none")) +
           QStringLiteral("\nsince:      ") + TimeText(state.changedLast, now) +
           QStringLiteral("\nlast check: ") + last + QLatin1Char('\n') +
           (state.prefix6.isEmpty()
                ? QString()
                : QStringLiteral("prefix:     ") + state.prefix6 + QStringLiteral(", since ") +
                      TimeText(state.prefix6ChangedLast, now) + QLatin1Char('\n')) +
           RouterLine(router);
}

StatusReport LiveStatus(const WatchEngine& engine, const QString& folder) {
    StatusReport r;
    r.folder = folder;
    r.watcherRuns = true;
    r.watcherPid = qint64(::getpid());
    r.live = true;
    r.state = engine.State();
    r.lastResult = engine.StatusText();
    // Before the first result the status text is empty, and the engine's cause would then belong
    // to no result; both stay empty together.
    r.lastCause = r.lastResult.isEmpty() ? QString() : engine.CheckCauseText();
    // The option decides, not the router's own state: the engine keeps a RouterSource even when
    // the box is not ticked.
    if (engine.Options().askRouter) {
        const RouterSource& router = engine.Router();
        r.router.asked = true;
        r.router.address = router.Address();
        r.router.protocol = router.Protocol();
        // Untried counts as not used here, although a check may still ask the router in that
        // state.
        r.router.used = router.State() == RouterSource::Word::Used;
        r.router.whyNot = router.WhyNot();
    }
    return r;
}

} // namespace wanolog
