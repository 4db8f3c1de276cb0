#pragma once
// Date-time stamps, duration text and version text shared by the whole program.

#include "util/DateTime.h"
#include "util/Moment.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace wanolog {

// "yyyymmdd", "hhnnss" and both together; year with leading zeros, 24-hour clock.
QString DateStamp(TDateTime x);
QString TimeStamp(TDateTime x);
QString DateTimeStamp(TDateTime x);

// Parsers of the stamp forms. A part that is missing or no number takes its default
// (1 for date parts, 0 for time parts); a date or time that does not exist raises
// EConvertError saying which.
TDateTime DateStampToDate(const QString& s);
TDateTime TimeStampToTime(const QString& s);
TDateTime DateTimeStampToDateTime(const QString& s);

// "45min", "1h15m", "27h7m"; a negative span is "-" and the text of its size.
QString DurationText(TDateTime x);
QString DurationText(Millis span);

// Integer reading: optional leading blanks, optional sign, decimal digits or "$" hex.
// Anything else, or a value outside the int range, gives the default.
int StrToIntDef(const QString& s, int def);
bool TryStrToInt(const QString& s, int& out);

// Blanks and control characters (everything up to the space) off both ends.
QString Trim(const QString& s);

// Version numbers of a file; an empty name means the running program.
struct FileVersion {
    quint16 major = 0, minor = 0, release = 0, build = 0;
};
using FileVersionSource = std::function<bool(const QString& fileName, FileVersion& out)>;
// Replaces the source of version numbers (tests); an empty function restores the
// built-in one, which knows the numbers compiled into this program.
void SetFileVersionSource(FileVersionSource source);
bool BuiltInFileVersion(const QString& fileName, FileVersion& out);

bool ReadFileVersion(const QString& fileName, quint16& major, quint16& minor, quint16& release,
                     quint16& build);
// "V1001" for 1.0.0.1, "V1.10.0.3" when a number has two digits, "V????" without version.
QString VersionText(const QString& fileName);

} // namespace wanolog
