#include "gui/HistoryDelegate.h"

#include "history/HistoryData.h"
#include "util/AppEvents.h"
#include "util/Checked.h"
#include "util/DateTime.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <climits>

namespace wanolog {

namespace {

// Texts from the log or the settings file are drawn as they are: no mnemonic, no markup.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop;

// save() and restore() kept balanced even when a row throws half-way.
class TPainterState {
public:
    explicit TPainterState(QPainter* p) : xPainter(p) { xPainter->save(); }
    TPainterState(const TPainterState&) = delete;
    TPainterState& operator=(const TPainterState&) = delete;
    ~TPainterState() { xPainter->restore(); }

private:
    QPainter* xPainter;
};

QString ErrorTextF(const QString& message) {
    return message.isEmpty() ? QStringLiteral("Error drawing a history row") : message;
}

// The row of an index: an item of some other kind is a plain line.
HistoryRow RowOf(const QModelIndex& index) {
    const QVariant v = index.data(HistoryItem::kRowRole);
    if (v.canConvert<HistoryRow>())
        return v.value<HistoryRow>();
    return HistoryRow::Plain(index.data(Qt::DisplayRole).toString());
}

} // namespace

HistoryRow HistoryRow::Of(const HistoryRecord& record) {
    HistoryRow row;
    row.record = record;
    // The stamp keeps whole seconds; the spans between rows are measured as the file has them.
    const DateTimeParts p = DecodeDateTime(record.when);
    TDateTime date = 0, time = 0;
    if (TryEncodeDate(p.year, p.month, p.day, date) &&
        TryEncodeTime(p.hour, p.minute, p.second, 0, time))
        row.record.when = date + time;
    return row;
}

HistoryRow HistoryRow::Plain(const QString& text) {
    HistoryRow row;
    TryEncodeDate(1, 1, 1, row.record.when);
    row.text = text.isNull() ? QStringLiteral("") : text;
    return row;
}

HistoryRow HistoryRow::FromFileLine(const QString& line) {
    HistoryRow row;
    try {
        row.record = HistoryRecord::FromLine(line);
    } catch (...) {
        row.error = ErrorTextF(ErrorMessage(std::current_exception()));
    }
    // The line as it came, unless the record's own line is the same text.
    if (!row.error.isEmpty() || row.record.kind == HistoryKind::Info || row.record.ToLine() != line)
        row.text = line.isNull() ? QStringLiteral("") : line;
    return row;
}

QVariant HistoryItem::data(int role) const {
    if (role == Qt::DisplayRole)
        return row.Text();
    if (role == kRowRole)
        return QVariant::fromValue(row);
    return QListWidgetItem::data(role);
}

QString ShortenTextF(const QString& text, int w, const QFontMetrics& fm) {
    QString s = text;
    while (s.size() >= 5 && fm.horizontalAdvance(s) > w)
        s = s.left(s.size() - 4) + QStringLiteral("...");
    return s;
}

HistoryRowTexts HistoryRowTextsF(const HistoryRow& row, const HistoryRow* newer, int listWidth,
                                 const std::array<int, 3>& aiColWidth, const QFontMetrics& fm,
                                 const HistoryKindNames& names) {
    HistoryRowTexts r;
    // A bad row above fails a plain row too: both rows fail alike.
    const QString error = !row.error.isEmpty() ? row.error : newer ? newer->error : QString();
    if (!error.isEmpty()) {
        r.error = error;
        return r;
    }
    try {
        const HistoryRecord& hd = row.record;
        if (hd.kind == HistoryKind::Info) {
            r.fPlain = true;
            r.sPlain = row.Text();
            return r;
        }
        QString time = DateTimeToStr(hd.when);
        // A plain neighbour reads as year 1, so the span can be negative; it shows with a "-".
        if (newer)
            time += QStringLiteral("   ") + DurationText(newer->record.when - hd.when);
        const QString texts[3] = {hd.DisplayText(names), time, hd.cause};
        for (int i = 0; i < 3; ++i) {
            int w = CheckedMul(aiColPercent[i], listWidth) / 100;
            if (aiColWidth[i] < w)
                w = aiColWidth[i];
            r.aiColW[i] = w;
            r.asCol[i] = ShortenTextF(texts[i], w, fm);
        }
    } catch (...) {
        r = HistoryRowTexts();
        r.error = ErrorTextF(ErrorMessage(std::current_exception()));
    }
    return r;
}

std::array<int, 3> HistoryColWidthsF(const QFontMetrics& fm) {
    return {fm.horizontalAdvance(QStringLiteral("888.888.888.888") + QString(10, QLatin1Char(' '))),
            fm.horizontalAdvance(QStringLiteral("01.01.2000 11:11:11    0d 0h 00m")),
            fm.horizontalAdvance(QString(20, QLatin1Char(' ')))};
}

HistoryDelegate::HistoryDelegate(const std::array<int, 3>* aiColWidth, QObject* parent)
    : QStyledItemDelegate(parent), paiColWidth(aiColWidth) {}

void HistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // Nothing may unwind through the view's paint event.
    QString error;
    try {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup cg = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                        : (option.state & QStyle::State_Active)
                                            ? QPalette::Active
                                            : QPalette::Inactive;
        const QColor background =
            option.palette.color(cg, selected ? QPalette::Highlight : QPalette::Base);
        const TPainterState state(painter);
        painter->fillRect(
            option.rect, option.palette.brush(cg, selected ? QPalette::Highlight : QPalette::Base));

        const HistoryRow row = RowOf(index);
        HistoryRow newer;
        if (index.row() > 0)
            newer = RowOf(index.siblingAtRow(index.row() - 1));
        // The columns follow the list's own width, not the row's (which loses the scroll bar).
        const int listWidth = option.widget ? option.widget->width() : option.rect.width();
        const std::array<int, 3> caps =
            paiColWidth ? *paiColWidth : std::array<int, 3>{INT_MAX, INT_MAX, INT_MAX};
        const QFontMetrics fm(option.font);
        const HistoryRowTexts t =
            HistoryRowTextsF(row, index.row() > 0 ? &newer : nullptr, listWidth, caps, fm,
                             KindNames ? KindNames() : DefaultHistoryKindNames());
        if (!t.error.isEmpty()) {
            error = t.error;
        } else {
            painter->setFont(option.font);
            painter->setPen(
                option.palette.color(cg, selected ? QPalette::HighlightedText : QPalette::Text));
            if (t.fPlain) {
                painter->drawText(option.rect, kTextFlags, t.sPlain);
            } else {
                int left = option.rect.left();
                for (int i = 0; i < 3; ++i) {
                    const QRect r(left, option.rect.top(), t.aiColW[i], option.rect.height());
                    painter->drawText(r, kTextFlags, t.asCol[i]);
                    left = CheckedAdd(left, t.aiColW[i]);
                }
            }
            if (option.state & QStyle::State_HasFocus) {
                QStyleOptionFocusRect fr;
                fr.QStyleOption::operator=(option);
                fr.rect = option.rect;
                // Some styles draw the rectangle only after keyboard use; this list always wants
                // it.
                fr.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
                fr.backgroundColor = background;
                const QStyle* style =
                    option.widget ? option.widget->style() : QApplication::style();
                style->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, painter, option.widget);
            }
        }
    } catch (...) {
        error = ErrorTextF(ErrorMessage(std::current_exception()));
    }
    if (!error.isEmpty() && OnError) {
        try {
            OnError(error);
        } catch (...) {
            // The status line is all there is to tell; a failure there must not break painting.
        }
    }
}

QSize HistoryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // No width of its own: rows are never wider than the list, so no horizontal scroll bar.
    return QSize(0, kHistoryRowHeight);
}

} // namespace wanolog
