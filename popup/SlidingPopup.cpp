#include "popup/SlidingPopup.h"

#include "platform/desktop/X11Window.h"

#include "util/AppEvents.h"
#include "util/Checked.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace wanolog {

namespace {

constexpr int kFlyStep = 5;

// Switching on a running timer must not restart its period, unlike QTimer::start().
void SwitchTimerP(QTimer* tm, bool fOn) {
    if (!fOn)
        tm->stop();
    else if (!tm->isActive())
        tm->start();
}

QTimer* NewTimerF(QObject* parent, int iIntervalMs) {
    auto* tm = new QTimer(parent);
    tm->setInterval(iIntervalMs);
    return tm;
}

// One past the primary screen's right edge; the fly-in keeps the window's right edge there.
int ScreenRightEndF() {
    const QScreen* xScreen = QGuiApplication::primaryScreen();
    if (!xScreen)
        return 0;
    const QRect r = xScreen->geometry();
    return CheckedAdd(r.x(), r.width());
}

} // namespace

SlidingPopup::SlidingPopup(QSize xDesignSize) : QWidget(nullptr) {
    setObjectName(QStringLiteral("slidingPopup"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides; the popup lives as long as the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Flying Window"));
    // The fly-in starts from a 5-pixel sliver.
    setMinimumSize(0, 0);
    resize(xDesignSize);

    tmFlyIn = NewTimerF(this, 15);
    tmFlyOut = NewTimerF(this, 12);
    tmWaitForFlyOut = NewTimerF(this, 4000);
    connect(tmFlyIn, &QTimer::timeout, this, Guarded([this] { tmFlyInTimer(); }));
    connect(tmFlyOut, &QTimer::timeout, this, Guarded([this] { tmFlyOutTimer(); }));
    connect(tmWaitForFlyOut, &QTimer::timeout, this, Guarded([this] { FlyOutNow(); }));

    FormCreate();
}

SlidingPopup::~SlidingPopup() = default;

void SlidingPopup::FormCreate() {
    fDoFlyOut = false;
    iWidthFull = width();
    xFlyGeometry = geometry();
    const QScreen* xScreen = QGuiApplication::primaryScreen();
    if (!xScreen)
        return;
    // Bottom-right corner on the work area's bottom-right corner.
    const QRect xWork = xScreen->availableGeometry();
    const int iLeft = CheckedSub(CheckedAdd(xWork.x(), xWork.width()), width());
    const int iTop = CheckedSub(CheckedAdd(xWork.y(), xWork.height()), height());
    SetFlyGeometryP(iLeft, iTop, width(), height());
}

void SlidingPopup::SetFlyGeometryP(int iLeft, int iTop, int iWidth, int iHeight) {
    // Frameless, so the client geometry is the whole window.
    setGeometry(iLeft, iTop, iWidth, iHeight);
    // Read back at once, before any report of the window system: the size constraints apply.
    xFlyGeometry = geometry();
}

void SlidingPopup::SetLeftWidthP(int iLeft, int iWidth) {
    SetFlyGeometryP(iLeft, xFlyGeometry.y(), iWidth, xFlyGeometry.height());
}

void SlidingPopup::SetFlyState(TFlyState eState) {
    // Switching off and on again restarts the period: writing fsFlyOut or fsOpen again
    // restarts the fly-out or the wait even when the state stays the same.
    SwitchTimerP(tmFlyOut, false);
    SwitchTimerP(tmFlyOut, eState == fsFlyOut);
    SwitchTimerP(tmWaitForFlyOut, false);
    SwitchTimerP(tmWaitForFlyOut, eState == fsOpen && fDoFlyOut);
    if (eState == eFlyState)
        return;
    eFlyState = eState;
    SwitchTimerP(tmFlyIn, eState == fsFlyIn);
    if (eState == fsClose)
        close();
    else if (eState == fsFlyIn)
        SetLeftWidthP(CheckedSub(ScreenRightEndF(), kFlyStep), kFlyStep);
}

void SlidingPopup::SetFlyOut(bool fValue) {
    fDoFlyOut = fValue;
    if (isVisible())
        SwitchTimerP(tmWaitForFlyOut, fValue);
}

int SlidingPopup::FlyOutDelaySec() const {
    return tmWaitForFlyOut->interval() / 1000;
}

void SlidingPopup::SetFlyOutDelaySec(int iValue) {
    if (iValue < 0)
        throw EOverflowError(QStringLiteral("Range check error"));
    tmWaitForFlyOut->setInterval(CheckedMul(iValue, 1000));
}

void SlidingPopup::tmFlyInTimer() {
    SetLeftWidthP(CheckedSub(xFlyGeometry.x(), kFlyStep),
                  CheckedAdd(xFlyGeometry.width(), kFlyStep));
    if (xFlyGeometry.width() >= iWidthFull)
        SetFlyState(fsOpen);
    SwitchTimerP(tmFlyOut, false);
}

void SlidingPopup::tmFlyOutTimer() {
    SetLeftWidthP(CheckedAdd(xFlyGeometry.x(), kFlyStep),
                  CheckedSub(xFlyGeometry.width(), kFlyStep));
    if (xFlyGeometry.width() <= kFlyStep)
        SetFlyState(fsClose);
}

void SlidingPopup::ShowP() {
    // The state goes first, so a closed popup appears as the sliver at the screen's edge.
    SetFlyState(eFlyState == fsOpen ? fsOpen : fsFlyIn);
    // Without activation (WA_ShowWithoutActivating); mapping a stays-on-top window puts it
    // into the top-most band; the tool type and the skip-taskbar state keep it off the
    // taskbar.
    if (!isVisible()) {
        SkipTaskbarP(this); // the native window is new after every close
        show();
    }
}

void SlidingPopup::AddP(std::unique_ptr<SlidingPopupOptions>) {}

void SlidingPopup::ClearP() {}

void SlidingPopup::FlyOutNow() {
    FlyOutP();
}

void SlidingPopup::FlyOutP() {
    SetFlyState(fsFlyOut);
}

} // namespace wanolog
