#pragma once
// A sliding popup that shows a stack of items, the newest on top, and sizes itself to
// them with its bottom edge on the bottom of the primary screen's work area.
// Each item is an options object that owns one item widget; the popup owns the options.

#include "popup/SlidingPopup.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace wanolog {

class PopupStackOptions : public SlidingPopupOptions {
public:
    ~PopupStackOptions() override;

    const QString& Message() const { return sMessage; }
    void SetMessage(const QString& sValue) { sMessage = sValue; }

    // The item widget, set by AddP and deleted with this object. Guarded, so a widget
    // that went with its parent is not deleted twice.
    QPointer<QWidget> xWc;

private:
    QString sMessage;
};

class PopupStack : public SlidingPopup {
    Q_OBJECT
public:
    explicit PopupStack(QSize xDesignSize = QSize(191, 129));
    ~PopupStack() override;

    // The container of the item widgets. Writing it takes the room the window needs
    // besides its items (window height minus container height, as they are now).
    // nullptr unassigns it.
    QWidget* ItemStack() const { return wcItemStack; }
    void SetItemStack(QWidget* wcValue);
    int HeighOffset() const { return iHeighOffset; }
    // The items, oldest first.
    int ItemCountF() const { return static_cast<int>(xList.size()); }
    const PopupStackOptions* ItemF(int i) const { return xList.at(static_cast<size_t>(i)).get(); }

    // Shows the popup, then lays it out again.
    void ShowP() override;
    // Takes ownership of xOptions, which must be a PopupStackOptions. Without an item
    // stack or with other options it throws EAssertionFailed before changing anything
    // (xOptions is then destroyed with the unique_ptr).
    void AddP(std::unique_ptr<SlidingPopupOptions> xOptions) override;
    // Deletes every item; the window keeps its height until the next layout.
    void ClearP() override;
    // Adds a plain item with the text sMsg and shows the popup.
    void AddShowP(const QString& sMsg);
    void ClearAndClose();

protected:
    // The client height a layout starts from.
    virtual int EmptyHeightF();
    // Puts a new item widget into the item stack; descendants fill it from xOptions.
    // xOptions is not yet in xList.
    virtual void ItemSetupP(QWidget* xWc, PopupStackOptions* xOptions);
    virtual void ClearAndCloseP();
    // Stacks the visible items newest first and sizes and re-anchors the window.
    void ArrangeP();

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Oldest first; owns the options, which own their widgets.
    std::vector<std::unique_ptr<PopupStackOptions>> xList;
    // Makes one item widget with the given parent.
    std::function<QWidget*(QWidget* parent)> xItemClass;

private:
    int ItemWidthF() const;

    int iHeighOffset = 0;
    // Window width minus item stack width at assignment: the items are measured at the
    // width they have when the popup is fully open, not at a fly-in sliver.
    int iWidthOffset = 0;
    QPointer<QWidget> wcItemStack;
};

} // namespace wanolog
