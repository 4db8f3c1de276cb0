#pragma once
// The main window: five tab pages showing the watch engine's options and state, the
// history list, the tray icon, the popup. The watch itself is the engine's; the window
// binds its controls to the options and shows what the engine's signals say.

#include "engine/WatchEngine.h"
#include "history/HistoryData.h"
#include "platform/core/LineRunner.h"
#include "platform/desktop/TrayIcon.h"
#include "util/DateTime.h"

#include <QLabel>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSpinBox>
#include <QWidget>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <random>

class QAction;
class QCheckBox;
class QDBusConnection;
class QLineEdit;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QTabWidget;
class QTimer;

namespace wanolog {

class DesktopNotifier;
class DesktopOpener;
class IpPopup;
class HistoryDelegate;
struct HistoryRow;

// The tray icon's looks: the normal picture, the one-minute blink, the error picture.
enum class TrayLook { Normal, Blinking, Error };

// A spin box standing for an edit box with its up-down spinner. The click rule of a
// spinner runs after arrow steps only, so typed values stay as typed.
class UpDown : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    QLineEdit* Edit() const { return lineEdit(); }
    // Runs after every arrow step (button, key or wheel), after the position changed.
    std::function<void()> OnClick;
    void stepBy(int steps) override;
};

// A label that reports clicks (the maker's line under the logo).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The user's lines of the events go to the desktop opener: programs are started, documents
// and URLs opened on the desktop.
class DesktopLineRunner final : public LineRunner {
public:
    explicit DesktopLineRunner(DesktopOpener* desktop) : desktop(desktop) {}
    void Run(const QString& line, const QProcessEnvironment& event) override;

private:
    DesktopOpener* desktop;
};

// What differs between a test run and a real run.
struct MainWindowEnv {
    QString sDocumentsFolder;         // without a trailing separator; empty when unknown
    QString sExeFileName;             // the executable's file name, e.g. "wanolog"
    const Clock* xClock = nullptr;    // nullptr: the system clock
    DesktopOpener* xDesktop = nullptr; // not owned
    // The bus of the desktop's notifications (not owned); nullptr: the session bus.
    const QDBusConnection* xNotifyBus = nullptr;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowEnv& env, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The watch: options, state, schedule, probe and reactions.
    WatchEngine* engine = nullptr;

    bool fMinimizedOnce = false;
    // A close is granted without the dialog: the session ends, or the program is told to.
    bool CloseGranted() const { return fWmQuit; }

    QString sDataFolder; // with the trailing separator
    QString sFnHistory;
    QString sFnSettings;
    int iBlinkTag = 0; // blink phase: 0 normal picture, 1 error picture
    // The tray's pictures: imgOk's (true) and imgError's (false). The tray icon, the
    // notifier and the timers are found by object name, as the controls are.
    const QIcon& TrayPicture(bool ok) const { return ok ? xIconOk : xIconError; }
    QPointer<QMessageBox> xErrorBox; // the error box on the screen, if any: never a second
    // The tray icon's menu, for hosts that show the item's own menu (StatusNotifierItem)
    QMenu* trayMenu = nullptr;

    // Components without a window
    QTimer* tmInit = nullptr;

    // The IP popup (created hidden at start-up, lives as long as the window)
    IpPopup* ipPopup() const { return ipPopupWindow.get(); }

    // --- start-up and window life ---
    void FormShow();
    void FormDestroy();
    void tmInitTimer();
    void StartupP();
    // What the first sight of the window does not need waits until it is on the screen, as
    // made before it only makes the window come later: the tray icon, and the Check, Action
    // and IP pages (built and bound to the options by BuildOptionPagesP). Done once; the
    // start-up work calls it first.
    void AfterShownP();
    void tmMiniTimer();
    void AppMinimizeP();
    void AppExceptionP(std::exception_ptr error);
    void ShowMainP();
    // The session manager asks whether the session may end: settings written, and from
    // then on a close is granted without the dialog.
    void QueryEndSessionP();
    // The session ends, or a termination signal came: settings written, window closed
    // without the dialog. The program ends even when the settings cannot be written.
    void EndSessionP();

    // --- options: the controls and the engine's options, one function each way ---
    void OptionsToControls(const WatchOptions& options);
    WatchOptions ControlsToOptions() const;

    // --- the engine's signals and the controls' handlers ---
    void RefreshTimeLabelsP(); // the time labels under the address and the prefix
    static constexpr int kPrefixRowHeight = 40;
    void btnCheckNowClick();
    void btnTestLogClick();

    // --- history ---
    // A plain line, or a record, at the top of the list (capped).
    void HistoryPrependP(const QString& sLine);
    void HistoryPrependP(const HistoryRecord& xHd);
    void HistoryLoadP();
    void lbxHistoryDblClick();
    QStringList HistoryLinesF() const; // the list's lines, index 0 newest

    // --- tray ---
    void SetTrayLook(TrayLook look);
    void BlinkStartP();
    void tmBlinkTimer();
    void SetTrayTip(const QString& sText);

    // Seeds the test address source (tests).
    void SeedTestAddressP(unsigned seed) { xRandom.seed(seed); }

signals:
    // A close was granted: the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool fWmQuit = false;
    TrayIcon* xTray = nullptr;            // the notification-area icon
    QIcon xIconOk;                        // imgOk's picture
    QIcon xIconError;                     // imgError's picture
    DesktopNotifier* xNotifier = nullptr; // the desktop's notifications
    QTimer* tmMini = nullptr;             // minimizes after the first check
    QTimer* tmBlink = nullptr;            // the tray icon's blink
    Moment xBlinkStart;
    std::array<int, 3> aiColWidth{};
    QAction* trayShowAction = nullptr;
    QAction* trayCheckAction = nullptr;
    QAction* trayHistoryAction = nullptr;
    QAction* trayExitAction = nullptr;
    // The address and the prefix the notifications call the previous ones
    QString sNotifyPrevAddress;
    TDateTime xNotifyPrevSince = 0;
    QString sNotifyPrevPrefix;
    TDateTime xNotifyPrevPrefixSince = 0;
    QString sReadme; // the program's own documentation the maker's logo opens; empty: none found
    bool fTrayOk = true; // the tray's look is the normal picture
    void tmInitDueP();   // tmInit's event: tmInitTimer once the window is exposed
    static constexpr int kMaxInitWaits = 100; // tmInit periods waited for the exposure
    void TrayShownChangedP();                 // a tray host turned up or went away
    void LinksSetupP();                       // which pictures are links, and to what
    void ControlsChanged();   // a bound control changed: the engine gets the options
    void ConnectControlsP();  // the controls of the pages of options
    void cbxAutostartClick(); // writes or removes the autostart entry
    // The history list's painter
    HistoryDelegate* xHistoryDelegate = nullptr;
    bool FormCloseQuery();
    int iInitWaits = 0;
    void BuildOptionPagesP();
    void ClickAll();
    void tshMainMouseDown();
    void edIpAddressDblClick();
    void edIpv6PrefixDblClick();
    void UrlOpenP(const QString& url);
    void imgOstrelClick();
    void SaveSettingsP();
    void ConnectEngineP();
    // The prefix row follows the option: shown or hidden, the block below it moved, the
    // window made tall enough for it.
    void PrefixRowP();
    void ShowStatusP(const QString& sText);
    void ReplyEvaluatedP(bool fManual, bool fStartupCheck);
    // An event of the engine: its list line or record, and the signs of one with a record.
    void WatchEventP(const WatchEvent& event);
    void AddressEventP(const WatchEvent& event);
    void udCheckIntervalHourClick();
    void udCheckIntervalMinutesClick();
    void HistoryPrependRowP(HistoryRow row);
    // Right shows the window; Left opens the file the options name, else shows the window.
    void OnTrayClicked(TrayClick click);
    void BuildTrayMenuP();
    // The menu's "Exit": as "Exit" of the close dialog, the settings saved at the end.
    void TrayExitP();
    // The event to the desktop's notification service, when its box is ticked.
    void NotifyEventP(const WatchEvent& event);
    void NotifyFailedP(const QString& sReason);
    DesktopOpener& Desktop() const { return *xDesktop; }

    // The controls; tests find them by object name.
    QTabWidget* pc = nullptr;
    QLineEdit* edStat = nullptr;
    QWidget* mainPage = nullptr;
    QWidget* historyPage = nullptr;
    QWidget* checkPage = nullptr;
    QWidget* actionPage = nullptr;
    QWidget* routeProbePage = nullptr;
    // Main
    QLabel* addressCaption = nullptr;
    QLineEdit* edIpAddress = nullptr;
    QLabel* lbRunLastT = nullptr;
    QLabel* lbRunLast = nullptr;
    QLabel* lbTActiveSince = nullptr;
    QLabel* lbIpActiveDate = nullptr;
    // The IPv6 prefix row, shown while the IPv6 watch is on
    QLabel* prefixCaption = nullptr;
    QLineEdit* edIpv6Prefix = nullptr;
    QLabel* lbIpv6PrefixDate = nullptr;
    ClickLabel* imgOstrel = nullptr;
    ClickLabel* makerLink = nullptr;
    QLabel* creatorCaption = nullptr;
    QLabel* supportCaption = nullptr;
    ClickLabel* imgFennimore = nullptr;
    ClickLabel* imgTallwick = nullptr;
    QLabel* imgError = nullptr;
    QLabel* imgOk = nullptr;
    QPushButton* btnTestLog = nullptr;
    // History
    QListWidget* lbxHistory = nullptr;
    // Check
    QCheckBox* cbxMinimize = nullptr;
    QLabel* lbCheck = nullptr;
    QPushButton* btnCheckNow = nullptr;
    QCheckBox* cbxCheckStartup = nullptr;
    QCheckBox* cbxCheckInterval = nullptr;
    UpDown* udCheckIntervalHour = nullptr;
    UpDown* udCheckIntervalMinutes = nullptr;
    QCheckBox* cbxCheckDaily = nullptr;
    UpDown* udCheckDailyHour = nullptr;
    UpDown* udCheckDailyMinutes = nullptr;
    QCheckBox* cbxCheckNetChange = nullptr;
    QCheckBox* cbxAskRouter = nullptr;
    QCheckBox* cbxConfirmChange = nullptr;
    QCheckBox* cbxWatchIpv6 = nullptr;
    UpDown* udIpv6PrefixLength = nullptr;
    QLabel* lbIpv6PrefixLength = nullptr;
    QCheckBox* cbxAutostart = nullptr; // ticked while the autostart entry exists
    QLabel* lbVersionT = nullptr;
    QLabel* lbVersion = nullptr;
    // Action
    QLabel* actionIntro = nullptr;
    QLabel* newAddressHeading = nullptr;
    QCheckBox* cbxIpNewMessage = nullptr;
    QCheckBox* cbxIpNewConfirm = nullptr;
    QCheckBox* cbxIpNewNotify = nullptr;
    QCheckBox* cbxIpNewExec = nullptr;
    QLineEdit* edIpNewExec = nullptr;
    QLabel* constantAddressHeading = nullptr;
    QLabel* constantLimitCaption = nullptr;
    UpDown* udIpFixLimitDays = nullptr;
    QLabel* lbIpFixLimitDays = nullptr;
    UpDown* udIpFixLimitHours = nullptr;
    QLabel* lbIpFixLimitHours = nullptr;
    UpDown* udIpFixLimitMinutes = nullptr;
    QLabel* lbIpFixLimitMinutes = nullptr;
    QCheckBox* cbxIpFixLimitMessage = nullptr;
    QCheckBox* cbxIpFixLimitConfirm = nullptr;
    QCheckBox* cbxIpFixNotify = nullptr;
    QCheckBox* cbxIpFixLimitExec = nullptr;
    QLineEdit* edIpFixLimitExec = nullptr;
    QLabel* manualActionHeading = nullptr;
    QLabel* trayClickCaption = nullptr;
    QLineEdit* edClickExec = nullptr;
    QLabel* trayClickHint = nullptr;
    // IP (hidden)
    QLabel* routeProbeWarning = nullptr;
    QLabel* hopTimeoutCaption = nullptr;
    UpDown* udHopTimeout = nullptr;
    QLabel* hopMaxCaption = nullptr;
    UpDown* udHopMax = nullptr;
    QLabel* dummyTargetCaption = nullptr;
    QLineEdit* edDummyTarget = nullptr;
    QCheckBox* cbxRouterSubnet = nullptr;
    QLabel* subnetCaption = nullptr;
    QLineEdit* edRouterSubnet = nullptr;

    void FormCreate();
    void BuildControlsP();
    void BuildMainPageP();
    void BuildAddressRowsP();
    void BuildPicturesP();
    void BuildHistoryPageP();
    void BuildCheckPageP();
    void BuildActionPageP();
    void BuildConnectPageP();
    void InheritFontsP();
    void ConnectHandlersP();
    void SetCursorWaitP(bool wait);
    // A page change made by the program is no touch of the user's.
    void SetPageP(QWidget* page);

    MainWindowEnv xEnv;
    DesktopOpener* xDesktop = nullptr;
    std::unique_ptr<DesktopOpener> xOwnDesktop;
    std::unique_ptr<DesktopLineRunner> xRunner;
    std::unique_ptr<IpPopup> ipPopupWindow;
    std::mt19937 xRandom;
    bool fCursorWait = false;
    bool fDestroyed = false;
    bool fPageByProgram = false;
    bool fBinding = false; // the controls are being set from the options
    int iPrefixShift = 0;  // how far the prefix row has moved the main page's lower block
};

} // namespace wanolog
