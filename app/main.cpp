// Program entry: title, look, the main window, the message loop.
#include "app/CommandLine.h"
#include "app/TWanologApp.h"
#include "engine/StatusReport.h"
#include "gui/CloseDialog.h"
#include "gui/MainWindow.h"
#include "platform/core/DataFolder.h"
#include "platform/core/SingleInstance.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/FontPreload.h"
#include "platform/desktop/PlatformChoice.h"
#include "platform/desktop/Resources.h"
#include "platform/desktop/SessionManager.h"
#include "util/AppEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonDocument>
#include <QPalette>

#include <cstring>
#include <optional>

using namespace wanolog;

namespace {

// The look: emerald accents on light slate; slate text from the palette, the rest from
// the sheet. A sheet that cannot be read leaves the default look, and start-up goes on.
void ApplyLookP(QApplication& app) {
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, QColor(0x1e, 0x29, 0x3b));
        palette.setColor(QPalette::Inactive, role, QColor(0x1e, 0x29, 0x3b));
        palette.setColor(QPalette::Disabled, role, QColor(0x94, 0xa3, 0xb8));
    }
    QApplication::setPalette(palette);
    QFile sheet(QStringLiteral(":/style.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        qWarning("wanolog: the style sheet could not be loaded");
}

} // namespace

int main(int argc, char* argv[]) {
    // Before the application object: it needs a display, and these need none.
    const char* programName = argc > 0 && argv[0][0] ? argv[0] : "wanolog";
    if (const char* slash = std::strrchr(programName, '/'); slash && slash[1])
        programName = slash + 1;
    if (const int status = CommandLineExitF(ParseCommandLineF(argc, argv), programName);
        status >= 0)
        return status;
    // One program per data folder: a later start shows the running one's window and ends,
    // before it would open the display.
    SingleInstance instance(DataFolder(DocumentsFolder(), ExeFileName()));
    if (const int status = instance.SecondStartExit(5000); status >= 0)
        return status;

    // No display (a server reached over ssh): say what watches without one, never abort.
    if (!DisplayNamedF(argc, argv)) {
        SayNoDisplayP(programName);
        return 1;
    }

    // Fontconfig loads meanwhile (FontPreload); only after a second start is turned away.
    FontPreload fonts;
    const bool fX11ByUs = ChoosePlatformP(argc, argv);
    std::optional<NoDisplayGuard> noDisplay(std::in_place, programName);
    TWanologApp app(argc, argv);
    noDisplay.reset();
    PlatformChosenP(fX11ByUs);
    InitResourcesP();
    QApplication::setApplicationName(QStringLiteral("wanolog"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
    QApplication::setWindowIcon(QIcon(LoadPngF(QStringLiteral(":/wanolog.png"))));
    // The window going to the tray is no reason to end; only a granted close is.
    QApplication::setQuitOnLastWindowClosed(false);

    ApplyLookP(app);

    fonts.Wait(); // the window's first controls load the font database
    SystemDesktopOpener desktop;
    MainWindowEnv env;
    env.sDocumentsFolder = desktop.UserDocumentsFolder();
    env.sExeFileName = QFileInfo(QApplication::applicationFilePath()).fileName();
    env.xDesktop = &desktop;

    int rc = 0;
    {
        // Watching before the window exists and until it is gone: a signal during start-up
        // waits for the event loop, and one during the last save cannot cut it short.
        SessionManager session;
        MainWindow fmMain(env);
        QObject::connect(&instance, &SingleInstance::ShowRequested, &fmMain,
                         [&fmMain] { RunGuarded([&] { fmMain.ShowMainP(); }); });
        // wanologd --status asks whoever watches the folder.
        instance.StatusLine = [&fmMain] {
            return QJsonDocument(
                       LiveStatus(*fmMain.engine, QDir::cleanPath(fmMain.sDataFolder)).ToJson())
                .toJson(QJsonDocument::Compact);
        };
        instance.Listen();
        QObject::connect(&session, &SessionManager::QueryEnd, &fmMain,
                         [&fmMain] { RunGuarded([&] { fmMain.QueryEndSessionP(); }); });
        QObject::connect(&session, &SessionManager::End, &fmMain, [&fmMain](int) {
            RunGuarded([&] { fmMain.EndSessionP(); });
            // The close may not get through while a dialog's own loop runs (the close
            // dialog open): leave every loop; the window's destruction saves once more.
            QCoreApplication::exit(0);
        });
        QObject::connect(&fmMain, &MainWindow::Closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        fmMain.show();
        rc = app.exec();
        fmMain.hide();
    }
    CloseDialog::DestroyInstanceP();
    return rc;
}
