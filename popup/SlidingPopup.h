#pragma once
// A borderless popup that slides in from the right edge of the primary screen, stays
// open, and slides out again by itself after a delay or when asked to. Shown without
// taking the focus, above other windows, without an owner and without a taskbar entry.
// All movement happens in timer ticks on the UI thread; writing FlyState is the one
// place where timers switch and where the window is closed or reset.

#include <QRect>
#include <QSize>
#include <QWidget>

#include <memory>

class QTimer;

namespace wanolog {

enum TFlyState { fsClose, fsFlyIn, fsOpen, fsFlyOut };

// Describes one item of a popup; descendants of the popup add descendants of this.
class SlidingPopupOptions {
public:
    virtual ~SlidingPopupOptions() = default;
};

class SlidingPopup : public QWidget {
    Q_OBJECT
public:
    // The popup is a window of its own (no parent). xDesignSize is the designed client
    // size; the full width of the fly-in is taken from it.
    explicit SlidingPopup(QSize xDesignSize = QSize(200, 163));
    ~SlidingPopup() override;

    // The width the fly-in grows the window to.
    int iWidthFull = 0;

    QTimer* tmFlyIn = nullptr;         // 15 ms, fly-in ticks
    QTimer* tmFlyOut = nullptr;        // 12 ms, fly-out ticks
    QTimer* tmWaitForFlyOut = nullptr; // 4000 ms, the automatic fly-out once open

    // Whether the open popup flies out by itself after FlyOutDelaySec seconds.
    bool FlyOut() const { return fDoFlyOut; }
    virtual void SetFlyOut(bool fValue);

    TFlyState FlyState() const { return eFlyState; }
    void SetFlyState(TFlyState eState);

    // The automatic fly-out delay in whole seconds. Writing a negative value, or one whose
    // milliseconds do not fit an int, throws EOverflowError and changes nothing.
    int FlyOutDelaySec() const;
    void SetFlyOutDelaySec(int iValue);

    // Shows the popup: flies in, or restarts the open wait when already open.
    virtual void ShowP();
    // Adds an item. The popup takes ownership; this base shows no items and drops it.
    virtual void AddP(std::unique_ptr<SlidingPopupOptions> xOptions);
    // Removes every item; nothing to remove here.
    virtual void ClearP();

    // Starts the fly-out through the virtual FlyOutP; bound to the wait timer and to clicks.
    void FlyOutNow();
    // Timer ticks; public so that tests can drive the movement without waiting.
    void tmFlyInTimer();
    void tmFlyOutTimer();

protected:
    virtual void FlyOutP();

    // The geometry last given to the window. The slide and the layout go on from it, not
    // from the geometry the window system reports back: those reports come later, and under
    // a reparenting window manager one can carry the position of one step with the size of
    // the step before, which would shift the popup off the screen's edge for good.
    QRect FlyGeometryF() const { return xFlyGeometry; }
    void SetFlyGeometryP(int iLeft, int iTop, int iWidth, int iHeight);

private:
    void FormCreate();
    void SetLeftWidthP(int iLeft, int iWidth);

    bool fDoFlyOut = false;
    TFlyState eFlyState = fsClose;
    QRect xFlyGeometry;
};

} // namespace wanolog
