// Fuzzes the start-up load of the history log: the input is the whole history.log. The
// tail must hold exactly the lines of the file's last window (its first, cut line dropped
// when the file is larger), and every line goes through the line parser as the list does.

#include "FuzzCheck.h"

#include "history/HistoryData.h"
#include "history/HistoryLog.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <typeinfo>

using namespace wanolog;
using fuzz::Hex;
using fuzz::ParsesF;

namespace {

// Lines of a text, worked out apart from SplitLines: every CR LF, lone CR and lone LF
// is one break, and a break at the very end opens no further line.
QStringList ReferenceLines(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

// The bytes the loader is meant to read: the whole file, or the last window after its
// first line break.
QByteArray ExpectedTailBytes(const QByteArray& file) {
    if (file.size() < kHistoryTailWindow)
        return file;
    const QByteArray window = file.right(kHistoryTailWindow);
    for (qsizetype i = 0; i < window.size(); ++i)
        if (window[i] == '\r' || window[i] == '\n')
            return window.mid(i + 1);
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::TempDirF() + QStringLiteral("/history.log");
    fuzz::WriteFileP(path, data, size);
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));

    try {
        const QString text = QString::fromLocal8Bit(file);
        const QStringList split = SplitLines(text);
        FUZZ_CHECK(split == ReferenceLines(text), Hex(text));

        const QStringList tail = LoadHistoryTail(path);
        const QStringList expected =
            ReferenceLines(QString::fromLocal8Bit(ExpectedTailBytes(file)));
        FUZZ_CHECK(tail == expected,
                   QStringLiteral("%1 lines, expected %2").arg(tail.size()).arg(expected.size()));

        QStringList newestFirst;
        ReverseStrings(tail, newestFirst);
        FUZZ_CHECK(newestFirst.size() == tail.size(), QString());
        for (qsizetype i = 0; i < tail.size(); ++i) {
            FUZZ_CHECK(newestFirst[i] == tail[tail.size() - 1 - i], QString::number(i));
            // An invalid stamp is an expected outcome for a line of a damaged file.
            HistoryRecord r;
            if (ParsesF([&] { r = HistoryRecord::FromLine(newestFirst[i]); }))
                FUZZ_CHECK(r.kind <= HistoryKind::ConstantAddress, Hex(newestFirst[i]));
        }
    } catch (const std::exception& e) {
        fuzz::Fail(__FILE__, __LINE__, typeid(e).name(), QString::fromUtf8(e.what()));
    }
    return 0;
}
