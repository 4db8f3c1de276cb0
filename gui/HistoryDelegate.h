#pragma once
// The owner-drawn rows of the history list lbxLog: a record line in three columns
// (event, time with the span to the next newer row, progress), any other line whole.

#include <QFontMetrics>
#include <QString>
#include <QStyledItemDelegate>

#include <array>
#include <functional>

namespace wanolog {

// Column shares of the list's overall width, in percent.
constexpr std::array<int, 3> aiColPercent{40, 40, 20};
constexpr int kHistoryRowHeight = 13;

// What one row shows. Exactly one of three: a plain line (fPlain, sPlain), three
// column texts after shortening with their widths, or an error (error, nothing else).
struct HistoryRowTexts {
    bool fPlain = false;
    QString sPlain;
    QString asCol[3];
    int aiColW[3] = {0, 0, 0};
    QString error;
};

// The texts of the row holding line; newerLine is the row above it (nullptr for row 0).
// A stamp of either line that does not parse gives an error.
HistoryRowTexts HistoryRowTextsF(const QString& line, const QString* newerLine, int listWidth,
                                 const std::array<int, 3>& aiColWidth, const QFontMetrics& fm);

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

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const std::array<int, 3>* paiColWidth;
};

} // namespace wanolog
