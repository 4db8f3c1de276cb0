// The main window's life: creation, start-up, minimize to the tray, closing, errors.
#include "gui/MainWindow.h"

#include "gui/CloseDialog.h"
#include "gui/HistoryDelegate.h"
#include "platform/core/DataFolder.h"
#include "platform/desktop/DesktopNotifier.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/Resources.h"
#include "platform/desktop/TrayIcon.h"
#include "popup/IpPopup.h"
#include "util/AppEvents.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <initializer_list>

namespace wanolog {

namespace {

constexpr int kDesignHeight = 295; // the client height the pages were laid out for
constexpr int kVersionTop = 224;   // the version labels' top at that height

// The program's own documentation: installed beside it, or in the source tree of a build.
QString ReadmeF() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const char* rel : {"/../share/doc/wanolog/README.md", "/../README.md"}) {
        const QFileInfo fi(dir + QLatin1String(rel));
        if (fi.isFile())
            return fi.canonicalFilePath();
    }
    return {};
}

// A picture that leads nowhere must not look like a link.
void PlainPictureP(QWidget* w) {
    w->unsetCursor();
    w->setToolTip(QString());
}

} // namespace

MainWindow::MainWindow(const MainWindowEnv& env, QWidget* parent)
    : QWidget(parent), xEnv(env), xRandom(std::random_device{}()) {
    InitResourcesP();
    xDesktop = xEnv.xDesktop;
    if (!xDesktop) {
        xOwnDesktop = std::make_unique<SystemDesktopOpener>();
        xDesktop = xOwnDesktop.get();
    }
    BuildControlsP();

    tmInit = new QTimer(this);
    tmInit->setInterval(10);
    tmInit->setSingleShot(true);
    tmMini = new QTimer(this);
    tmMini->setObjectName(QStringLiteral("tmMini"));
    tmMini->setSingleShot(true);
    tmBlink = new QTimer(this);
    tmBlink->setObjectName(QStringLiteral("tmBlink"));
    tmBlink->setInterval(800);
    xTray = new TrayIcon(this);
    xTray->setObjectName(QStringLiteral("xTray"));
    BuildTrayMenuP();
    xNotifier =
        xEnv.xNotifyBus ? new DesktopNotifier(*xEnv.xNotifyBus, this) : new DesktopNotifier(this);
    xNotifier->setObjectName(QStringLiteral("xNotifier"));

    FormCreate();
    ConnectHandlersP();
    LinksSetupP();
    // The watch starts: the settings are read, the tick and the network watch run.
    engine->Start();
    PrefixRowP();
    edIpAddress->setText(engine->State().address);
    edIpv6Prefix->setText(engine->State().prefix6);
    edIpv6Prefix->setCursorPosition(0);
    // Centred once its height is known: the prefix row may have made it taller.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    sNotifyPrevAddress = engine->State().address;
    xNotifyPrevSince = DayCountOf(engine->State().changedLast);
    sNotifyPrevPrefix = engine->State().prefix6;
    xNotifyPrevPrefixSince = DayCountOf(engine->State().prefix6ChangedLast);
    tmInit->start();
}

MainWindow::~MainWindow() {
    if (!fDestroyed)
        RunGuarded([this] { FormDestroy(); });
    SetAppExceptionHandler({});
    SetFileVersionSource({});
}

void MainWindow::FormCreate() {
    // The first page active, the "IP" page hidden
    SetPageP(mainPage);
    pc->setTabVisible(pc->indexOf(routeProbePage), false);
    routeProbePage->hide();
    // The tray icon's pictures; the icon itself waits until the window is on the screen
    xIconOk = QIcon(imgOk->pixmap());
    xIconError = QIcon(imgError->pixmap());
    // The application's exception event
    SetAppExceptionHandler([this](std::exception_ptr e) { AppExceptionP(e); });
    // Data folder and history file; a folder that cannot be made is not reported here
    QString exeBase = QFileInfo(xEnv.sExeFileName).completeBaseName();
    if (exeBase.isEmpty())
        exeBase = QStringLiteral("wanolog");
    sDataFolder = DataFolder(xEnv.sDocumentsFolder, xEnv.sExeFileName);
    QDir().mkpath(sDataFolder);
    sFnHistory = sDataFolder + QStringLiteral("history.log");
    lbIpActiveDate->setText(QStringLiteral("-"));
    lbRunLast->setText(QStringLiteral("-"));
    // The watch, whose settings file is named after the program
    xRunner = std::make_unique<DesktopLineRunner>(xDesktop);
    WatchEngine::Env watchEnv;
    watchEnv.dataFolder = sDataFolder;
    watchEnv.settingsName = exeBase + QStringLiteral(".ini");
    watchEnv.runner = xRunner.get();
    watchEnv.clock = xEnv.xClock;
    engine = new WatchEngine(watchEnv, this);
    sFnSettings = engine->SettingsFileName();
    SetTrayTip(QApplication::applicationDisplayName());
    // The IP popup, hidden
    ipPopupWindow = std::make_unique<IpPopup>();
    ipPopupWindow->OnTrayOk = [this] { SetTrayLook(TrayLook::Normal); };
    ipPopupWindow->KindNames = [this] { return engine->Options().KindNames(); };
    // The version numbers come through the desktop opener
    SetFileVersionSource([desktop = xDesktop](const QString& name, FileVersion& out) {
        return desktop->ReadFileVersion(name, out);
    });
    // The history list's column caps, measured once
    aiColWidth = HistoryColWidthsF(QFontMetrics(lbxHistory->font()));
}

void MainWindow::ConnectHandlersP() {
    ConnectEngineP();
    connect(tmInit, &QTimer::timeout, this, Guarded([this] { tmInitDueP(); }));
    connect(tmMini, &QTimer::timeout, this, Guarded([this] { tmMiniTimer(); }));
    connect(tmBlink, &QTimer::timeout, this, Guarded([this] { tmBlinkTimer(); }));
    connect(pc, &QTabWidget::currentChanged, this, Guarded([this](int) {
                if (!fPageByProgram)
                    ClickAll();
            }));
    connect(btnTestLog, &QPushButton::clicked, this, Guarded([this](bool) { btnTestLogClick(); }));
    imgOstrel->OnClick = [this] { imgOstrelClick(); };
    makerLink->OnClick = [this] { imgOstrelClick(); };
    xHistoryDelegate->OnError = [this](const QString& message) { edStat->setText(message); };
    xHistoryDelegate->KindNames = [this] { return engine->Options().KindNames(); };
    xTray->OnClicked = [this](TrayClick click) { RunGuarded([&] { OnTrayClicked(click); }); };
    xTray->OnShownChanged = [this](bool) { RunGuarded([this] { TrayShownChangedP(); }); };
    xNotifier->OnFailed = [this](const QString& reason) {
        RunGuarded([&] { NotifyFailedP(reason); });
    };
    xNotifier->OnOpenHistory = [this] { RunGuarded([this] { lbxHistoryDblClick(); }); };
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RunGuarded([this] { FormShow(); });
}

void MainWindow::FormShow() {
    SetTrayLook(TrayLook::Normal);
}

void MainWindow::tmInitDueP() {
    // The start-up work waits until the window is on the screen (a check started while it
    // is still being mapped competes with it and makes the start-up slower), but never
    // longer than about a second: a window that is never exposed still gets its start-up.
    const QWindow* window = windowHandle();
    const bool fExposed = isVisible() && window && window->isExposed();
    if (!fExposed && iInitWaits < kMaxInitWaits) {
        ++iInitWaits;
        tmInit->start();
        return;
    }
    tmInitTimer();
}

void MainWindow::tmInitTimer() {
    tmInit->stop();
    AfterShownP();
    StartupP();
}

void MainWindow::AfterShownP() {
    // The tray icon takes the picture and the tooltip the window has come to by now.
    if (!xTray->Registered() && !fDestroyed)
        xTray->Show(fTrayOk ? xIconOk : xIconError, xTray->Tip());
    BuildOptionPagesP();
}

void MainWindow::StartupP() {
    // A history that cannot be read ends the start-up work where it is told: no start-up
    // check, no minimize; the timed checks still run from the next tick on.
    try {
        HistoryLoadP();
    } catch (...) {
        engine->BeginChecks(false);
        throw;
    }
    engine->BeginChecks();
    if (engine->Options().minimizeAfterFirstCheck && !fMinimizedOnce) {
        tmMini->setInterval(15000);
        tmMini->start();
    }
}

void MainWindow::tmMiniTimer() {
    tmMini->stop();
    AppMinimizeP(); // minimized means hidden in the tray
}

void MainWindow::ClickAll() {
    tmMini->stop();
}

void MainWindow::tshMainMouseDown() {
    ClickAll();
}

void MainWindow::AppMinimizeP() {
    fMinimizedOnce = true;
    tmMini->stop();
    // Minimized means in the tray: no taskbar entry is left. Without an icon on the screen
    // (no tray host yet) the window stays minimized in the taskbar: hidden, nothing could
    // bring it back.
    if (xTray->Shown())
        hide();
    else if (!isMinimized() || !isVisible())
        showMinimized();
    SetTrayLook(TrayLook::Normal);
}

void MainWindow::TrayShownChangedP() {
    if (xTray->Shown()) {
        // A tray host turned up: a window that was minimized meanwhile moves into the tray.
        if (isVisible() && isMinimized())
            hide();
    } else if (fMinimizedOnce && !isVisible() && !fDestroyed) {
        // The tray went away with the window in it: back on the screen and in the taskbar.
        show();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        isVisible())
        RunGuarded([this] { AppMinimizeP(); });
}

void MainWindow::AppExceptionP(std::exception_ptr error) {
    const QString message = ErrorMessage(error);
    SetCursorWaitP(false);
    if (isVisible() && !isMinimized()) {
        // One box at a time, and one that runs no event loop of its own: the program goes
        // on (the start-up check, the tick) while it is open, and an error that repeats
        // meanwhile only reaches the list and the tray picture instead of piling up boxes.
        if (!xErrorBox) {
            auto* box =
                new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                message, QMessageBox::Ok, this);
            box->setTextFormat(Qt::PlainText); // the message may quote outside text
            box->setAttribute(Qt::WA_DeleteOnClose);
            xErrorBox = box;
            box->open();
        }
    } else {
        SetPageP(historyPage);
    }
    HistoryPrependP(QStringLiteral("Error: ") + message);
    tmBlink->stop();
    SetTrayLook(TrayLook::Error);
}

void MainWindow::ShowMainP() {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::edIpAddressDblClick() {
    xDesktop->SetClipboardText(edIpAddress->text());
}

void MainWindow::edIpv6PrefixDblClick() {
    // No prefix yet: the clipboard keeps what it has.
    if (!edIpv6Prefix->text().isEmpty())
        xDesktop->SetClipboardText(edIpv6Prefix->text());
}

void MainWindow::PrefixRowP() {
    const bool fShown = engine->Options().watchIpv6;
    prefixCaption->setVisible(fShown);
    edIpv6Prefix->setVisible(fShown);
    lbIpv6PrefixDate->setVisible(fShown);
    const int iShift = fShown ? kPrefixRowHeight : 0;
    if (iShift == iPrefixShift)
        return;
    // What lies under the address block moves below the row.
    for (QWidget* w :
         std::initializer_list<QWidget*>{imgOstrel, makerLink, creatorCaption, supportCaption,
                                         imgFennimore, imgTallwick, btnTestLog})
        w->move(w->x(), w->y() + iShift - iPrefixShift);
    iPrefixShift = iShift;
    // The page is full at the design height: the window grows by the row, and gives it back
    // when it still has just the height the row made.
    const int iHeight = kDesignHeight + iShift;
    setMinimumHeight(iHeight);
    if (height() < iHeight)
        resize(width(), iHeight);
    else if (!fShown && height() == kDesignHeight + kPrefixRowHeight)
        resize(width(), kDesignHeight);
}

void MainWindow::UrlOpenP(const QString& url) {
    xDesktop->Open(url, ShowMode::Maximized);
}

void MainWindow::LinksSetupP() {
    // The maker's logo and line open the program's documentation where it is found; the
    // two product pictures have no page to open and are plain pictures.
    sReadme = ReadmeF();
    PlainPictureP(imgTallwick);
    PlainPictureP(imgFennimore);
    if (sReadme.isEmpty()) {
        PlainPictureP(imgOstrel);
        PlainPictureP(makerLink);
    }
}

void MainWindow::imgOstrelClick() {
    if (!sReadme.isEmpty())
        UrlOpenP(sReadme);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (lbxHistory && watched == lbxHistory->viewport() &&
        event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        RunGuarded([this] { lbxHistoryDblClick(); });
    if (watched == edIpAddress && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded([this] { edIpAddressDblClick(); });
        return true;
    }
    if (watched == edIpv6Prefix && event->type() == QEvent::MouseButtonDblClick) {
        RunGuarded([this] { edIpv6PrefixDblClick(); });
        return true;
    }
    // A press on the page itself: presses that controls pass on to their page do not count.
    if (watched == mainPage && event->type() == QEvent::MouseButtonPress &&
        !mainPage->childAt(static_cast<QMouseEvent*>(event)->position().toPoint()))
        RunGuarded([this] { tshMainMouseDown(); });
    if (watched == checkPage && event->type() == QEvent::Resize) {
        // Anchored to the bottom-left: they move with the window's height.
        const int y = kVersionTop + qMax(0, height() - kDesignHeight);
        lbVersionT->move(lbVersionT->x(), y);
        lbVersion->move(lbVersion->x(), y);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // A click on the form itself; presses that controls pass on to the form do not count.
    if (!childAt(event->position().toPoint()))
        RunGuarded([this] { ClickAll(); });
}

bool MainWindow::FormCloseQuery() {
    tmMini->stop();
    if (fWmQuit)
        return true;
    if (CloseDialog::f_CanCloseF())
        return true;
    AppMinimizeP();
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    RunGuarded([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    // A granted close ends the message loop; the tray icon alone never keeps it going.
    emit Closed();
}

void MainWindow::QueryEndSessionP() {
    SaveSettingsP();
    fWmQuit = true;
}

void MainWindow::EndSessionP() {
    // Hidden first: an error of the save then goes to the list, not to a modal box that
    // would hold the program past the request to end.
    hide();
    try {
        SaveSettingsP();
    } catch (...) {
        // Reported, but a termination request is never refused.
        HandleAppException(std::current_exception());
    }
    fWmQuit = true;
    close();
}

void MainWindow::FormDestroy() {
    fDestroyed = true;
    xTray->Remove();
    SaveSettingsP();
}

void MainWindow::SetPageP(QWidget* page) {
    fPageByProgram = true;
    pc->setCurrentWidget(page);
    fPageByProgram = false;
}

void MainWindow::SetCursorWaitP(bool wait) {
    // Keep the override cursor stack balanced: one push per wait.
    if (wait && !fCursorWait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        fCursorWait = true;
    } else if (!wait && fCursorWait) {
        QApplication::restoreOverrideCursor();
        fCursorWait = false;
    }
}

} // namespace wanolog
