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

void MainWindow::LogAddP(const QString& sLine) {
    LogAddRowP(HistoryRow::Plain(sLine));
}

void MainWindow::LogAddP(const HistoryRecord& xHd) {
    LogAddRowP(HistoryRow::Of(xHd));
}

void MainWindow::LogAddRowP(HistoryRow row) {
    while (lbxLog->count() > kListCap - 1)
        delete lbxLog->takeItem(lbxLog->count() - 1);
    lbxLog->insertItem(0, new HistoryItem(std::move(row)));
}

QStringList MainWindow::LogLinesF() const {
    QStringList lines;
    lines.reserve(lbxLog->count());
    for (int i = 0; i < lbxLog->count(); ++i)
        lines << lbxLog->item(i)->text();
    return lines;
}

void MainWindow::HistoryLoadP() {
    QStringList newestFirst;
    StringsReverseP(HistoryLoadTailF(sFnHistory), newestFirst);
    lbxLog->clear();
    for (const QString& line : newestFirst)
        lbxLog->addItem(new HistoryItem(HistoryRow::FromFileLine(line)));
    // Prime the popup with the five newest lines, oldest first, without showing it. They are
    // taken before any of them is parsed: a bad one is reported at the top of the list.
    const QStringList newest = newestFirst.mid(0, 5);
    for (qsizetype i = newest.size() - 1; i >= 0; --i) {
        try {
            ipPopupWindow->AddIpP(HistoryRecord::FromLine(newest[i]), false);
        } catch (const EConvertError&) {
            // One bad line is reported and skipped; the start-up check still runs.
            HandleAppExceptionP(std::current_exception());
        }
    }
}

void MainWindow::lbxLogDblClick() {
    xShell->ShellOpenP(sFnHistory, ShowMode::Maximized);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Column widths follow the list's width: draw every visible row again.
    if (lbxLog)
        lbxLog->viewport()->update();
}

} // namespace wanolog
