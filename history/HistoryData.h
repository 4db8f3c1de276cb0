#pragma once
// One history record and its one text form, the log line:
//   stamp;kind;detail;progress   e.g. 20190305140709;1;203.0.113.7;Check by interval

#include "util/DateTime.h"

#include <QString>

#include <array>
#include <cstdint>

namespace wanolog {

enum THistoryLogType : std::uint8_t { hltInfo = 0, hltNew = 1, hltSame = 2 };

// Names shown in front of a record's detail; [1] and [2] can be renamed by the settings.
extern std::array<QString, 3> asLogTypeName;
// Puts the initial names back (tests).
void ResetLogTypeNamesP();

// The kind field of a line: a whole number 0..2, anything else reads as hltInfo.
THistoryLogType LogTypeF(const QString& s);

struct THistoryData {
    THistoryLogType eHistoryLogType = hltInfo;
    TDateTime xDt = 0;
    QString sDetail;
    QString sProgress;

    static THistoryData Create(THistoryLogType eHistoryLogType, TDateTime xDt,
                               const QString& sDetail, const QString& sProgress);
    // Parses a log line; an invalid stamp raises EConvertError.
    static THistoryData CreateLine(const QString& sLine);

    // The log line without a line end. A CR or LF inside a text becomes a blank,
    // so one record is always one line of the file.
    QString sLineF() const;
    // Kind name, ": ", detail.
    QString sDetailF() const;
};

} // namespace wanolog
