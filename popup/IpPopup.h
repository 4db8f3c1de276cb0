#pragma once
// The IP notification popup: one label per history record, the newest on top in large
// type, the older ones below in small grey type with their time stamps. Flying it out
// also returns the tray icon to normal (OnTrayOk).

#include "history/HistoryData.h"
#include "popup/PopupStack.h"

#include <functional>

class QFrame;
class QLabel;
class QToolButton;

namespace wanolog {

class IpPopupOptions : public PopupStackOptions {
public:
    HistoryRecord xHd;
};

class IpPopup : public PopupStack {
    Q_OBJECT
public:
    // Created hidden, without a parent, at the work area's bottom-right corner.
    IpPopup();

    QLabel* lbCaption = nullptr;
    QFrame* pnlLabels = nullptr; // the item stack
    QFrame* pnlMain = nullptr;
    QToolButton* btnClose = nullptr;

    // Called after every fly-out request and after ClearAndCloseP: the main window's
    // SetTrayLook(TrayLook::Normal).
    std::function<void()> OnTrayOk;
    // The names in front of a record's detail; unset: the default names.
    std::function<HistoryKindNames()> KindNames;

    // Adds xHd as the newest item (keeping at most six) and shows the popup if fShow.
    void AddIpP(HistoryRecord xHd, bool fShow);

protected:
    void FlyOutP() override;
    void ItemSetupP(QWidget* xWc, PopupStackOptions* xOptions) override;
    void ClearAndCloseP() override;

    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void LayoutP();
    void CallTrayOkP();
};

} // namespace wanolog
