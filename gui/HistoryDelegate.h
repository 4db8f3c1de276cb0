#pragma once
// The owner-drawn rows of the history list lbxHistory: a record in three columns (event, time
// with the span to the next newer row, progress), any other line whole. The rows hold
// records and plain lines; they are drawn from their fields.

#include "history/HistoryData.h"

#include <QFontMetrics>
#include <QListWidgetItem>
#include <QMetaType>
#include <QString>
#include <QStyledItemDelegate>

#include <array>
#include <functional>

namespace wanolog {

// Column shares of the list's overall width, in percent.
constexpr std::array<int, 3> aiColPercent{40, 40, 20};
constexpr int kHistoryRowHeight = 13;

// One row of the list: a record, or a plain line. A line of history.log whose stamp does
// not parse keeps the error, told when the row (or the one below it) is drawn.
struct HistoryRow {
    // Kind Info: a plain line, which reads as midnight of year 1 beside a record.
    HistoryRecord record;
    QString text;  // the line as the list holds it; null: the record's own line
    QString error; // why the file's line is no record; empty: it is one

    QString Text() const { return text.isNull() ? record.ToLine() : text; }
    // A record as history.log keeps it: to the whole second.
    static HistoryRow Of(const HistoryRecord& record);
    static HistoryRow Plain(const QString& text);
    // A line read from history.log.
    static HistoryRow FromFileLine(const QString& line);
};

// An item of the list holding one row; its text is the row's line.
class HistoryItem : public QListWidgetItem {
public:
    static constexpr int kRowRole = Qt::UserRole + 1;
    explicit HistoryItem(HistoryRow row) : row(std::move(row)) {}
    QVariant data(int role) const override;

private:
    HistoryRow row;
};

// What one row shows. Exactly one of three: a plain line (fPlain, sPlain), three
// column texts after shortening with their widths, or an error (error, nothing else).
struct HistoryRowTexts {
    bool fPlain = false;
    QString sPlain;
    QString asCol[3];
    int aiColW[3] = {0, 0, 0};
    QString error;
};

// The texts of a row; newer is the row above it (nullptr for row 0). A row of either that
// is a file's line with a bad stamp gives an error.
HistoryRowTexts HistoryRowTextsF(const HistoryRow& row, const HistoryRow* newer, int listWidth,
                                 const std::array<int, 3>& aiColWidth, const QFontMetrics& fm,
                                 const HistoryKindNames& names = DefaultHistoryKindNames());

// The column caps, measured once from their sample texts.
std::array<int, 3> HistoryColWidthsF(const QFontMetrics& fm);

// "abcdefgh" -> "abcd..." -> "abc..." ... until it fits in w or is one character and "...".
QString ShortenTextF(const QString& text, int w, const QFontMetrics& fm);

class HistoryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // aiColWidth (not owned) is read on every paint, so caps measured later are seen.
    explicit HistoryDelegate(const std::array<int, 3>* aiColWidth, QObject* parent = nullptr);

    // Receives the message of a row that could not be drawn (the status line).
    std::function<void(const QString&)> OnError;
    // The names in front of a record's detail; unset: the default names.
    std::function<HistoryKindNames()> KindNames;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const std::array<int, 3>* paiColWidth;
};

} // namespace wanolog

Q_DECLARE_METATYPE(wanolog::HistoryRow)
