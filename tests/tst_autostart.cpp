// Starting with the desktop: where the entry goes, how the program's path is written into
// Exec=, and the Check page's box: ticked while the entry exists, writing and removing it,
// and reporting what it could not do.

#include "gui/MainWindow.h"
#include "platform/core/Autostart.h"
#include "support/EnvGuard.h"
#include "support/MainFixture.h"
#include "util/Errors.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace wanolog;
using wanolog::test::EnvGuard;
using wanolog::test::Find;
using wanolog::test::MainFixture;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstAutostart : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void entryPlace_data();
    void entryPlace();
    void execArgument_data();
    void execArgument();
    void entryValidates_data();
    void entryValidates();
    void boxFollowsTheEntry();
    void tickWritesUntickRemoves();
    void tickOverAnOldEntry();
    void writeErrorIsReported();
    void removeErrorIsReported();

private:
    std::unique_ptr<QTemporaryDir> xConfig;
    std::unique_ptr<EnvGuard> xConfigEnv;
    QString EntryPath() const {
        return xConfig->path() + QStringLiteral("/autostart/wanolog.desktop");
    }
};

void TstAutostart::init() {
    // Every test writes below a configuration folder of its own, never the user's.
    xConfig = std::make_unique<QTemporaryDir>();
    QVERIFY(xConfig->isValid());
    const QByteArray path = xConfig->path().toUtf8();
    xConfigEnv = std::make_unique<EnvGuard>("XDG_CONFIG_HOME", path);
}

void TstAutostart::cleanup() {
    xConfigEnv.reset();
    xConfig.reset();
}

void TstAutostart::entryPlace_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected"); // "~" stands for the home folder
    QTest::newRow("XDG_CONFIG_HOME")
        << true << QByteArray("/srv/cfg") << "/srv/cfg/autostart/wanolog.desktop";
    QTest::newRow("trailing slash")
        << true << QByteArray("/srv/cfg/") << "/srv/cfg/autostart/wanolog.desktop";
    QTest::newRow("unset") << false << QByteArray() << "~/.config/autostart/wanolog.desktop";
    QTest::newRow("empty") << true << QByteArray() << "~/.config/autostart/wanolog.desktop";
    QTest::newRow("relative: ignored")
        << true << QByteArray("cfg") << "~/.config/autostart/wanolog.desktop";
}

void TstAutostart::entryPlace() {
    QFETCH(bool, set);
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray homePath = home.path().toUtf8();
    EnvGuard homeEnv("HOME", homePath);
    EnvGuard configEnv("XDG_CONFIG_HOME", set ? std::optional(config) : std::nullopt);
    expected.replace(QLatin1Char('~'), home.path());
    QCOMPARE(AutostartFile(), expected);
}

void TstAutostart::execArgument_data() {
    // The value as it stands in the file, by the Desktop Entry rules: reserved characters
    // quote the argument, ", `, $ and \ are escaped inside quotes, % is doubled, and then
    // every backslash is doubled again by the string rules of the value.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "/usr/bin/wanolog"
                           << "/usr/bin/wanolog";
    QTest::newRow("dots, dashes, unicode") << "/opt/wan-0.9_ü/wanolog"
                                           << "/opt/wan-0.9_ü/wanolog";
    QTest::newRow("blank") << "/home/a b/wanolog"
                           << "\"/home/a b/wanolog\"";
    QTest::newRow("tilde and hash") << "/x/~#1/wanolog"
                                    << "\"/x/~#1/wanolog\"";
    QTest::newRow("single quote, parentheses") << "/x/it's (old)/w"
                                               << "\"/x/it's (old)/w\"";
    QTest::newRow("dollar") << "/x/$HOME/w"
                            << "\"/x/\\\\$HOME/w\"";
    QTest::newRow("backslash") << "/x\\y/w"
                               << "\"/x\\\\\\\\y/w\"";
    QTest::newRow("double quote") << "/x\"y/w"
                                  << "\"/x\\\\\"y/w\"";
    QTest::newRow("backtick") << "/x`y/w"
                              << "\"/x\\\\`y/w\"";
    QTest::newRow("percent, unquoted") << "/x/100%/w"
                                       << "/x/100%%/w";
    QTest::newRow("percent, quoted") << "/x/100 %/w"
                                     << "\"/x/100 %%/w\"";
    QTest::newRow("tab and newline") << "/x\ty\nz"
                                     << "\"/x\\ty\\nz\"";
}

void TstAutostart::execArgument() {
    QFETCH(QString, path);
    QFETCH(QString, value);
    QCOMPARE(DesktopExecArg(path), value);
    QVERIFY(AutostartEntry(path).split('\n').contains("Exec=" + value.toUtf8()));
}

void TstAutostart::entryValidates_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/usr/bin/wanolog";
    QTest::newRow("reserved characters") << "/x/a b$`\"\\'~#();&|<>*?/100%/w";
}

void TstAutostart::entryValidates() {
    QFETCH(QString, path);
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (scripts/deps.sh test installs it)");
    EnableAutostart(path);
    QProcess p;
    p.start(validator, {EntryPath()});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0 && said.isEmpty(), said.constData());
}

void TstAutostart::boxFollowsTheEntry() {
    {
        MainFixture fx;
        QVERIFY(!Find<QCheckBox>(fx.fm, "cbxAutostart")->isChecked());
        QCOMPARE(Find<QCheckBox>(fx.fm, "cbxAutostart")->text(),
                 QStringLiteral("Start with the desktop"));
        QCOMPARE(Find<QCheckBox>(fx.fm, "cbxAutostart")->parentWidget(),
                 Find<QWidget>(fx.fm, "checkPage"));
    }
    // An entry made elsewhere (by an earlier run, say) ticks the box at the next start ...
    QVERIFY(QDir().mkpath(QFileInfo(EntryPath()).absolutePath()));
    QFile f(EntryPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nType=Application\nName=Wanolog\nExec=/somewhere/wanolog\n");
    f.close();
    {
        MainFixture fx;
        QVERIFY(Find<QCheckBox>(fx.fm, "cbxAutostart")->isChecked());
    }
    // ... and one removed by hand leaves it unticked; the window never wrote one itself.
    QVERIFY(QFile::remove(EntryPath()));
    MainFixture fx;
    QVERIFY(!Find<QCheckBox>(fx.fm, "cbxAutostart")->isChecked());
    fx.Destroy();
    QVERIFY(!QFileInfo::exists(EntryPath()));
}

void TstAutostart::tickWritesUntickRemoves() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    const QStringList before = fm->HistoryLinesF();
    Find<QCheckBox>(fm, "cbxAutostart")->click();
    QVERIFY(Find<QCheckBox>(fm, "cbxAutostart")->isChecked());
    const QByteArray entry = ReadAll(EntryPath());
    QCOMPARE(entry, AutostartEntry(QCoreApplication::applicationFilePath()));
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QVERIFY(entry.split('\n').contains("Exec=" + QCoreApplication::applicationFilePath().toUtf8()));
    QVERIFY(entry.split('\n').contains("Type=Application"));
    // No temporary file is left beside the entry.
    QCOMPARE(QDir(QFileInfo(EntryPath()).absolutePath())
                 .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("wanolog.desktop")});

    Find<QCheckBox>(fm, "cbxAutostart")->click();
    QVERIFY(!Find<QCheckBox>(fm, "cbxAutostart")->isChecked());
    QVERIFY(!QFileInfo::exists(EntryPath()));
    QCOMPARE(fm->HistoryLinesF(), before); // no error on the way
    // Not a setting: the settings file knows nothing of it.
    fx.Destroy();
    QVERIFY(!fx.ReadFile(fx.IniPath()).toLower().contains("autostart"));
}

void TstAutostart::tickOverAnOldEntry() {
    // An entry of an older place of the program is replaced whole, not appended to.
    QVERIFY(QDir().mkpath(QFileInfo(EntryPath()).absolutePath()));
    QFile f(EntryPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4000, 'x'));
    f.close();
    EnableAutostart(QStringLiteral("/new/place/wanolog"));
    QCOMPARE(ReadAll(EntryPath()), AutostartEntry(QStringLiteral("/new/place/wanolog")));
}

void TstAutostart::writeErrorIsReported() {
    // A file where the autostart folder should be: the entry cannot be written. (Tests may
    // run as root, for whom file modes mean nothing.)
    QFile blocker(xConfig->path() + QStringLiteral("/autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    Find<QCheckBox>(fm, "cbxAutostart")->click();
    QVERIFY(!Find<QCheckBox>(fm, "cbxAutostart")->isChecked()); // shows what is on disk
    QCOMPARE(fm->HistoryLinesF().value(0),
             QStringLiteral("Error: Unable to write to ") + QDir::toNativeSeparators(EntryPath()));
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->Native()->icon().cacheKey(),
             fm->TrayPicture(false).cacheKey());
    // A relative program path is refused the same way: desktops would not find it.
    QVERIFY(QFile::remove(blocker.fileName()));
    QVERIFY_THROWS_EXCEPTION(EFileError, EnableAutostart(QStringLiteral("wanolog")));
    QVERIFY(!QFileInfo::exists(EntryPath()));
}

void TstAutostart::removeErrorIsReported() {
    // A folder that is not empty in the entry's place exists, so the box is ticked, and it
    // cannot be removed as an entry can.
    QVERIFY(QDir().mkpath(EntryPath() + QStringLiteral("/inside")));
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    QVERIFY(Find<QCheckBox>(fm, "cbxAutostart")->isChecked());
    Find<QCheckBox>(fm, "cbxAutostart")->click();
    QVERIFY(Find<QCheckBox>(fm, "cbxAutostart")->isChecked());
    QCOMPARE(fm->HistoryLinesF().value(0),
             QStringLiteral("Error: Unable to remove ") + QDir::toNativeSeparators(EntryPath()));
}

QTEST_MAIN(TstAutostart)
#include "tst_autostart.moc"
