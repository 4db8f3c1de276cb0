#pragma once
// The notification-area icon: the icon record the main window keeps, and the three shell
// messages (add, modify, delete) carried out on QSystemTrayIcon. What was sent last stays
// readable, so the program and its tests work the same where no tray host runs.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

namespace wanolog {

struct TNotifyIconData {
    quint32 cbSize = 956;
    quint32 uID = 1;
    quint32 uFlags = 7; // message + icon + tip: every modify sends all three
    quint32 uCallbackMessage = 1025;
    QIcon hIcon;
    qint64 iIconKey = 0; // the caller's name for hIcon; 0 means hIcon's cache key
    QString szTip;       // at most kTipMax characters are kept
};

enum TrayMessage { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };

constexpr int WM_LBUTTONDOWN = 513;
constexpr int WM_LBUTTONDBLCLK = 515;
constexpr int WM_RBUTTONDOWN = 516;
constexpr int WM_MBUTTONDOWN = 519;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // 128 characters with the terminating zero.
    static constexpr int kTipMax = 127;
    // The call log keeps the newest calls only, so a long run does not grow it without end.
    static constexpr int kCallsMax = 1000;

    struct Call {
        TrayMessage op;
        qint64 iconKey;
        QString tip;
    };

    explicit TrayIcon(QObject* parent = nullptr);

    // Add shows the icon, modify sends picture and tooltip, delete hides it. An add without
    // a tray host still registers the icon with Qt, which puts it up as soon as a host
    // turns up. False for an add or modify that no host shows, a second add, and a delete
    // of an icon that was not shown; the call is recorded either way.
    bool Shell_NotifyIconP(TrayMessage msg, const TNotifyIconData& nid);

    bool Registered() const { return fRegistered; }
    // Registered and a tray host there to show it: only then may the window hide in the tray.
    bool Shown() const { return fRegistered && fHost; }
    // Called when Shown() changes: a tray host turned up or went away.
    std::function<void(bool shown)> OnShownChanged;
    // Where the presence of a tray host is read; QSystemTrayIcon's answer by default. Tests
    // stand in for the desktop; HostChangedP reads it again.
    void SetHostSourceP(std::function<bool()> source);
    Q_SLOT void HostChangedP();
    qint64 IconKey() const { return iIconKey; }
    QString Tip() const { return sTip; }
    const QList<Call>& Calls() const { return xCalls; }
    void ClearCalls() { xCalls.clear(); }

    // The callback message's lParam for each click on the icon (WM_RBUTTONDOWN for a right
    // click, WM_LBUTTONDOWN left, WM_LBUTTONDBLCLK double, WM_MBUTTONDOWN middle). Runs from
    // the event loop, never inside Qt's own event handling; it must not throw.
    std::function<void(int lParam)> OnMessage;

    // Delivers a message as a click would: queued, so it arrives from the event loop.
    void SimulateMessageP(int lParam);

    QSystemTrayIcon* Native() { return xNative; }

    // The text to hand to Qt for a tooltip. Where Qt draws the tooltip itself (the XEmbed
    // tray on X11) it renders anything that looks like markup; there the text is turned
    // into markup that shows it as it is. Other hosts take the text as it stands.
    static QString NativeTipF(const QString& tip, bool fMarkupHost);

private:
    void ActivatedP(QSystemTrayIcon::ActivationReason reason);
    void PostMessageP(int lParam);
    bool MarkupHostF() const;
    void SendTipP();
    void ShowNativeP();
    static QObject* HostWatchF();

    QSystemTrayIcon* xNative = nullptr;
    bool fRegistered = false;
    bool fHost = false;
    std::function<bool()> fnHost;
    qint64 iIconKey = 0;
    QString sTip;
    QList<Call> xCalls;
};

} // namespace wanolog
