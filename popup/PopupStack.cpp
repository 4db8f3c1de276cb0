#include "popup/PopupStack.h"

#include "util/AppEvents.h"
#include "util/Checked.h"
#include "util/Errors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace wanolog {

PopupStackOptions::~PopupStackOptions() {
    delete xWc.data();
}

PopupStack::PopupStack(QSize xDesignSize) : SlidingPopup(xDesignSize) {
    setWindowTitle(QString());
}

PopupStack::~PopupStack() {
    // Before the child widgets go: each item widget is deleted once, by its options.
    auto xOld = std::move(xList);
    xList.clear();
    xOld.clear();
}

void PopupStack::SetItemStack(QWidget* wcValue) {
    if (wcItemStack)
        wcItemStack->removeEventFilter(this);
    wcItemStack = wcValue;
    if (!wcValue)
        return;
    iHeighOffset = CheckedSub(height(), wcValue->height());
    iWidthOffset = CheckedSub(width(), wcValue->width());
    wcValue->installEventFilter(this);
}

int PopupStack::ItemWidthF() const {
    if (!wcItemStack)
        return 0;
    return std::max(wcItemStack->width(), CheckedSub(iWidthFull, iWidthOffset));
}

void PopupStack::AddP(std::unique_ptr<SlidingPopupOptions> xOptions) {
    // The base shows no items; nothing to hand on.
    if (!wcItemStack)
        throw EAssertionFailed(QStringLiteral("Fly: No item stack defined"), __FILE__, __LINE__);
    if (!dynamic_cast<PopupStackOptions*>(xOptions.get()))
        throw EAssertionFailed(QStringLiteral("Fly: Invalid option class"), __FILE__, __LINE__);
    // Owned here until the options take it, so a failing setup leaves nothing behind.
    std::unique_ptr<QWidget> xWc(xItemClass ? xItemClass(wcItemStack) : nullptr);
    if (!xWc)
        throw EAssertionFailed(QStringLiteral("Fly: No item class defined"), __FILE__, __LINE__);
    std::unique_ptr<PopupStackOptions> xStackOptions(
        static_cast<PopupStackOptions*>(xOptions.release()));
    ItemSetupP(xWc.get(), xStackOptions.get());
    xStackOptions->xWc = xWc.release();
    xList.push_back(std::move(xStackOptions));
    ArrangeP();
}

void PopupStack::ItemSetupP(QWidget* xWc, PopupStackOptions*) {
    if (xWc->parentWidget() != wcItemStack)
        xWc->setParent(wcItemStack);
    xWc->setGeometry(0, 0, ItemWidthF(), xWc->height());
    xWc->setCursor(Qt::PointingHandCursor);
    xWc->setVisible(true);
}

void PopupStack::ArrangeP() {
    const QScreen* xScreen = QGuiApplication::primaryScreen();
    const QRect xWork = xScreen ? xScreen->availableGeometry() : QRect();
    // The left edge and the width belong to the fly state.
    const QRect xFly = FlyGeometryF();
    SetFlyGeometryP(xFly.x(), xFly.y(), xFly.width(), EmptyHeightF());
    const int iItemWidth = ItemWidthF();
    int iTop = 0;
    for (auto it = xList.rbegin(); it != xList.rend(); ++it) {
        QWidget* xWc = (*it)->xWc;
        // Hidden items take no room and keep where they were.
        if (!xWc || xWc->isHidden())
            continue;
        xWc->ensurePolished();
        int iHeight = xWc->hasHeightForWidth() ? xWc->heightForWidth(iItemWidth) : -1;
        if (iHeight < 0)
            iHeight = xWc->sizeHint().isValid() ? xWc->sizeHint().height() : xWc->height();
        xWc->setGeometry(0, iTop, iItemWidth, iHeight);
        // Read back: the widget's own size constraints have the last word.
        iTop = CheckedAdd(iTop, xWc->height());
    }
    // The maximum height constraint may cut this short.
    SetFlyGeometryP(xFly.x(), xFly.y(), xFly.width(), CheckedAdd(iHeighOffset, iTop));
    if (xScreen) {
        const int iHeight = FlyGeometryF().height();
        const int iTopEdge = CheckedSub(CheckedAdd(xWork.y(), xWork.height()), iHeight);
        SetFlyGeometryP(xFly.x(), iTopEdge, xFly.width(), iHeight);
    }
}

int PopupStack::EmptyHeightF() {
    return 2;
}

void PopupStack::ShowP() {
    SlidingPopup::ShowP();
    ArrangeP();
}

void PopupStack::ClearP() {
    SlidingPopup::ClearP();
    // Empty the list before the options die, so nothing sees half a list.
    auto xOld = std::move(xList);
    xList.clear();
    xOld.clear();
}

void PopupStack::ClearAndCloseP() {
    ClearP();
    // An ordinary close: hidden, the fly state and its timers stay as they are.
    close();
}

void PopupStack::ClearAndClose() {
    ClearAndCloseP();
}

void PopupStack::AddShowP(const QString& sMsg) {
    auto xOptions = std::make_unique<PopupStackOptions>();
    xOptions->SetMessage(sMsg);
    AddP(std::move(xOptions));
    ShowP();
}

bool PopupStack::eventFilter(QObject* watched, QEvent* event) {
    // The items span the item stack like top-aligned controls.
    if (watched == wcItemStack && event->type() == QEvent::Resize) {
        const int iItemWidth = ItemWidthF();
        for (const auto& xItem : xList)
            if (xItem->xWc)
                xItem->xWc->resize(iItemWidth, xItem->xWc->height());
    }
    return SlidingPopup::eventFilter(watched, event);
}

} // namespace wanolog
