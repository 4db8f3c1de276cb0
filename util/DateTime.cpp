#include "util/DateTime.h"

#include "util/Errors.h"

#include <QLocale>
#include <QTime>

#include <cmath>

namespace wanolog {

namespace {

// 30 Dec 1899 as a constant, so values made before main() runs are right too.
constexpr QDate kEpoch = QDate::fromJulianDay(2415019);
constexpr qint64 kMsecPerDay = 86400000;

} // namespace

double DayOf(TDateTime x) {
    return std::floor(x);
}

TDateTime TimeOfDay(TDateTime x) {
    return x - std::floor(x);
}

TDateTime EncodeDateTime(const QDate& d, int msecOfDay) {
    return static_cast<double>(kEpoch.daysTo(d)) + static_cast<double>(msecOfDay) / kMsecPerDay;
}

TDateTime FromDate(const QDate& d) {
    return EncodeDateTime(d, 0);
}

TDateTime FromQDateTime(const QDateTime& dt) {
    const QDateTime local = dt.toLocalTime();
    return EncodeDateTime(local.date(), local.time().msecsSinceStartOfDay());
}

DateTimeParts DecodeDateTime(TDateTime x) {
    // Far beyond any calendar date (or no number at all): the day cast would be undefined.
    if (!std::isfinite(x) || std::fabs(x) > 1e8)
        throw EConvertError(QStringLiteral("Invalid date-time value"));
    double day = std::floor(x);
    qint64 ms = std::llround((x - day) * kMsecPerDay);
    if (ms >= kMsecPerDay) {
        day += 1;
        ms -= kMsecPerDay;
    }
    const QDate d = kEpoch.addDays(static_cast<qint64>(day));
    const int msi = static_cast<int>(ms);
    return {d.year(),         d.month(),       d.day(),   msi / 3600000,
            msi / 60000 % 60, msi / 1000 % 60, msi % 1000};
}

QDateTime ToQDateTime(TDateTime x) {
    const DateTimeParts p = DecodeDateTime(x);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return false;
    out = FromDate(QDate(year, month, day));
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        msec < 0 || msec > 999)
        return false;
    out = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMsecPerDay;
    return true;
}

QString ShortDateFormat() {
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    // A two-digit year reads back in the wrong century: always four digits.
    QString out;
    for (qsizetype i = 0; i < f.size();) {
        qsizetype j = i;
        while (j < f.size() && f[j] == QLatin1Char('y'))
            ++j;
        if (j == i) {
            out += f[i++];
            continue;
        }
        out += j - i == 2 ? QStringLiteral("yyyy") : f.mid(i, j - i);
        i = j;
    }
    return out;
}

QString LongTimeFormat() {
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    // No time-zone name: it cannot be parsed back and says nothing about local time.
    // Some locales put it in brackets ("H:mm:ss (t)"); those go with it, and the blanks
    // around it become one.
    auto word = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    QString out;
    for (qsizetype i = 0; i < f.size();) {
        qsizetype j = i;
        while (j < f.size() && f[j] == QLatin1Char('t'))
            ++j;
        const bool zone = j > i && (i == 0 || !word(f[i - 1])) && (j == f.size() || !word(f[j]));
        if (!zone) {
            out += f[i++];
            continue;
        }
        if (out.endsWith(QLatin1Char('(')) || out.endsWith(QLatin1Char('[')))
            out.chop(1);
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        if (j < f.size() && (f[j] == QLatin1Char(')') || f[j] == QLatin1Char(']')))
            ++j;
        while (j < f.size() && f[j].isSpace())
            ++j;
        out += QLatin1Char(' ');
        i = j;
    }
    return out.trimmed();
}

QString DateTimeToStr(TDateTime x) {
    const DateTimeParts p = DecodeDateTime(x);
    const QDate d(p.year, p.month, p.day);
    const QLocale loc;
    QString s = loc.toString(d, ShortDateFormat());
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.msec != 0)
        s += QLatin1Char(' ') + loc.toString(QTime(p.hour, p.minute, p.second), LongTimeFormat());
    return s;
}

bool TryStrToDateTime(const QString& s, TDateTime& out) {
    const QString text = s.trimmed();
    if (text.isEmpty())
        return false;
    const QLocale loc;
    const QString df = ShortDateFormat();
    const QString tf = LongTimeFormat();
    // Date and time are read apart, at the blank between them: a wall-clock time that
    // the current zone skips (a daylight-saving gap) is still a valid day count.
    for (qsizetype i = text.indexOf(QLatin1Char(' ')); i > 0;
         i = text.indexOf(QLatin1Char(' '), i + 1)) {
        const QDate d = loc.toDate(text.left(i), df);
        if (!d.isValid())
            continue;
        const QTime t = loc.toTime(text.mid(i + 1), tf);
        if (t.isValid()) {
            out = EncodeDateTime(d, t.msecsSinceStartOfDay());
            return true;
        }
    }
    const QDate d = loc.toDate(text, df);
    if (d.isValid()) {
        out = FromDate(d);
        return true;
    }
    return false;
}

} // namespace wanolog
