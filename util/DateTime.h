#pragma once
// The program's date-time value: a day count from 30 Dec 1899 00:00 local time,
// the time of day as the fraction (one hour = 1/24, one minute = 1/1440).
// Values before the epoch are kept linear (day = floor), so differences stay right.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace wanolog {

using TDateTime = double;

// Day number of a moment (whole days) and its time of day.
double DayOf(TDateTime x);
TDateTime TimeOfDay(TDateTime x);

// Conversions to and from local QDateTime; milliseconds are rounded to the nearest.
TDateTime FromQDateTime(const QDateTime& dt);
TDateTime FromDate(const QDate& d);
QDateTime ToQDateTime(TDateTime x);
// Calendar parts of a value (exact to the millisecond) without going through time zones.
struct DateTimeParts {
    int year, month, day, hour, minute, second, msec;
};
// A value that is no number or lies beyond 1e8 days raises EConvertError.
DateTimeParts DecodeDateTime(TDateTime x);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeDateTime(const QDate& d, int msecOfDay);

// Text in the user's regional format: short date (with a four-digit year), a blank,
// long time without a time-zone name; the date alone at exactly midnight.
QString DateTimeToStr(TDateTime x);
// Parses what DateTimeToStr writes, in the current regional format.
bool TryStrToDateTime(const QString& s, TDateTime& out);

// The formats behind the two functions above, for the current default QLocale.
QString ShortDateFormat();
QString LongTimeFormat();

} // namespace wanolog
