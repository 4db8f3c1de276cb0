#include "history/HistoryData.h"

#include "util/TextFormats.h"

#include <QStringList>

namespace wanolog {

namespace {

QString OneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

HistoryKindNames DefaultHistoryKindNames() {
    return {QString(), QStringLiteral("New IP"), QStringLiteral("IP fix for")};
}

HistoryKind HistoryKindOf(const QString& s) {
    const int v = StrToIntDef(s, 0);
    // The name table has three entries; a number nobody writes is not an event.
    if (v < HistoryKind::Info || v > HistoryKind::ConstantAddress)
        return HistoryKind::Info;
    return static_cast<HistoryKind>(v);
}

HistoryRecord HistoryRecord::Create(HistoryKind kind, TDateTime when, const QString& detail,
                                    const QString& cause) {
    return HistoryRecord{kind, when, detail, cause};
}

HistoryRecord HistoryRecord::FromLine(const QString& line, const Clock& clock) {
    QStringList fields = line.split(QLatin1Char(';'));
    // An empty field after a final ";" is not counted; an empty line has no fields.
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    HistoryRecord r;
    r.when = DayCountOf(clock.Now());
    if (fields.size() >= 1)
        r.when = DateTimeStampToDateTime(fields[0]);
    if (fields.size() >= 2)
        r.kind = HistoryKindOf(fields[1]);
    if (fields.size() >= 3)
        r.detail = fields[2];
    if (fields.size() >= 4)
        r.cause = fields[3];
    return r;
}

QString HistoryRecord::ToLine() const {
    return DateTimeStamp(when) + QLatin1Char(';') + QString::number(int(kind)) + QLatin1Char(';') +
           OneLine(detail) + QLatin1Char(';') + OneLine(cause);
}

QString HistoryRecord::DisplayText(const HistoryKindNames& names) const {
    const int k = kind <= HistoryKind::ConstantAddress ? int(kind) : 0;
    return names[k] + QStringLiteral(": ") + detail;
}

} // namespace wanolog
