#pragma once
// The main window, hub of the program: five tab pages, the probe, the scheduler, the
// two event reactions, the history list, the settings and the tray icon.

#include "history/HistoryData.h"
#include "main/IpEcho.h"
#include "platform/TrayIcon.h"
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

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QTabWidget;
class QTimer;

namespace wanolog {

class HttpCli;
class TNetWatch;
class IShellServices;
class TIniFile;
class TfmFlyIp;
class THistoryDelegate;

enum TTNAState { tsOk = 0, tsBlink = 1, tsError = 2 };

// A spin box standing for an edit box with its up-down spinner. The click rule of a
// spinner runs after arrow steps only, so typed values stay as typed.
class TUpDown : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    QLineEdit* Edit() const { return lineEdit(); }
    // Runs after every arrow step (button, key or wheel), after the position changed.
    std::function<void()> OnClick;
    void stepBy(int steps) override;
};

// A label that reports clicks (the maker's line under the logo).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// What differs between a test run and a real run.
struct TMainEnv {
    QString sDocumentsFolder;         // without a trailing separator; empty when unknown
    QString sExeFileName;             // the executable's file name, e.g. "wanolog"
    const Clock* xClock = nullptr;    // nullptr: the system clock
    IShellServices* xShell = nullptr; // not owned
};

class TfmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfmMain(const TMainEnv& env, QWidget* parent = nullptr);
    ~TfmMain() override;

    // --- fields, in declaration order ---
    bool fInProgress = false;
    bool fWasMinimized = false;
    bool fWmQuit = false;
    bool fFirstCheck = false;
    QString sProgress;
    bool fRunedToday = false;
    TDateTime xBlinkStart = 0;
    TDateTime xRunLast = 0;
    TDateTime xChangedLast = 0;
    TDateTime xConstantLast = 0;
    TDateTime xCheckTimeLast = 0;
    TNotifyIconData T_NID; // the tray icon record, sent whole with every call
    std::unique_ptr<TIniFile> xIni;
    QString sFnHistory;
    std::array<int, 3> aiColWidth{};

    // Our additions
    QString sDataFolder; // with the trailing separator
    QString sFnSettings;
    QString sReadme; // the program's own documentation the maker's logo opens; empty: none found
    // The IP-echo services, URLs separated by blanks; settings key General/IpEchoUrl, never
    // written. One check asks them in order until one gives an address.
    QString sIpEchoUrl;
    int iBlinkTag = 0;  // blink phase: 0 normal picture, 1 error picture
    TrayIcon* xTray = nullptr; // the tray's add/modify/delete calls
    QIcon xIconOk;             // imgOk's picture
    QIcon xIconError;          // imgError's picture
    static const QString kDefaultIpEchoUrl;
    bool fStarted = false;            // StartupP has run: until then no tick starts a probe
    QPointer<QMessageBox> xErrorBox;  // the error box on the screen, if any: never a second
    // Checks on a network change or a wake-up: they wait until the changes have settled
    // for kNetSettleSeconds. xNetChangeAt: the latest change of a pending one, 0 = none.
    static constexpr int kNetSettleSeconds = 5;
    static constexpr double kWakeUpSeconds = 5; // suspended longer than this: a wake-up
    TNetWatch* xNetWatch = nullptr;
    TDateTime xNetChangeAt = 0;
    QString sNetChangeCause;
    double dSuspendedLast = 0;

    // Failed attempts: automatic checks wait (xBackOff.EndP() ends the wait, as an address
    // does), and the address counts as unknown since the first failure after the last one.
    TBackOff xBackOff;
    bool fNoAddress = false;
    TDateTime xNoAddressSince = 0;
    // The running check: its services, the one being asked, and what its reply was.
    QStringList asEchoUrls;
    int iEchoIndex = 0;
    bool fEchoGotAddress = false;
    QString sEchoFailure; // why the reply was no address; empty: the client's own reason
    // The running check is the user's ("check now"): its failure leaves the back-off alone.
    // Not sProgress: a pending start-up check keeps the cause of the check before it.
    bool fManualCheck = false;

    // --- controls ---
    QTabWidget* pc = nullptr;
    QLineEdit* edStat = nullptr;
    QWidget* tshMain = nullptr;
    QWidget* tshLog = nullptr;
    QWidget* tshOptions = nullptr;
    QWidget* tshAbout = nullptr;
    QWidget* tshConnect = nullptr;
    // Main
    QLabel* Label5 = nullptr;
    QLineEdit* edIpAddress = nullptr;
    QLabel* lbRunLastT = nullptr;
    QLabel* lbRunLast = nullptr;
    QLabel* lbTActiveSince = nullptr;
    QLabel* lbIpActiveDate = nullptr;
    TClickLabel* imgOstrel = nullptr;
    TClickLabel* Label15 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Label4 = nullptr;
    TClickLabel* imgFennimore = nullptr;
    TClickLabel* imgTallwick = nullptr;
    QLabel* imgError = nullptr;
    QLabel* imgOk = nullptr;
    QPushButton* btnTestLog = nullptr;
    // History
    QListWidget* lbxLog = nullptr;
    THistoryDelegate* xLogDelegate = nullptr;
    // Check
    QCheckBox* cbxMinimize = nullptr;
    QLabel* lbCheck = nullptr;
    QPushButton* btnCheckNow = nullptr;
    QCheckBox* cbxCheckStartup = nullptr;
    QCheckBox* cbxCheckInterval = nullptr;
    TUpDown* udCheckIntervalHour = nullptr;
    TUpDown* udCheckIntervalMinutes = nullptr;
    QCheckBox* cbxCheckDaily = nullptr;
    TUpDown* udCheckDailyHour = nullptr;
    TUpDown* udCheckDailyMinutes = nullptr;
    QCheckBox* cbxCheckNetChange = nullptr;
    QCheckBox* cbxAutostart = nullptr; // ticked while the autostart entry exists
    QLabel* lbVersionT = nullptr;
    QLabel* lbVersion = nullptr;
    // Action
    QLabel* Label3 = nullptr;
    QLabel* Label11 = nullptr;
    QCheckBox* cbxIpNewMessage = nullptr;
    QCheckBox* cbxIpNewConfirm = nullptr;
    QCheckBox* cbxIpNewExec = nullptr;
    QLineEdit* edIpNewExec = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label12 = nullptr;
    TUpDown* udIpFixLimitDays = nullptr;
    QLabel* lbIpFixLimitDays = nullptr;
    TUpDown* udIpFixLimitHours = nullptr;
    QLabel* lbIpFixLimitHours = nullptr;
    TUpDown* udIpFixLimitMinutes = nullptr;
    QLabel* lbIpFixLimitMinutes = nullptr;
    QCheckBox* cbxIpFixLimitMessage = nullptr;
    QCheckBox* cbxIpFixLimitConfirm = nullptr;
    QCheckBox* cbxIpFixLimitExec = nullptr;
    QLineEdit* edIpFixLimitExec = nullptr;
    QLabel* Label20 = nullptr;
    QLabel* Label16 = nullptr;
    QLineEdit* edClickExec = nullptr;
    QLabel* Label17 = nullptr;
    // IP (hidden)
    QLabel* Label10 = nullptr;
    QLabel* Label1 = nullptr;
    TUpDown* udHopTimeout = nullptr;
    QLabel* Label9 = nullptr;
    TUpDown* udHopMax = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* edDummyTarget = nullptr;
    QCheckBox* cbxRouterSubnet = nullptr;
    QLabel* Label18 = nullptr;
    QLineEdit* edRouterSubnet = nullptr;
    // Components without a window
    QTimer* tmClock = nullptr;
    QTimer* tmInit = nullptr;
    QTimer* tmMini = nullptr;
    QTimer* tmBlink = nullptr;
    HttpCli* SslHttpCli = nullptr;

    // The IP popup (created hidden at start-up, lives as long as the window)
    TfmFlyIp* fmFlyIp() const { return xFlyIp.get(); }

    // --- start-up and window life ---
    void FormShow();
    void FormDestroy();
    bool FormCloseQuery();
    void tmInitTimer();
    void tmInitDueP(); // tmInit's event: tmInitTimer once the window is exposed
    static constexpr int kMaxInitWaits = 100; // tmInit periods waited for the exposure
    int iInitWaits = 0;
    void StartupP();
    void tmMiniTimer();
    void ClickAll();
    void tshMainMouseDown();
    void AppMinimizeP();
    void TrayShownChangedP(); // a tray host turned up or went away
    void LinksSetupP(); // which pictures are links, and to what
    void AppExceptionP(std::exception_ptr error);
    void ShowMainP();
    void edIpAddressDblClick();
    void UrlOpenP(const QString& url);
    void imgOstrelClick();
    void imgTallwickClick();
    void imgFennimoreClick();
    // The session manager asks whether the session may end: settings written, and from
    // then on a close is granted without the dialog.
    void QueryEndSessionP();
    // The session ends, or a termination signal came: settings written, window closed
    // without the dialog. The program ends even when the settings cannot be written.
    void EndSessionP();

    // --- settings ---
    void LoadSettingsP();
    void SaveSettingsP();

    // --- probe ---
    void CheckStartP();
    void btnCheckNowClick();
    void HttpCliDocData(const QByteArray& data);
    void HttpCliSessionClosed();
    void HttpCliSocksError(int code, const QString& message);
    void EchoAskP(); // asks the running check's current service
    // One attempt gave no address: status line, tooltip, tray picture, the list line at
    // the first failure in a row, and the back-off of automatic checks.
    void CheckFailedP(const QString& sService, const QString& sReason);

    // --- scheduler ---
    void tmClockTimer();
    // A route, an address or a link changed (cause "Check by network change"), or the
    // machine woke up ("Check after wake-up"): a check follows once things have settled.
    void NetChangeP(const QString& sCause);
    void NetWatchStartP();        // opens the watch of the kernel's routing messages
    void WakeUpWatchP();          // at every tick: has the machine been suspended?
    bool NetCheckStartP(TDateTime now); // starts the pending check when it is due
    void udCheckIntervalHourClick();
    void udCheckIntervalMinutesClick();
    void cbxAutostartClick(); // writes or removes the autostart entry

    // --- reactions ---
    void IpNewP(const QString& sAddress);
    void IpConstantP(const QString& sDuration);
    // What the user's line of an event finds in its environment (WANOLOG_EVENT, ...).
    QProcessEnvironment EventEnvironmentF(const QString& sEvent, const QString& sPrevious,
                                          const QString& sDuration) const;
    void btnTestLogClick();

    // --- history ---
    void LogAddP(const QString& sLine);
    void HistoryWriteP(THistoryData xHd);
    void HistoryLoadP();
    void lbxLogDblClick();
    void lbxLogClick();
    QStringList LogLinesF() const; // the list's lines, index 0 newest

    // --- tray ---
    void TNAStateP(TTNAState eState);
    void BlinkStartP();
    void tmBlinkTimer();
    void TipSetP(const QString& sText);
    void TNAMessageP(int lParam);

    // Seeds the test address source (tests).
    void SeedTestAddressP(unsigned seed) { xRandom.seed(seed); }
    IShellServices& Shell() const { return *xShell; }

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
    void FormCreate();
    void BuildControlsP();
    void BuildMainPageP();
    void BuildLogPageP();
    void BuildCheckPageP();
    void BuildActionPageP();
    void BuildConnectPageP();
    void ConnectHandlersP();
    void SetCursorWaitP(bool wait);
    // A page change made by the program is no touch of the user's.
    void SetPageP(QWidget* page);

    TMainEnv xEnv;
    IShellServices* xShell = nullptr;
    std::unique_ptr<IShellServices> xOwnShell;
    std::unique_ptr<TfmFlyIp> xFlyIp;
    std::mt19937 xRandom;
    bool fCursorWait = false;
    bool fDestroyed = false;
    bool fPageByProgram = false;
};

} // namespace wanolog
