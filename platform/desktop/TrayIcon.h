#pragma once
// The notification-area icon on QSystemTrayIcon: shown once, its picture and tooltip changed
// one at a time, removed at the end. What was sent last stays readable, so the program and
// its tests work the same where no tray host runs.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QMenu;

namespace wanolog {

// The clicks on the icon the program hears of.
enum class TrayClick { Left, Right, Double, Middle };

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // 128 characters with the terminating zero.
    static constexpr int kTipMax = 127;
    // The call log keeps the newest calls only, so a long run does not grow it without end.
    static constexpr int kCallsMax = 1000;

    enum class Change { Show, Picture, ToolTip, Remove };
    // One call, with the picture key and tooltip the icon has after it.
    struct Call {
        Change change;
        qint64 pictureKey;
        QString tip;
    };

    explicit TrayIcon(QObject* parent = nullptr);

    // pictureKey is the caller's name for the picture; 0 means the picture's cache key.
    // Tooltips are cut to kTipMax characters. Every call is recorded, whatever it returns.

    // Registers the icon with its picture and tooltip. Without a tray host it is still
    // registered with Qt, which puts it up as soon as a host turns up. False for a second
    // Show (which changes nothing) and when no host shows the icon.
    bool Show(const QIcon& picture, const QString& tip, qint64 pictureKey = 0);
    // Change the one thing; Qt keeps the other. Before Show they only set what Show will
    // replace. False when no host shows the icon.
    bool SetPicture(const QIcon& picture, qint64 pictureKey = 0);
    bool SetToolTip(const QString& tip);
    // Takes the icon out of the tray. False when it was not shown.
    bool Remove();

    bool Registered() const { return registered; }
    // Registered and a tray host there to show it: only then may the window hide in the tray.
    bool Shown() const { return registered && hostPresent; }
    // Called when Shown() changes: a tray host turned up or went away.
    std::function<void(bool shown)> OnShownChanged;
    // Where the presence of a tray host is read; QSystemTrayIcon's answer by default. Tests
    // stand in for the desktop; HostChanged reads it again.
    void SetHostSource(std::function<bool()> source);
    Q_SLOT void HostChanged();
    qint64 IconKey() const { return pictureKey; }
    QString Tip() const { return tip; }
    const QList<Call>& Calls() const { return calls; }
    void ClearCalls() { calls.clear(); }

    // Runs from the event loop, never inside Qt's own event handling; it must not throw.
    std::function<void(TrayClick)> OnClicked;

    // Delivers a click as the tray would: queued, so it arrives from the event loop.
    void SimulateClick(TrayClick click);

    QSystemTrayIcon* Native() { return native; }

    // The menu for hosts that show the item's own menu: where the icon is a
    // StatusNotifierItem, Qt exports it over D-Bus (DBusMenu). On an XEmbed tray Qt would
    // pop it up on a right click instead of telling the program, so there it is not set.
    // Not owned: Qt's D-Bus item keeps using it, so it must outlive the icon.
    void SetMenu(QMenu* menu);
    // The menu went to Qt: the icon is a StatusNotifierItem.
    bool MenuExported() const;

    // The text to hand to Qt for a tooltip. Where Qt draws the tooltip itself (the XEmbed
    // tray on X11) it renders anything that looks like markup; there the text is turned
    // into markup that shows it as it is. Other hosts take the text as it stands.
    static QString NativeTip(const QString& tip, bool markupHost);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void WatchTrayWidget();
    void PostClick(TrayClick click);
    void Record(Change change);
    bool MarkupHost() const;
    void SendTip();
    void ShowNative();
    static QObject* HostWatch();

    QSystemTrayIcon* native = nullptr;
    bool registered = false;
    bool hostPresent = false;
    std::function<bool()> hostSource;
    qint64 pictureKey = 0;
    QString tip;
    QList<Call> calls;
};

} // namespace wanolog
