#pragma once
// One history record and its one text form, the log line:
//   stamp;kind;detail;cause   e.g. 20190305140709;1;203.0.113.7;Check by interval

#include "util/DateTime.h"
#include "util/Moment.h"

#include <QString>

#include <array>
#include <cstdint>

namespace wanolog {

// The kind field of a record; its numbers are the log's. Used qualified (HistoryKind::Info).
enum HistoryKind : std::uint8_t { Info = 0, NewAddress = 1, ConstantAddress = 2 };

// Names shown in front of a record's detail, by kind; the settings can rename [1] and [2]
// (WatchOptions::KindNames).
using HistoryKindNames = std::array<QString, 3>;
HistoryKindNames DefaultHistoryKindNames();

// The kind field of a line: a whole number 0..2, anything else reads as HistoryKind::Info.
HistoryKind HistoryKindOf(const QString& s);

struct HistoryRecord {
    HistoryKind kind = HistoryKind::Info;
    TDateTime when = 0;
    QString detail;
    QString cause; // the check that found it

    static HistoryRecord Create(HistoryKind kind, TDateTime when, const QString& detail,
                                const QString& cause);
    // Parses a log line; an invalid stamp raises EConvertError. A line without a stamp (an
    // empty one) is of now, by the clock given.
    static HistoryRecord FromLine(const QString& line,
                                  const Clock& clock = SystemClock::Instance());

    // The log line without a line end. A CR or LF inside a text becomes a blank,
    // so one record is always one line of the file.
    QString ToLine() const;
    // Kind name, ": ", detail.
    QString DisplayText(const HistoryKindNames& names = DefaultHistoryKindNames()) const;
};

} // namespace wanolog
