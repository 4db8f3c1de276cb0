#pragma once
// The watch in Prometheus's text format, in a file node_exporter's textfile collector reads
// (General/MetricsFile). An output of the engine's events: the counts start with the process,
// the file is written whole after every check and every event (a temporary file in the same
// folder, then a rename: a reader never sees half a file).

#include "engine/WatchEvent.h"
#include "util/Moment.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <vector>

namespace wanolog {

struct WatchOptions;
struct WatchState;

// What the file tells, as plain data.
struct Metrics {
    struct Watch {
        int family = 4;
        QString address;  // the known address or prefix; empty: none known
        Moment since;     // since when it holds; kNever: not known
        Moment lastCheck; // when the last check ended; kNever: none yet
        bool lastSuccess = false;
        std::array<qint64, 3> checks{}; // by WatchEvent::Outcome
        qint64 changes = 0;
    };
    std::vector<Watch> watches;               // the address's, then the prefix's if watched
    std::map<QString, qint64> sourceFailures; // by AddressSource::Label, in name order
    QString version;
};

// The file's text: each metric with its HELP and TYPE lines, no metric without a series,
// wanolog_build_info last.
QByteArray MetricsText(const Metrics& metrics);

// An engine time as Unix time, in whole seconds.
qint64 UnixSeconds(Moment time);

// Writes `text` to `file` whole: a temporary file beside it, mode 0644, then a rename.
// Returns why not; empty when written.
QString WriteWhole(const QString& file, const QByteArray& text);

class MetricsFile {
public:
    // options: the engine's, read at every write; folder: where a relative name is.
    MetricsFile(const WatchOptions& options, QString folder);

    // The watch begins: what the settings know, and a first file.
    void Begin(const WatchState& state);
    // An event of the engine: counted, then the file written (a source's failure, which the
    // end of its check always follows, is only counted).
    void Take(const WatchEvent& event);
    // What the file tells now: the prefix's watch only while it is watched.
    Metrics Current() const;

    // A file that cannot be written, told once for failures in a row.
    std::function<void(const QString& text)> OnProblem;

private:
    Metrics::Watch& WatchOf(int family);
    void Write();

    const WatchOptions& options;
    QString folder;
    Metrics metrics;
    bool failing = false;
};

} // namespace wanolog
