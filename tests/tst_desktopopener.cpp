// The desktop opener. Documents go to a URL handler of the test's own, so no
// desktop opener starts.

#include "Version.h"
#include "platform/core/ProgramStarter.h"
#include "platform/desktop/DesktopOpener.h"
#include "support/EnvGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace wanolog;
using wanolog::test::EnvGuard;

namespace {

// A script that writes its argument count to `marker`, so a run shows and a split
// (which would pass arguments) shows too.
void WriteMarkerScript(const QString& path, const QString& marker) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QString quoted = marker;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    f.write("#!/bin/sh\nprintf '%s' \"$#\" > '" + quoted.toUtf8() + "'\n");
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A file with the given bytes and permissions.
void WriteFileP(const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QVERIFY(f.setPermissions(perms));
}

QString ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList AllFiles(const QString& dir) {
    QStringList r;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        r << it.next();
    r.sort();
    return r;
}

// Records the URLs handed to it as a desktop URL handler.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

constexpr int kStartTimeoutMs = 5000;
// How long a target that must start nothing is given to show it did.
constexpr int kQuietMs = 300;

} // namespace

class TestDesktopOpener : public QObject {
    Q_OBJECT

    QTemporaryDir xTmp;

private slots:
    void startsExecutableWithBlanks();
    void startsExecutableByFileUrl_data();
    void startsExecutableByFileUrl();
    void startsProgramOnPath();
    void startsInOwnFolderWithExtraEnvironment();
    void isProgram_data();
    void isProgram();
    void executableDocumentGoesToOpener();
    void startsNothing_data();
    void startsNothing();
    void documentsFolder_data();
    void documentsFolder();
    void clipboardText_data();
    void clipboardText();
    void fileVersion();
};

void TestDesktopOpener::startsExecutableWithBlanks() {
    QVERIFY(xTmp.isValid());
    const QString dir = xTmp.filePath(QStringLiteral("my dir"));
    QVERIFY(QDir().mkpath(dir));
    const QString script = dir + QStringLiteral("/run me.sh");
    const QString marker = xTmp.filePath(QStringLiteral("blanks.marker"));
    WriteMarkerScript(script, marker);

    SystemDesktopOpener desktop;
    QCOMPARE(desktop.Open(script, ShowMode::Normal), OpenResult::Started);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(marker) == QLatin1String("0"), kStartTimeoutMs);

    QVERIFY(QFile::remove(marker));
    QCOMPARE(desktop.Open(script, ShowMode::Maximized), OpenResult::Started);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(marker) == QLatin1String("0"), kStartTimeoutMs);
}

void TestDesktopOpener::startsExecutableByFileUrl_data() {
    QTest::addColumn<bool>("encoded");
    QTest::newRow("encoded") << true;
    QTest::newRow("blanks as typed") << false;
}

void TestDesktopOpener::startsExecutableByFileUrl() {
    QFETCH(bool, encoded);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("url dir"));
    QVERIFY(QDir().mkpath(dir));
    const QString script = dir + QStringLiteral("/run me.sh");
    const QString marker = tmp.filePath(QStringLiteral("url.marker"));
    WriteMarkerScript(script, marker);
    const QString target = encoded ? QUrl::fromLocalFile(script).toString(QUrl::FullyEncoded)
                                   : QStringLiteral("file://") + script;

    SystemDesktopOpener desktop;
    QCOMPARE(desktop.Open(target, ShowMode::Normal), OpenResult::Started);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(marker) == QLatin1String("0"), kStartTimeoutMs);
}

void TestDesktopOpener::startsProgramOnPath() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    const QString marker = tmp.filePath(QStringLiteral("path.marker"));
    WriteMarkerScript(bin + QStringLiteral("/wanolog-test-prog"), marker);
    const EnvGuard path("PATH", bin.toLocal8Bit() + ':' + qgetenv("PATH"));

    SystemDesktopOpener desktop;
    // A bare name with more after a blank is one name, and no program has it.
    QCOMPARE(desktop.Open(QStringLiteral("wanolog-test-prog --now"), ShowMode::Normal),
             OpenResult::Nothing);
    QTest::qWait(kQuietMs);
    QVERIFY(!QFile::exists(marker));

    QCOMPARE(desktop.Open(QStringLiteral("wanolog-test-prog"), ShowMode::Normal),
             OpenResult::Started);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(marker) == QLatin1String("0"), kStartTimeoutMs);
}

void TestDesktopOpener::startsInOwnFolderWithExtraEnvironment() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString scriptDir = tmp.filePath(QStringLiteral("scripts"));
    const QString ownDir = tmp.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(scriptDir) && QDir().mkpath(ownDir));
    const QString marker = tmp.filePath(QStringLiteral("env.marker"));
    const QString script = scriptDir + QStringLiteral("/line.sh");
    WriteFileP(script,
               "#!/bin/sh\nprintf '%s|%s|%s' \"$(pwd)\" \"$WANOLOG_TEST_EXTRA\" "
               "\"$WANOLOG_TEST_OWN\" > '" +
                   marker.toUtf8() + "'\n",
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const EnvGuard own("WANOLOG_TEST_OWN", "kept");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(ownDir));

    SystemDesktopOpener desktop;
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("WANOLOG_TEST_EXTRA"), QStringLiteral("a b;c"));
    const OpenResult r = desktop.OpenWithEnvironment(script, ShowMode::Normal, extra);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(r, OpenResult::Started);
    // Our folder, not the script's; the extra variable on top of our own environment.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(marker), ownDir + QStringLiteral("|a b;c|kept"),
                              kStartTimeoutMs);

    // Without extra variables the program sees ours alone.
    QVERIFY(QFile::remove(marker));
    QVERIFY(QDir::setCurrent(ownDir));
    const OpenResult r2 = desktop.Open(script, ShowMode::Normal);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(r2, OpenResult::Started);
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(marker), ownDir + QStringLiteral("||kept"), kStartTimeoutMs);
}

void TestDesktopOpener::isProgram_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<bool>("program");
    const QByteArray elf("\x7f"
                         "ELF\x02\x01\x01",
                         7);
    QTest::newRow("ELF binary") << elf << true << true << true;
    QTest::newRow("script") << QByteArray("#!/bin/sh\ntrue\n") << true << true << true;
    QTest::newRow("script, no executable bit")
        << QByteArray("#!/bin/sh\n") << false << true << false;
    QTest::newRow("document with the executable bit (FAT, NTFS)")
        << QByteArray("20260101120000;New;203.0.113.7;Startup check\r\n") << true << true << false;
    QTest::newRow("desktop text without #!") << QByteArray("echo hi\n") << true << true << false;
    QTest::newRow("empty executable file") << QByteArray() << true << true << false;
    QTest::newRow("ELF cut short") << QByteArray("\x7f"
                                                 "EL",
                                                 3)
                                   << true << true << false;
    QTest::newRow("executable, not readable") << QByteArray("#!/bin/sh\n") << true << false << true;
}

void TestDesktopOpener::isProgram() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, executable);
    QFETCH(bool, readable);
    QFETCH(bool, program);
    if (!readable && ::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("file"));
    QFile::Permissions perms = QFile::WriteOwner;
    if (readable)
        perms |= QFile::ReadOwner;
    if (executable)
        perms |= QFile::ExeOwner;
    WriteFileP(path, bytes, perms);
    QCOMPARE(IsProgram(path), program);
    QVERIFY(!IsProgram(tmp.path())); // a folder is no program
}

void TestDesktopOpener::executableDocumentGoesToOpener() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Stands in for the desktop's handler of files.
    UrlRecorder opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    const QString ran = tmp.filePath(QStringLiteral("ran.marker"));
    // A log on a FAT stick: executable bit set, desktop words inside, no "#!".
    const QString doc = tmp.filePath(QStringLiteral("history.log"));
    WriteFileP(doc, "touch '" + ran.toUtf8() + "'\r\n",
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SystemDesktopOpener desktop;
    const OpenResult r = desktop.Open(doc, ShowMode::Maximized);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(r, OpenResult::Opened);
    QCOMPARE(opener.urls, QList<QUrl>{QUrl::fromLocalFile(doc)});
    QTest::qWait(kQuietMs);
    QVERIFY(!QFile::exists(ran));
}

void TestDesktopOpener::startsNothing_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("empty") << "";
    QTest::newRow("no such file") << "/no/such/file";
    QTest::newRow("plain words") << "not a thing";
    QTest::newRow("first word of a path") << "<tmp>/run me.sh";
    QTest::newRow("desktop metacharacters") << "<tmp>/x; touch <tmp>/pwned";
    QTest::newRow("desktop substitution") << "<tmp>/x $(touch <tmp>/pwned)";
    QTest::newRow("file URL naming nothing") << "file:///no/such/file";
    QTest::newRow("file URL of a path's first word") << "file://<tmp>/run%20me.sh";
    QTest::newRow("file URL on another host") << "file://otherhost<tmp>/x";
}

void TestDesktopOpener::startsNothing() {
    QFETCH(QString, target);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Executables named by the first word of each target, should anything split it.
    WriteMarkerScript(tmp.filePath(QStringLiteral("run")),
                      tmp.filePath(QStringLiteral("run.marker")));
    WriteMarkerScript(tmp.filePath(QStringLiteral("x")), tmp.filePath(QStringLiteral("x.marker")));
    target.replace(QLatin1String("<tmp>"), tmp.path());
    const QStringList before = AllFiles(tmp.path());

    SystemDesktopOpener desktop;
    QCOMPARE(desktop.Open(target, ShowMode::Normal), OpenResult::Nothing);
    QTest::qWait(kQuietMs);
    QCOMPARE(AllFiles(tmp.path()), before);
}

void TestDesktopOpener::documentsFolder_data() {
    QTest::addColumn<QByteArray>("userDirs"); // empty: no user-dirs.dirs
    QTest::addColumn<QString>("expected");    // below the home folder
    QTest::newRow("default") << QByteArray() << "/Documents";
    QTest::newRow("configured with a trailing separator")
        << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/My Docs/\"\n") << "/My Docs";
    QTest::newRow("configured") << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n")
                                << "/Dokumente";
}

void TestDesktopOpener::documentsFolder() {
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString home = tmp.filePath(QStringLiteral("home"));
    const QString config = tmp.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(config));
    if (!userDirs.isEmpty()) {
        QFile f(config + QStringLiteral("/user-dirs.dirs"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(userDirs);
    }
    const EnvGuard h("HOME", home.toLocal8Bit());
    const EnvGuard c("XDG_CONFIG_HOME", config.toLocal8Bit());

    const QString folder = SystemDesktopOpener().UserDocumentsFolder();
    QCOMPARE(folder, home + expected);
    QVERIFY(!folder.endsWith(QLatin1Char('/')));
}

void TestDesktopOpener::clipboardText_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("address") << "203.0.113.7";
    QTest::newRow("lines and blanks") << QString::fromUtf8(" two\nlines ü ");
    QTest::newRow("empty") << "";
}

void TestDesktopOpener::clipboardText() {
    QFETCH(QString, text);
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    SystemDesktopOpener().SetClipboardText(text);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

void TestDesktopOpener::fileVersion() {
    SystemDesktopOpener desktop;
    FileVersion v;
    QVERIFY(desktop.ReadFileVersion(QString(), v));
    QCOMPARE((QList<int>{v.major, v.minor, v.release, v.build}),
             (QList<int>{WANOLOG_VERSION_MAJOR, WANOLOG_VERSION_MINOR, WANOLOG_VERSION_PATCH,
                         WANOLOG_VERSION_TWEAK}));
    QVERIFY(!desktop.ReadFileVersion(QStringLiteral("/bin/sh"), v));
}

QTEST_MAIN(TestDesktopOpener)
#include "tst_desktopopener.moc"
