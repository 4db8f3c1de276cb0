// The history list (newest first, capped) and the history log file (appended, CR LF).
#include "gui/MainWindow.h"

#include "gui/HistoryDelegate.h"

#include "history/HistoryLog.h"
#include "platform/desktop/DesktopOpener.h"
#include "popup/IpPopup.h"
#include "util/AppEvents.h"
#include "util/Errors.h"

#include <QListWidget>

namespace wanolog {

namespace {
constexpr int kListCap = 6000;
}

void MainWindow::HistoryPrependP(const QString& sLine) {
    HistoryPrependRowP(HistoryRow::Plain(sLine));
}

void MainWindow::HistoryPrependP(const HistoryRecord& xHd) {
    HistoryPrependRowP(HistoryRow::Of(xHd));
}

void MainWindow::HistoryPrependRowP(HistoryRow row) {
    while (lbxHistory->count() > kListCap - 1)
        delete lbxHistory->takeItem(lbxHistory->count() - 1);
    lbxHistory->insertItem(0, new HistoryItem(std::move(row)));
}

QStringList MainWindow::HistoryLinesF() const {
    QStringList lines;
    lines.reserve(lbxHistory->count());
    for (int i = 0; i < lbxHistory->count(); ++i)
        lines << lbxHistory->item(i)->text();
    return lines;
}

void MainWindow::HistoryLoadP() {
    QStringList newestFirst;
    ReverseStrings(LoadHistoryTail(sFnHistory), newestFirst);
    lbxHistory->clear();
    for (const QString& line : newestFirst)
        lbxHistory->addItem(new HistoryItem(HistoryRow::FromFileLine(line)));
    // Prime the popup with the five newest lines, oldest first, without showing it. They are
    // taken before any of them is parsed: a bad one is reported at the top of the list.
    const QStringList newest = newestFirst.mid(0, 5);
    for (qsizetype i = newest.size() - 1; i >= 0; --i) {
        try {
            ipPopupWindow->AddIpP(HistoryRecord::FromLine(newest[i]), false);
        } catch (const EConvertError&) {
            // One bad line is reported and skipped; the start-up check still runs.
            HandleAppException(std::current_exception());
        }
    }
}

void MainWindow::lbxHistoryDblClick() {
    xDesktop->Open(sFnHistory, ShowMode::Maximized);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Column widths follow the list's width: draw every visible row again.
    if (lbxHistory)
        lbxHistory->viewport()->update();
}

} // namespace wanolog
