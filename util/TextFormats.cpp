#include "util/TextFormats.h"

#include "Version.h"
#include "util/Errors.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace wanolog {

namespace {

QString Pad(qint64 v, int width) {
    return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0'));
}

// ASCII digits only: other scripts' digits are no number in a stamp or a setting.
int DigitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

FileVersionSource& VersionSource() {
    static FileVersionSource source;
    return source;
}

} // namespace

QString DateStamp(TDateTime x) {
    const DateTimeParts p = DecodeDateTime(x);
    return Pad(p.year, 4) + Pad(p.month, 2) + Pad(p.day, 2);
}

QString TimeStamp(TDateTime x) {
    const DateTimeParts p = DecodeDateTime(x);
    return Pad(p.hour, 2) + Pad(p.minute, 2) + Pad(p.second, 2);
}

QString DateTimeStamp(TDateTime x) {
    return DateStamp(x) + TimeStamp(x);
}

bool TryStrToInt(const QString& s, int& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && s[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    }
    if (i >= n)
        return false;
    qint64 value = 0;
    for (; i < n; ++i) {
        const int digit = DigitValue(s[i], base);
        if (digit < 0)
            return false;
        value = value * base + digit;
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(value);
    return true;
}

int StrToIntDef(const QString& s, int def) {
    int v;
    return TryStrToInt(s, v) ? v : def;
}

QString Trim(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

TDateTime DateStampToDate(const QString& s) {
    const int year = StrToIntDef(s.mid(0, 4), 1);
    const int month = StrToIntDef(s.mid(4, 2), 1);
    const int day = StrToIntDef(s.mid(6, 2), 1);
    TDateTime out;
    if (!TryEncodeDate(year, month, day, out))
        throw EConvertError(
            QStringLiteral("Invalid date in stamp \"%1\": year %2, month %3, day %4")
                .arg(s)
                .arg(year)
                .arg(month)
                .arg(day));
    return out;
}

TDateTime TimeStampToTime(const QString& s) {
    const int hour = StrToIntDef(s.mid(0, 2), 0);
    const int minute = StrToIntDef(s.mid(2, 2), 0);
    const int second = StrToIntDef(s.mid(4, 2), 0);
    TDateTime out;
    if (!TryEncodeTime(hour, minute, second, 0, out))
        throw EConvertError(
            QStringLiteral("Invalid time in stamp \"%1\": hour %2, minute %3, second %4")
                .arg(s)
                .arg(hour)
                .arg(minute)
                .arg(second));
    return out;
}

TDateTime DateTimeStampToDateTime(const QString& s) {
    const QString datePart = s.mid(0, 8);
    const QString timePart = s.size() == 14 ? s.mid(8, 6) : s.mid(9, 6);
    const TDateTime date = DateStampToDate(datePart);
    return date + TimeStampToTime(timePart);
}

QString DurationText(TDateTime x) {
    if (std::isnan(x))
        throw EConvertError(QStringLiteral("Invalid duration"));
    // Year 1 to 9999 spans about 3.65 million days; anything beyond is no real duration.
    const double size = std::fabs(x);
    if (size > 1e8)
        throw EOverflowError(QStringLiteral("Duration out of range"));
    const auto days = static_cast<qint64>(size);
    const qint64 ms =
        days * 86400000 + std::llround((size - static_cast<double>(days)) * 86400000.0);
    return DurationText(Millis(x < 0 ? -ms : ms));
}

QString DurationText(Millis span) {
    const qint64 ms = span.count() < 0 ? -span.count() : span.count();
    const qint64 hours = ms / 3600000;
    qint64 minutes = ms / 60000 % 60;
    const qint64 seconds = ms / 1000 % 60;
    if (seconds > 30)
        ++minutes; // no carry into the hours: 59 min 40 s reads 60min
    // A span that rounds to no time at all reads 0min whichever way it points.
    const QString sign =
        span.count() < 0 && (hours != 0 || minutes != 0) ? QStringLiteral("-") : QString();
    if (hours == 0)
        return sign + QString::number(minutes) + QStringLiteral("min");
    return sign + QString::number(hours) + QLatin1Char('h') + QString::number(minutes) +
           QLatin1Char('m');
}

void SetFileVersionSource(FileVersionSource source) {
    VersionSource() = std::move(source);
}

bool BuiltInFileVersion(const QString& fileName, FileVersion& out) {
    // Only the running program's numbers are known; they are compiled in.
    if (!fileName.isEmpty()) {
        const QString self =
            QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
        if (self.isEmpty() ||
            QFileInfo(fileName).canonicalFilePath() != QFileInfo(self).canonicalFilePath())
            return false;
    }
    out = {WANOLOG_VERSION_MAJOR, WANOLOG_VERSION_MINOR, WANOLOG_VERSION_PATCH,
           WANOLOG_VERSION_TWEAK};
    return true;
}

bool ReadFileVersion(const QString& fileName, quint16& major, quint16& minor, quint16& release,
                     quint16& build) {
    FileVersion v;
    const FileVersionSource& source = VersionSource();
    const bool ok = source ? source(fileName, v) : BuiltInFileVersion(fileName, v);
    if (!ok)
        return false;
    major = v.major;
    minor = v.minor;
    release = v.release;
    build = v.build;
    return true;
}

QString VersionText(const QString& fileName) {
    QString s = QStringLiteral("V");
    quint16 a = 0, b = 0, c = 0, d = 0;
    if (!ReadFileVersion(fileName, a, b, c, d))
        return s + QStringLiteral("????");
    if (a < 10 && b < 10 && c < 10 && d < 10)
        return s + QString::number(a) + QString::number(b) + QString::number(c) +
               QString::number(d);
    return s + QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d);
}

} // namespace wanolog
