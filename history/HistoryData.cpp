#include "history/HistoryData.h"

#include "util/VelMain.h"

#include <QStringList>

namespace wanolog {

namespace {

std::array<QString, 3> InitialNames() {
    return {QString(), QStringLiteral("New IP"), QStringLiteral("IP fix for")};
}

QString OneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

} // namespace

std::array<QString, 3> asLogTypeName = InitialNames();

void ResetLogTypeNamesP() {
    asLogTypeName = InitialNames();
}

THistoryLogType LogTypeF(const QString& s) {
    const int v = StrToIntDefF(s, 0);
    // The name table has three entries; a number nobody writes is not an event.
    if (v < hltInfo || v > hltSame)
        return hltInfo;
    return static_cast<THistoryLogType>(v);
}

THistoryData THistoryData::Create(THistoryLogType eHistoryLogType, TDateTime xDt,
                                  const QString& sDetail, const QString& sProgress) {
    return THistoryData{eHistoryLogType, xDt, sDetail, sProgress};
}

THistoryData THistoryData::CreateLine(const QString& sLine) {
    QStringList fields = sLine.split(QLatin1Char(';'));
    // An empty field after a final ";" is not counted; an empty line has no fields.
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    THistoryData r;
    r.xDt = NowF();
    if (fields.size() >= 1)
        r.xDt = DateTimeStampToDateTimeF(fields[0]);
    if (fields.size() >= 2)
        r.eHistoryLogType = LogTypeF(fields[1]);
    if (fields.size() >= 3)
        r.sDetail = fields[2];
    if (fields.size() >= 4)
        r.sProgress = fields[3];
    return r;
}

QString THistoryData::sLineF() const {
    return DateTimeStampF(xDt) + QLatin1Char(';') + QString::number(int(eHistoryLogType)) +
           QLatin1Char(';') + OneLine(sDetail) + QLatin1Char(';') + OneLine(sProgress);
}

QString THistoryData::sDetailF() const {
    const int k = eHistoryLogType <= hltSame ? int(eHistoryLogType) : 0;
    return asLogTypeName[k] + QStringLiteral(": ") + sDetail;
}

} // namespace wanolog
