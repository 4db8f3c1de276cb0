// Fuzzes the history line parser and the stamp parser with arbitrary text.
// An invalid stamp (EConvertError) is an expected outcome; any other error, a crash or a
// broken invariant is a finding.

#include "FuzzCheck.h"

#include "history/HistoryData.h"
#include "util/TextFormats.h"

#include <QDate>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace wanolog;
using fuzz::Hex;
using fuzz::ParsesF;

namespace {

bool IsDigitStampF(const QString& s) {
    if (s.size() != 14)
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Whether 14 digits yyyymmddhhnnss name a moment of the calendar; worked out on its own,
// not with the parser's helpers.
bool DigitStampValidF(const QString& s) {
    const int year = s.mid(0, 4).toInt();
    const int month = s.mid(4, 2).toInt();
    const int day = s.mid(6, 2).toInt();
    const int hour = s.mid(8, 2).toInt();
    const int minute = s.mid(10, 2).toInt();
    const int second = s.mid(12, 2).toInt();
    return year >= 1 && QDate::isValid(year, month, day) && hour < 24 && minute < 60 && second < 60;
}

QString OneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

void CheckStampP(const QString& text) {
    TDateTime x = 0;
    const bool ok = ParsesF([&] { x = DateTimeStampToDateTime(text); });
    if (IsDigitStampF(text))
        FUZZ_CHECK(ok == DigitStampValidF(text), Hex(text));
    if (!ok)
        return;
    // Every parsed stamp is a whole second that writes and reads back unchanged.
    FUZZ_CHECK(std::isfinite(x), Hex(text));
    const double seconds = x * 86400.0;
    FUZZ_CHECK(std::fabs(seconds - std::round(seconds)) < 1e-3, Hex(text));
    const QString written = DateTimeStamp(x);
    FUZZ_CHECK(IsDigitStampF(written), Hex(text) + QStringLiteral(" -> ") + written);
    if (IsDigitStampF(text))
        FUZZ_CHECK(written == text, Hex(text) + QStringLiteral(" -> ") + written);
    TDateTime back = 0;
    FUZZ_CHECK(ParsesF([&] { back = DateTimeStampToDateTime(written); }), written);
    FUZZ_CHECK(back == x, written);
}

void CheckLineP(const QString& text) {
    HistoryRecord r;
    if (!ParsesF([&] { r = HistoryRecord::FromLine(text); }))
        return;
    FUZZ_CHECK(r.kind <= HistoryKind::ConstantAddress, Hex(text));
    FUZZ_CHECK(r.DisplayText().endsWith(r.detail), Hex(text));

    const QString line = r.ToLine();
    FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')), Hex(text));
    const QString stamp = text.section(QLatin1Char(';'), 0, 0);
    if (IsDigitStampF(stamp))
        FUZZ_CHECK(line.section(QLatin1Char(';'), 0, 0) == stamp,
                   Hex(text) + QStringLiteral(" -> ") + line);

    // The written line reads back as the same record, line breaks turned into blanks.
    HistoryRecord back;
    FUZZ_CHECK(ParsesF([&] { back = HistoryRecord::FromLine(line); }), line);
    FUZZ_CHECK(back.kind == r.kind, Hex(text));
    FUZZ_CHECK(back.detail == OneLine(r.detail), Hex(text));
    FUZZ_CHECK(back.cause == OneLine(r.cause), Hex(text));
    // An empty line takes the current time, milliseconds and all; a stamp never has them.
    if (!text.isEmpty())
        FUZZ_CHECK(back.when == r.when, Hex(text) + QStringLiteral(" -> ") + line);
    FUZZ_CHECK(back.ToLine() == line, Hex(text) + QStringLiteral(" -> ") + line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckStampP(text);
    CheckLineP(text);
    return 0;
}
