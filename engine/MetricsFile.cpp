/*
 * Keeps the latest state and running counts of the two watches and renders them as labelled text
 * lines. Begin seeds the state; Take then updates it from each event. Both end in Write, except
 * for a source's failure, which waits in the counts for the next write. Write takes a copy from
 * Current, turns it into text with MetricsText and hands that to WriteWhole, which swaps the file
 * in. A failed write loses no counts, since the next one renders everything again.
 */
#include "engine/MetricsFile.h"

#include "Version.h"
#include "engine/WatchOptions.h"
#include "engine/WatchState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wanolog {

namespace {

// A label's value as the text format spells it.
QByteArray Escaped(const QString& value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        // One pass over the UTF-8 bytes, so a backslash added here is not escaped again: a"b
        // becomes a\"b. Bytes of multi-byte characters never equal these three ASCII ones.
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// One metric: its HELP and TYPE lines and its series; nothing at all without a series.
class Text {
public:
    // Starting a metric writes out the one before it, so Series must follow the Metric it belongs
    // to. The header is held back until a series is there to go with it.
    void Metric(const char* name, const char* type, const char* help) {
        Flush();
        metric = name;
        header = QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    void Series(const QByteArray& labels, qint64 value) {
        series += metric + '{' + labels + "} " + QByteArray::number(value) + '\n';
    }
    QByteArray Done() {
        // The last metric has no successor to push it out.
        Flush();
        return out;
    }

private:
    void Flush() {
        if (!series.isEmpty())
            out += header + series;
        series.clear();
    }
    QByteArray out, metric, header, series;
};

QByteArray Family(const Metrics::Watch& watch) {
    return "family=\"" + QByteArray::number(watch.family) + '"';
}

// Indexed by the same number as Watch::checks, which Take counts by the outcome's value: the order
// here must match that enum's, and the length that array's.
constexpr const char* kResults[] = {"address", "failed", "unconfirmed"};

} // namespace

qint64 UnixSeconds(Moment time) {
    return ToQDateTime(time).toSecsSinceEpoch();
}

QByteArray MetricsText(const Metrics& m) {
    Text t;
    t.Metric("wanolog_address_info", "gauge",
             "The public address (family 4) or IPv6 prefix (family 6) the watch knows.");
    for (const Metrics::Watch& w : m.watches)
        if (!w.address.isEmpty())
            t.Series(Family(w) + ",address=\"" + Escaped(w.address) + '"', 1);
    t.Metric("wanolog_address_since_timestamp_seconds", "gauge",
             "Since when the known address or prefix holds, in Unix time.");
    // An address whose start is unknown gets no series here, rather than a made-up time.
    for (const Metrics::Watch& w : m.watches)
        if (!w.address.isEmpty() && w.since > kNever)
            t.Series(Family(w), UnixSeconds(w.since));
    t.Metric("wanolog_last_check_timestamp_seconds", "gauge",
             "When the last check ended, in Unix time.");
    for (const Metrics::Watch& w : m.watches)
        if (w.lastCheck > kNever)
            t.Series(Family(w), UnixSeconds(w.lastCheck));
    t.Metric("wanolog_last_check_success", "gauge",
             "1 when the last check got an address, else 0.");
    for (const Metrics::Watch& w : m.watches)
        if (w.lastCheck > kNever)
            t.Series(Family(w), w.lastSuccess ? 1 : 0);
    t.Metric("wanolog_checks_total", "counter",
             "Checks since the watcher started, by result: address, failed, unconfirmed.");
    // Counts of zero are written too, so these series exist from the first file on.
    for (const Metrics::Watch& w : m.watches)
        for (size_t r = 0; r < w.checks.size(); ++r)
            t.Series(Family(w) + ",result=\"" + kResults[r] + '"', w.checks[r]);
    t.Metric("wanolog_address_changes_total", "counter",
             "Changes of the address or prefix since the watcher started.");
    for (const Metrics::Watch& w : m.watches)
        t.Series(Family(w), w.changes);
    t.Metric("wanolog_source_failures_total", "counter",
             "Attempts that got no address since the watcher started, by source: an echo "
             "service's host, or router.");
    // A source appears only once it has failed: its entry is made by the first count.
    for (const auto& [source, count] : m.sourceFailures)
        t.Series("source=\"" + Escaped(source) + '"', count);
    t.Metric("wanolog_build_info", "gauge", "The watcher's version.");
    t.Series("version=\"" + Escaped(m.version) + '"', 1);
    return t.Done();
}

QString WriteWhole(const QString& file, const QByteArray& text) {
    const QFileInfo info(file);
    // Hidden and without the final name's ending: the textfile collector reads *.prom only.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                        info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp replaces the six X's in temp itself, so the rename and unlink below use the name
    // really created.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // mkostemp creates the file for its owner only; without this a reader running as another user
    // could not open it.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (qsizetype done = 0; error == 0 && done < text.size();) {
        // A write may take only part: of 1000 bytes with 600 taken, the next round offers the
        // remaining 400. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // Closing can still report a failed write; an earlier error is kept, as it came first.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Reached only with the text complete, so after any failure above the previous file stays as
    // it was.
    if (error == 0 && ::rename(temp.constData(), QFile::encodeName(file).constData()) != 0)
        error = errno;
    if (error == 0)
        return QString();
    ::unlink(temp.constData());
    // The saved error is used, because unlink may have changed errno.
    return QString::fromLocal8Bit(std::strerror(error));
}

MetricsFile::MetricsFile(const WatchOptions& o, QString f) : options(o), folder(std::move(f)) {
    metrics.version = QStringLiteral(WANOLOG_VERSION_TEXT);
    // Both entries always exist, so WatchOf may index without a check; only the copy made in
    // Current loses the second.
    metrics.watches = {Metrics::Watch{}, Metrics::Watch{}};
    metrics.watches[1].family = 6;
}

Metrics::Watch& MetricsFile::WatchOf(int family) {
    return metrics.watches[family == 6 ? 1 : 0];
}

void MetricsFile::Begin(const WatchState& state) {
    Metrics::Watch& four = WatchOf(4);
    four.address = state.AddressKnown() ? state.address : QString();
    four.since = state.changedLast;
    Metrics::Watch& six = WatchOf(6);
    six.address = state.prefix6;
    six.since = state.prefix6ChangedLast;
    Write();
}

void MetricsFile::Take(const WatchEvent& event) {
    using Kind = WatchEvent::Kind;
    Metrics::Watch& watch = WatchOf(event.family);
    switch (event.kind) {
    case Kind::SourceFailed:
        ++metrics.sourceFailures[event.source];
        return;
    case Kind::Checked:
        // The placeholder for no address becomes empty, which MetricsText leaves out.
        watch.address = event.address == WatchState::kNoAddress ? QString() : event.address;
        watch.since = event.since;
        watch.lastCheck = event.at;
        watch.lastSuccess = event.outcome == WatchEvent::Outcome::Address;
        ++watch.checks[size_t(event.outcome)];
        break;
    case Kind::NewAddress:
    case Kind::NewPrefix:
        watch.address = event.address;
        watch.since = event.since;
        // Changes are counted here alone; a finished check adds only to its outcome's count.
        ++watch.changes;
        break;
    // Other kinds alter nothing, but the file is still written.
    default:
        break;
    }
    Write();
}

Metrics MetricsFile::Current() const {
    Metrics now = metrics;
    if (!options.watchIpv6)
        now.watches.pop_back();
    return now;
}

void MetricsFile::Write() {
    // An empty name turns the file off while counting goes on, so a name set later gets the full
    // counts.
    if (options.metricsFile.isEmpty())
        return;
    // An absolute name is kept as it is; the folder applies to a relative one.
    const QString file = QDir(folder).absoluteFilePath(options.metricsFile);
    const QString why = WriteWhole(file, MetricsText(Current()));
    if (why.isEmpty())
        failing = false;
    else if (!std::exchange(failing, true) && OnProblem)
        OnProblem(QStringLiteral("Cannot write metrics file ") + file + QStringLiteral(": ") + why);
}

} // namespace wanolog
