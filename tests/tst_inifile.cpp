// The settings file layer: exact bytes of what it writes, what it reads back, and how a
// write that cannot happen leaves the file from before alone.

#include "platform/core/IniFile.h"
#include "support/FileSizeLimit.h"
#include "support/InChild.h"
#include "util/DateTime.h"
#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wanolog;
using wanolog::test::FileSizeLimit;
using wanolog::test::InChildWithin;

namespace {

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison never takes
// a missing file for an empty one.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// Truncates what is there. The check macros return from the function they stand in, so a failure
// here marks the test as failed while the caller still runs on. The QFile closes at the end of the
// function, so the bytes are on disk before the caller opens an IniFile on the path.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Declared ahead of its body because cleanup() needs it. Both unnamed namespace blocks are the
// same namespace, so this is the function defined further down.
bool SetImmutable(const QString& path, bool on);

// One WriteString call held as data, so that the same list can be replayed as single writes and as
// a batch.
struct Write {
    QString section;
    QString key;
    QString value;
};
using Writes = QList<Write>;

// The file as the writes leave it, made one write at a time or as one batch; "<none>" when
// no file is left, "<failed>" when a write failed.
QByteArray Written(const QString& path, const QByteArray* before, const Writes& writes,
                   bool asBatch) {
    // Both ways of writing use the same path, so what the run before left there must go first.
    QFile::remove(path);
    // A null pointer means no file at all, while a pointer to empty bytes makes a file of size
    // zero. The two are separate cases in the tests. The inner scope closes the fixture before
    // IniFile opens it.
    if (before) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(*before) != before->size())
            return "<no fixture>";
    }
    IniFile ini(path);
    try {
        if (asBatch) {
            // The batch only collects the writes here. The file is touched once, in the Write call
            // after the loop.
            IniFile::Batch batch;
            for (const Write& w : writes)
                batch.WriteString(w.section, w.key, w.value);
            ini.Write(batch);
        } else {
            for (const Write& w : writes)
                ini.WriteString(w.section, w.key, w.value);
        }
    } catch (const EFileError&) {
        // Every marker returned here starts with '<', which is how
        // batchLeavesWhatSingleWritesLeave() tells a failed run from file content.
        return "<failed>";
    }
    return QFile::exists(path) ? ReadAll(path) : QByteArray("<none>");
}

// Runs a write that must fail and returns the error's message.
template <typename Fn> QString FailMessage(Fn fn) {
    // Only EFileError is turned into text. Any other exception passes through to the test runner
    // and fails the test there.
    try {
        fn();
    } catch (const EFileError& e) {
        return e.Message();
    }
    // Reached when the write went through. The marker differs from each expected message, so the
    // caller's comparison fails instead of passing on an empty string.
    return QStringLiteral("<no EFileError>");
}

} // namespace

// Qt Test calls the private slots by name. A slot ending in _data fills the table for the slot of
// the same name without the ending, and that slot then runs once for each row. The slots share
// only dir and path, which init() sets anew, so no test sees the files of another.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    // init() and cleanup() are names known to Qt Test, which runs them around every test function
    // and around every data row of one.
    void init();
    void cleanup();

    void createsNothingUntilFirstWrite();
    void goldenFileFromWrites();
    void writes_data();
    void writes();
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void longValueWrittenWholeReadCut();
    void lineBreaksInValueBecomeBlanks();
    void localEightBitText();
    void dateTimeRoundTrip_data();
    void dateTimeRoundTrip();
    void dateTimeUnparsableAndMissing();
    void noCacheBetweenReadsAndWrites();
    void writeIntoMissingFolderThrows();
    void writeThatCannotReplaceKeepsOldFile_data();
    void writeThatCannotReplaceKeepsOldFile();
    void fullDiskKeepsOldFile();
    void writeProtectedFileThrows();
    void hugeLineIsReadAndKept();
    void batchLeavesWhatSingleWritesLeave_data();
    void batchLeavesWhatSingleWritesLeave();
    void batchWritesInPlace();
    void emptyBatchTouchesNothing();
    void failedBatchKeepsOldFile_data();
    void failedBatchKeepsOldFile();
    void onlyRegularFilesAreUsed_data();
    void onlyRegularFilesAreUsed();
    void symlinkToRegularFileIsFollowed();

private:
    // Owned by the fixture from init() to cleanup(). It is a pointer so that each run gets a new
    // folder, and deleting it removes the folder with its content.
    QTemporaryDir* dir = nullptr;
    // The settings file under test, which does not exist after init(). A test may point it
    // elsewhere, as onlyRegularFilesAreUsed() does, since the next init() sets it again.
    QString path;
};

void TestIniFile::init() {
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("Wanolog.ini"));
}

void TestIniFile::cleanup() {
    // The default locale belongs to the whole process, and several tests change it to fix the date
    // format. Without this reset it would leak into the tests after them.
    QLocale::setDefault(QLocale::c());
    // Runs after a failed check too, so it undoes whatever writeProtectedFileThrows() may have
    // left. The flags go first, because the modes of an immutable folder cannot be changed, and
    // the write right must be back before the folder can be emptied and deleted. The results are
    // ignored: in most tests there is no flag to clear.
    SetImmutable(path, false);
    SetImmutable(dir->path(), false);
    QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    delete dir;
    dir = nullptr;
}

void TestIniFile::createsNothingUntilFirstWrite() {
    IniFile ini(path);
    QCOMPARE(ini.FileName(), path);
    // Reads of a file that does not exist give the caller's default and report the value as
    // missing, and they must not create the file as a side effect.
    QCOMPARE(ini.ReadString("General", "IpAddress", "0.0.0.0"), QString("0.0.0.0"));
    QVERIFY(!ini.ValueExists("General", "IpAddress"));
    QVERIFY(!QFile::exists(path));
    ini.WriteString("General", "IpAddress", "203.0.113.7");
    QCOMPARE(ReadAll(path), QByteArray("[General]\r\nIpAddress=203.0.113.7\r\n"));
}

void TestIniFile::goldenFileFromWrites() {
    // Dates are written in the format of the default locale, so the golden bytes hold only with
    // this one set.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    IniFile ini(path);
    ini.WriteBool("General", "Minimize", true);
    ini.WriteString("General", "IpAddress", "203.0.113.7");
    // A TDateTime counts days from 30 December 1899, so 0 is midnight of that day. At midnight the
    // text has no time part, hence just 12/30/1899 in the file.
    ini.WriteDateTime("General", "ChangedLast", 0);
    ini.WriteBool("Check", "CheckDaily", false);
    ini.WriteInteger("Check", "CheckIntervalHou", 4);
    ini.WriteInteger("Action", "IpFixLimitDay", 4);
    // The value begins with a quote but does not end with one. It must reach the file exactly as
    // given, with no quotes added or escaped.
    ini.WriteString("Action", "IpFixLimitExecLine", "\"/opt/my scripts/fix.sh\" --now");
    ini.WriteBool("Action", "IpNewExec", true);
    // The same key again, now with text: the line IpNewExec=1 is replaced where it stands, so the
    // file has one such line and not two.
    ini.WriteString("Action", "IpNewExec", "C:\\Scripts\\reset.cmd");
    // An empty value still makes a line, "ClickExec=". It does not remove the key or skip the
    // write.
    ini.WriteString("Action", "ClickExec", "");
    ini.WriteString("IP", "DummyTarget", "8.8.8.8");
    ini.WriteInteger("IP", "HopTimeout", 400);
    // A later round: existing keys stay put, a new General key goes to the end of General.
    ini.WriteString("General", "IpAddress", "198.51.100.9");
    // General is by now followed by three other sections. The new key must go in behind
    // ChangedLast, the last key of General, and not at the end of the file.
    ini.WriteDateTime("General", "RunLast", 0);

    const QByteArray golden = "[General]\r\n"
                              "Minimize=1\r\n"
                              "IpAddress=198.51.100.9\r\n"
                              "ChangedLast=12/30/1899\r\n"
                              "RunLast=12/30/1899\r\n"
                              "[Check]\r\n"
                              "CheckDaily=0\r\n"
                              "CheckIntervalHou=4\r\n"
                              "[Action]\r\n"
                              "IpFixLimitDay=4\r\n"
                              "IpFixLimitExecLine=\"/opt/my scripts/fix.sh\" --now\r\n"
                              "IpNewExec=C:\\Scripts\\reset.cmd\r\n"
                              "ClickExec=\r\n"
                              "[IP]\r\n"
                              "DummyTarget=8.8.8.8\r\n"
                              "HopTimeout=400\r\n";
    QCOMPARE(ReadAll(path), golden);
}

// Each row gives the file before, one write, and the exact bytes after it. The point is what a
// write must leave alone: order, spelling, comments, line ends and lines that mean nothing to the
// reader.
void TestIniFile::writes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // Section and key are matched without regard to case, and only the value changes:
    // General/Minimize finds [general] and MINIMIZE, and the file's own spelling stays.
    QTest::newRow("existing key keeps place and spelling")
        << QByteArray("[general]\r\nMINIMIZE=0\r\nIpAddress=1.2.3.4\r\n") << "General"
        << "Minimize"
        << "1" << QByteArray("[general]\r\nMINIMIZE=1\r\nIpAddress=1.2.3.4\r\n");
    // The replaced line is built anew from the key as the file spells it, '=' and the value. The
    // indent, the blanks around '=' and the old quotes are dropped.
    QTest::newRow("existing key with blanks and quotes")
        << QByteArray("[Action]\r\n  ClickExec = \"old\"  \r\n") << "action"
        << "clickexec"
        << "new" << QByteArray("[Action]\r\nClickExec=new\r\n");
    // The new line goes right after the last key line of the section. The blank line and the note
    // behind it stay where they are, in front of [Check].
    QTest::newRow("missing key at end of its section, not the file")
        << QByteArray("[General]\r\nMinimize=1\r\n\r\n; note\r\n[Check]\r\nCheckDaily=0\r\n")
        << "General"
        << "RunLast"
        << "x"
        << QByteArray(
               "[General]\r\nMinimize=1\r\nRunLast=x\r\n\r\n; note\r\n[Check]\r\nCheckDaily=0\r\n");
    // With no key line to follow, the header itself is the place to insert after, so the key lands
    // before the comment.
    QTest::newRow("key into a section without keys")
        << QByteArray("[General]\r\n; only a comment\r\n[IP]\r\n") << "General"
        << "A"
        << "1" << QByteArray("[General]\r\nA=1\r\n; only a comment\r\n[IP]\r\n");
    QTest::newRow("missing section appended")
        << QByteArray("[General]\r\nA=1\r\n") << "IP"
        << "HopMax"
        << "5" << QByteArray("[General]\r\nA=1\r\n[IP]\r\nHopMax=5\r\n");
    // The open last line must get its line end before anything is appended. Otherwise the header
    // would run on in the value, as A=1[IP].
    QTest::newRow("last line without line end, new section")
        << QByteArray("[General]\r\nA=1") << "IP"
        << "HopMax"
        << "5" << QByteArray("[General]\r\nA=1\r\n[IP]\r\nHopMax=5\r\n");
    QTest::newRow("last line without line end, new key")
        << QByteArray("[General]\r\nA=1") << "General"
        << "B"
        << "2" << QByteArray("[General]\r\nA=1\r\nB=2\r\n");
    // Replacing the last line does not add a line end that was not there: the line keeps the end
    // it had, here none.
    QTest::newRow("last line without line end, replaced")
        << QByteArray("[General]\r\nA=1") << "General"
        << "A"
        << "22" << QByteArray("[General]\r\nA=22");
    // The file mixes LF, lone CR and CR LF. Each line keeps its own end, so nothing is normalised
    // when one value changes.
    QTest::newRow("LF and lone CR lines kept as they are")
        << QByteArray("# unknown\n[General]\rA=1\nB=2\r\n") << "General"
        << "B"
        << "3" << QByteArray("# unknown\n[General]\rA=1\nB=3\r\n");
    // A line that starts with ';' is never taken for a key, even when its text reads ;A=commented.
    // The write must pass over it and over the noise line to reach the real A=1.
    QTest::newRow("comments and unknown lines kept")
        << QByteArray(";top\r\nstray line\r\n[General]\r\n;A=commented\r\nnoise\r\nA=1\r\n"
                      "  ; indented comment\r\n")
        << "General"
        << "A"
        << "2"
        << QByteArray(";top\r\nstray line\r\n[General]\r\n;A=commented\r\nnoise\r\nA=2\r\n"
                      "  ; indented comment\r\n");
    // Reading and writing must both choose the first of equal keys. If a write changed the second
    // one, the new value would never be read back.
    QTest::newRow("first of two equal keys is the one")
        << QByteArray("[General]\r\nA=1\r\nA=2\r\n") << "General"
        << "a"
        << "9" << QByteArray("[General]\r\nA=9\r\nA=2\r\n");
    // Lines above the first header belong to no section, so A=0 there is neither found nor
    // changed, and a second A is made under [General].
    QTest::newRow("key before any section is not in the section")
        << QByteArray("A=0\r\n[General]\r\n") << "General"
        << "A"
        << "1" << QByteArray("A=0\r\n[General]\r\nA=1\r\n");
}

void TestIniFile::writes() {
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    WriteAll(path, before);
    // One IniFile object writes and another one reads below, so the value that comes back can only
    // come from the file.
    IniFile(path).WriteString(section, key, value);
    QCOMPARE(ReadAll(path), after);
    QCOMPARE(IniFile(path).ReadString(section, key, "<default>"), value);
}

void TestIniFile::readString_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // One file serves most of the rows; those about line ends, headers and the byte order mark
    // bring their own.
    const QByteArray file = "[General]\r\n"
                            "IpAddress = 203.0.113.7 \r\n"
                            "Empty=\r\n"
                            "Quoted=\"  a b  \"\r\n"
                            "Single='x'\r\n"
                            "Mixed=\"x'\r\n"
                            "Lone=\"\r\n"
                            "Inner=a \"b\" c\r\n"
                            "Twice=a=b\r\n"
                            ";Commented=1\r\n"
                            "[Check]\r\n"
                            "CheckDaily=1\r\n";
    QTest::newRow("trimmed") << file << "General"
                             << "IpAddress"
                             << "203.0.113.7";
    QTest::newRow("case-insensitive") << file << "GENERAL"
                                      << "ipaddress"
                                      << "203.0.113.7";
    // A key that is there with nothing after '=' gives an empty string. The default stands only
    // for a key that is not there.
    QTest::newRow("empty value is empty") << file << "General"
                                          << "Empty"
                                          << "";
    // A matching pair of quotes around the value is removed after trimming, and the blanks inside
    // the pair survive. That is how a value can keep leading and trailing blanks.
    QTest::newRow("double quotes") << file << "General"
                                   << "Quoted"
                                   << "  a b  ";
    QTest::newRow("single quotes") << file << "General"
                                   << "Single"
                                   << "x";
    // Quotes come off only when the first and the last character are the same quote. Here one is
    // double and the other single, so both stay.
    QTest::newRow("unmatched quotes stay") << file << "General"
                                           << "Mixed"
                                           << "\"x'";
    // One character cannot be both the opening and the closing quote. A check of just the first
    // and last character would match it with itself.
    QTest::newRow("lone quote stays") << file << "General"
                                      << "Lone"
                                      << "\"";
    QTest::newRow("inner quotes stay") << file << "General"
                                       << "Inner"
                                       << "a \"b\" c";
    // The key ends at the first '=', and later ones belong to the value: Twice=a=b is key Twice
    // with value a=b.
    QTest::newRow("first equals splits") << file << "General"
                                         << "Twice"
                                         << "a=b";
    // Even a caller who asks for the name with its semicolon gets the default, because a comment
    // line is never looked at as a key.
    QTest::newRow("comment is no key") << file << "General"
                                       << ";Commented"
                                       << "<default>";
    QTest::newRow("key of another section") << file << "General"
                                            << "CheckDaily"
                                            << "<default>";
    QTest::newRow("missing key") << file << "General"
                                 << "Nope"
                                 << "<default>";
    QTest::newRow("missing section") << file << "IP"
                                     << "IpAddress"
                                     << "<default>";
    QTest::newRow("LF lines") << QByteArray("[General]\nA=1\nB=2\n") << "General"
                              << "B"
                              << "2";
    QTest::newRow("lone CR lines") << QByteArray("[General]\rA=1\rB=2") << "General"
                                   << "B"
                                   << "2";
    // Blanks count neither around the brackets nor between them, so " [ General ] " is the section
    // general.
    QTest::newRow("blanks in header") << QByteArray(" [ General ] \r\nA=1\r\n") << "general"
                                      << "A"
                                      << "1";
    // The three bytes of a UTF-8 byte order mark stand before '['. They must be skipped, or the
    // first line would not be seen as a header and its keys would be lost.
    QTest::newRow("BOM before first header")
        << QByteArray("\xEF\xBB\xBF[General]\r\nA=1\r\n") << "General"
        << "A"
        << "1";
    QTest::newRow("empty file") << QByteArray() << "General"
                                << "A"
                                << "<default>";
}

void TestIniFile::readString() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    WriteAll(path, content);
    IniFile ini(path);
    QCOMPARE(ini.ReadString(section, key, "<default>"), expected);
    // ValueExists must agree with ReadString in every row. The marker "<default>" is in none of
    // the files, so getting it back means that the key was not found.
    QCOMPARE(ini.ValueExists(section, key), expected != "<default>");
}

// The test reads with -7 as the default, a number that no stored text here means. A row that
// expects -7 therefore shows that the text was refused.
void TestIniFile::readInteger_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << QByteArray("400") << 400;
    QTest::newRow("negative") << QByteArray("-3") << -3;
    QTest::newRow("trimmed") << QByteArray(" 12 ") << 12;
    QTest::newRow("hex") << QByteArray("0x10") << 16;
    QTest::newRow("hex upper") << QByteArray("0XfF") << 255;
    // The prefix without a digit after it is not a number, so it gives the default and not 0.
    QTest::newRow("0x alone is 2 chars") << QByteArray("0x") << -7;
    QTest::newRow("bad hex") << QByteArray("0xZ") << -7;
    // A number beyond the range of int gives the default. It is neither clamped to the largest int
    // nor wrapped round.
    QTest::newRow("too large") << QByteArray("99999999999") << -7;
    QTest::newRow("int max") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("empty") << QByteArray("") << -7;
    QTest::newRow("text") << QByteArray("abc") << -7;
    // The whole text must be a number. The leading 12 is not taken on its own.
    QTest::newRow("number then text") << QByteArray("12ab") << -7;
    QTest::newRow("leading zero") << QByteArray("007") << 7;
}

void TestIniFile::readInteger() {
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    WriteAll(path, "[Check]\r\nN=" + stored + "\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadInteger("Check", "N", -7), expected);
    QCOMPARE(ini.ReadInteger("Check", "Missing", -7), -7);
}

void TestIniFile::readBool_data() {
    QTest::addColumn<QByteArray>("stored");
    // The column is an int because there are three outcomes, and a bool could not say "whatever
    // the caller gave".
    QTest::addColumn<int>("expected"); // 1 true, 0 false, -1 the default
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("2") << QByteArray("2") << 1;
    QTest::newRow("0x1") << QByteArray("0x1") << 1;
    // Any number other than 0 is true, negative ones included, and numbers are read in the same
    // forms as by ReadInteger, hex among them.
    QTest::newRow("-1") << QByteArray("-1") << 1;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("0x0") << QByteArray("0x0") << 0;
    // Words are not booleans here: yes and true are no numbers, so the caller's default decides,
    // as it does for an empty value.
    QTest::newRow("yes") << QByteArray("yes") << -1;
    QTest::newRow("true") << QByteArray("true") << -1;
    QTest::newRow("empty") << QByteArray("") << -1;
    QTest::newRow("abc") << QByteArray("abc") << -1;
}

void TestIniFile::readBool() {
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    WriteAll(path, "[Action]\r\nB=" + stored + "\r\n");
    IniFile ini(path);
    // Both defaults are tried for each row. With one alone, a refused text could not be told from
    // a text that happens to mean the same as the default.
    for (const bool def : {false, true})
        QCOMPARE(ini.ReadBool("Action", "B", def), expected < 0 ? def : expected == 1);

    // WriteBool stores 1 or 0 whatever form the value had before, so yes or 0x1 becomes 1.
    ini.WriteBool("Action", "B", true);
    QCOMPARE(ReadAll(path), QByteArray("[Action]\r\nB=1\r\n"));
    ini.WriteBool("Action", "B", false);
    QCOMPARE(ReadAll(path), QByteArray("[Action]\r\nB=0\r\n"));
}

void TestIniFile::longValueWrittenWholeReadCut() {
    QString line;
    // Running letters rather than one repeated, so that a piece cut from the wrong place would not
    // compare equal.
    for (int i = 0; i < 3000; ++i)
        line += QChar('a' + i % 26);
    IniFile ini(path);
    ini.WriteString("Action", "ClickExec", line);
    // The limit is on the reading side only. All 3000 characters are in the file, and ReadString
    // below returns the first 2047.
    QCOMPARE(ReadAll(path), "[Action]\r\nClickExec=" + line.toLatin1() + "\r\n");
    const QString back = ini.ReadString("Action", "ClickExec", "");
    QCOMPARE(back.size(), 2047);
    QCOMPARE(back, line.left(2047));
}

void TestIniFile::lineBreaksInValueBecomeBlanks() {
    IniFile ini(path);
    ini.WriteString("General", "IpAddress", "1.2.3.4\r\n[Evil]\nMinimize=0\rX=1");
    ini.WriteString("General", "Bad\r\nKey", "v");
    QCOMPARE(ReadAll(path), QByteArray("[General]\r\n"
                                       "IpAddress=1.2.3.4  [Evil] Minimize=0 X=1\r\n"
                                       "Bad  Key=v\r\n"));
    QCOMPARE(ini.ReadString("General", "IpAddress", ""), QString("1.2.3.4  [Evil] Minimize=0 X=1"));
    // Read back, the text must be one value. Neither the section nor the keys spelled inside it
    // may exist.
    QVERIFY(!ini.ValueExists("Evil", "Minimize"));
    QVERIFY(!ini.ValueExists("General", "X"));
}

void TestIniFile::localEightBitText() {
    // Letters with umlauts and the euro sign, given as UTF-8 bytes so that the encoding of the
    // source file does not matter.
    const QString text = QString::fromUtf8("Neue Adresse \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC");
    IniFile ini(path);
    ini.WriteString("Action", "IpNewMessageText", text);
    // The file holds text in the local 8-bit encoding. Comparing with toLocal8Bit() pins that, and
    // the read below checks that the decoding matches it.
    QCOMPARE(ReadAll(path), "[Action]\r\nIpNewMessageText=" + text.toLocal8Bit() + "\r\n");
    QCOMPARE(ini.ReadString("Action", "IpNewMessageText", ""), text);
}

void TestIniFile::dateTimeRoundTrip_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<TDateTime>("value");
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // The second argument is in milliseconds since midnight: 13 h 4 min 5 s is 47045 s, so
    // 47045000.
    const TDateTime afternoon = EncodeDateTime(QDate(2024, 3, 5), ((13 * 60 + 4) * 60 + 5) * 1000);
    // Midnight has rows of its own because its text carries no time, so the reader must also
    // accept a date alone.
    const TDateTime midnight = EncodeDateTime(QDate(1999, 12, 31), 0);
    QTest::newRow("en_US afternoon") << us << afternoon;
    QTest::newRow("en_US midnight") << us << midnight;
    QTest::newRow("de_DE afternoon") << de << afternoon;
    QTest::newRow("de_DE midnight") << de << midnight;
}

void TestIniFile::dateTimeRoundTrip() {
    QFETCH(QLocale, locale);
    QFETCH(TDateTime, value);
    // Set before the write and kept for the read: both sides use the default locale, and text
    // written in one format may not parse in another.
    QLocale::setDefault(locale);
    IniFile ini(path);
    ini.WriteDateTime("General", "ChangedLast", value);
    QCOMPARE(ReadAll(path),
             "[General]\r\nChangedLast=" + DateTimeToStr(value).toLocal8Bit() + "\r\n");
    const TDateTime back = ini.ReadDateTime("General", "ChangedLast", -1);
    QCOMPARE(DateTimeToStr(back), DateTimeToStr(value));
    // The text holds whole seconds, so the number need not come back bit for bit. A day is 1.0,
    // which makes 0.5 / 86400 half a second.
    QVERIFY2(qAbs(back - value) < 0.5 / 86400.0, qPrintable(QString::number(back - value)));
}

// Text that is there but is no date gives 0.0, while an empty or missing value gives the default.
// The default 123.5 keeps the two outcomes apart.
void TestIniFile::dateTimeUnparsableAndMissing() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    WriteAll(path, "[General]\r\nChangedLast=not a date\r\nRunLast=\r\n"
                   "Us=3/5/2024 1:04:05 PM\r\n");
    IniFile ini(path);
    QCOMPARE(ini.ReadDateTime("General", "ChangedLast", 123.5), 0.0);
    QCOMPARE(ini.ReadDateTime("General", "Us", 123.5), 0.0); // another region's text
    QCOMPARE(ini.ReadDateTime("General", "RunLast", 123.5), 123.5);
    QCOMPARE(ini.ReadDateTime("General", "Missing", 123.5), 123.5);
}

// Two objects on one file, and then changes made without either of them. Each read must go to the
// file again: b sees the write of a, a sees the 7 put there directly, and after the removal the
// default comes back.
void TestIniFile::noCacheBetweenReadsAndWrites() {
    IniFile a(path);
    IniFile b(path);
    a.WriteInteger("IP", "HopMax", 5);
    QCOMPARE(b.ReadInteger("IP", "HopMax", 0), 5);
    WriteAll(path, "[IP]\r\nHopMax=7\r\n");
    QCOMPARE(a.ReadInteger("IP", "HopMax", 0), 7);
    QFile::remove(path);
    QCOMPARE(a.ReadInteger("IP", "HopMax", 0), 0);
}

// Missing folders are not created on the way. The write throws with the full path in the message,
// while a read of the same path just gives the default.
void TestIniFile::writeIntoMissingFolderThrows() {
    const QString missing = dir->filePath(QStringLiteral("never/made/Wanolog.ini"));
    IniFile ini(missing);
    QCOMPARE(FailMessage([&] { ini.WriteBool("General", "Minimize", true); }),
             "Unable to write to " + QDir::toNativeSeparators(missing));
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(ini.ReadBool("General", "Minimize", false), false);
}

void TestIniFile::writeThatCannotReplaceKeepsOldFile_data() {
    // Cases that fail for root as well as for a user.
    QTest::addColumn<QString>("relative");
    QTest::newRow("target is a folder") << "folder";
    // Here "plain" is a file, so no path can lead through it. This holds whatever the rights of
    // the user are.
    QTest::newRow("folder is a regular file") << "plain/Wanolog.ini";
}

void TestIniFile::writeThatCannotReplaceKeepsOldFile() {
    QFETCH(QString, relative);
    // Both obstacles are made for every row, so the folder listing at the end is the same for
    // each.
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    WriteAll(dir->filePath("plain"), "[General]\r\nMinimize=0\r\n");
    const QString target = dir->filePath(relative);
    IniFile ini(target);
    QCOMPARE(FailMessage([&] { ini.WriteString("General", "Minimize", "1"); }),
             "Unable to write to " + QDir::toNativeSeparators(target));
    QCOMPARE(ReadAll(dir->filePath("plain")), QByteArray("[General]\r\nMinimize=0\r\n"));
    QVERIFY(QFileInfo(dir->filePath("folder")).isDir());
    // Only writes throw. A read from a target that can be no settings file falls back to the
    // default.
    QCOMPARE(ini.ReadString("General", "Minimize", "<default>"), QString("<default>"));
    // The complete listing also shows that a failed write leaves no temporary file behind.
    QCOMPARE(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"folder", "plain"}));
}

void TestIniFile::fullDiskKeepsOldFile() {
    // A file size limit binds root too, and fails the write the way a full disk does.
    const QByteArray old = "[General]\r\nMinimize=0\r\n; keep me\r\n";
    WriteAll(path, old);
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write call returns an error instead, which is what IniFile has to handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without special rights.
    small.rlim_cur = 64;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    IniFile ini(path);
    // The message is kept and compared only after the limit and the signal handler are restored. A
    // failed check returns at once and would leave the limit on for the rest of the process.
    const QString message =
        FailMessage([&] { ini.WriteString("Action", "ClickExec", QString(200, QChar('x'))); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(message, "Unable to write to " + QDir::toNativeSeparators(path));
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"Wanolog.ini"}));
}

namespace {

// The immutable flag on a file or folder; false where the file system or our rights
// do not allow it.
bool SetImmutable(const QString& path, bool on) {
    // Reading the flags needs no more than a read-only open. O_NONBLOCK matters because cleanup()
    // also calls this when path is a FIFO, where a plain open would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and written back with one bit changed, so that others, set by the
    // file system or inherited from the folder, are kept.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Whether a new file can be made in the folder.
bool FolderTakesFiles(const QString& folder) {
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    // The probe must not stay: the callers' tests compare the complete list of files in the
    // folder.
    probe.remove();
    return true;
}

// Runs fn in a child process whose view of folder is a read-only bind mount (a mount
// namespace of its own, inside a user namespace without the rights for one). Returns what fn
// returned, or "<no read-only mount: ...>" when the system allows no such thing.
template <typename Fn> QString InReadOnlyMount(const QString& folder, Fn fn) {
    // The pipe carries the answer back, since the child's memory is not shared with the parent
    // after the fork.
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("<no read-only mount: pipe>");
    const pid_t pid = ::fork();
    // The child builds the mount, runs fn, writes the answer and leaves through _exit, so that the
    // destructors and exit handlers of the copied test program do not run, among them the one that
    // would delete the folder.
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray dirName = QFile::encodeName(folder);
        QByteArray out;
        // The steps stop at the first that fails, and errno then names the reason. Mounts are made
        // private first so that nothing here spreads to the rest of the system. The folder is
        // bound onto itself to become a mount of its own, and only the remount after that makes it
        // read-only, as the flag is not applied by the first bind.
        if ((::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(dirName.constData(), dirName.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, dirName.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0)
            out = "<no read-only mount: " + QByteArray(std::strerror(errno)) + ">";
        else
            out = fn().toUtf8();
        (void)!::write(fds[1], out.constData(), static_cast<size_t>(out.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    // The loop ends when no write end of the pipe is open any more, so the parent has to close its
    // own first. After a failed fork there is no child, the read ends at once and the marker for
    // fork is returned.
    QByteArray got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, n);
    ::close(fds[0]);
    // The child is collected so that it does not remain as a zombie. Its exit status is not
    // needed, as the text says how it went.
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return pid > 0 ? QString::fromUtf8(got) : QStringLiteral("<no read-only mount: fork>");
}

} // namespace

void TestIniFile::writeProtectedFileThrows() {
    // A settings file and folder that refuse writes. File modes do that for a user; root
    // passes them, so for root the folder and the file are made immutable, or, where that
    // is not allowed, the write runs in a child that sees them through a read-only mount.
    const QByteArray old = "[General]\r\nMinimize=0\r\n";
    WriteAll(path, old);
    const QString expected = "Unable to write to " + QDir::toNativeSeparators(path);
    // The folder is protected along with the file, because a file can also be replaced by renaming
    // another over it, which asks for rights on the folder and not on the file. Read and search
    // rights stay, so the checks at the end can still read and list.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(dir->path(), QFile::ReadOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::ExeGroup |
                                                   QFile::ReadOther | QFile::ExeOther));
    // A function object, so that the same write can run here or in the child. It returns the
    // message as text, which the pipe can carry.
    const auto write = [&] {
        IniFile ini(path);
        return FailMessage([&] { ini.WriteBool("General", "Minimize", true); });
    };
    QString message;
    QString how;
    // Asks whether the modes have taken effect for whoever runs the test. If they have, nothing
    // stronger is needed.
    if (!FolderTakesFiles(dir->path())) {
        how = QStringLiteral("file modes");
        message = write();
    } else if (SetImmutable(path, true) && SetImmutable(dir->path(), true)) {
        how = QStringLiteral("immutable flag");
        // Setting the flag may succeed on a file system that does not act on it, so this is tried
        // out. The flags are cleared before the check below, which returns from the test when it
        // fails.
        const bool refused = !FolderTakesFiles(dir->path());
        message = write();
        SetImmutable(dir->path(), false);
        SetImmutable(path, false);
        QVERIFY2(refused, "the immutable folder still takes files");
    } else {
        // The flag may have been set on the file and then refused on the folder. It is taken off
        // again so that the mount alone is what refuses the write.
        SetImmutable(path, false);
        how = QStringLiteral("read-only mount");
        message = InReadOnlyMount(dir->path(), write);
    }
    // The log names the way that was used, as a pass alone does not show which of the three the
    // machine allowed.
    qInfo("the write is refused by: %s", qPrintable(how));
    if (message.startsWith(QStringLiteral("<no read-only mount"))) {
        // Nothing here makes the file refuse a write: never a silent pass in CI.
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable("no way to make a file refuse writes here: " + message));
        // Outside CI a machine that allows none of the ways skips the test, with the reason in the
        // message.
        QSKIP(qPrintable("no way to make a file refuse writes here: " + message));
    }
    // The same three checks for every way of refusing: the message, the old bytes, and no extra
    // file in the folder.
    QCOMPARE(message, expected);
    QCOMPARE(ReadAll(path), old);
    QCOMPARE(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"Wanolog.ini"}));
}

void TestIniFile::hugeLineIsReadAndKept() {
    // 3 MiB of garbage without a line end, longer than the reader keeps of one line.
    QByteArray garbage(3 * 1024 * 1024, 'g');
    // 997 leaves 1 when divided by 6, so each step takes the next of the six characters: '=' at 0,
    // '[' at 997, ']' at 1994, and so on. The line is thus full of characters that mean something
    // to the parser.
    for (qsizetype i = 0; i < garbage.size(); i += 997)
        garbage[i] = "=[];\"\t"[i % 6];
    // The long line stands once before any section and once inside [General], so the reader has to
    // get past both to find A.
    const QByteArray before = garbage + "\r\n[General]\r\n" + garbage + "\r\nA=1\r\n";
    WriteAll(path, before);
    IniFile ini(path);
    QCOMPARE(ini.ReadString("General", "A", ""), QString("1"));
    ini.WriteString("General", "B", "2");
    // What the reader does not keep of a line must still be in the file after a write: all the
    // garbage is there byte for byte, with B added after A.
    QCOMPARE(ReadAll(path), before + "B=2\r\n");
    QCOMPARE(ini.ReadString("General", "B", ""), QString("2"));
}

void TestIniFile::batchLeavesWhatSingleWritesLeave_data() {
    QTest::addColumn<bool>("hasFile");
    // Tells a missing file from an empty one, as both have empty bytes in the next column.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Writes>("writes");

    // A line longer than the reader keeps of one, its '=' beyond that.
    const QByteArray longLine = QByteArray(1100 * 1024, 'g') + "=x";
    QByteArray garbage(20000, '\0');
    // The fixed seed gives the same bytes in every run, so a failing row can be repeated.
    QRandomGenerator random(16);
    for (char& c : garbage)
        c = char(random.bounded(256));
    // A known last byte: the file of random bytes then surely ends in a line without a line end.
    garbage.back() = 'x';

    // The starting files, chosen around the places where a batch has to decide: where a section
    // ends, what counts as its last key, and whether a line end is missing before something is
    // added.
    const QList<std::pair<const char*, QByteArray>> files{
        {"empty file", QByteArray()},
        {"CR LF", "[General]\r\nMinimize=0\r\nIpAddress=1.2.3.4\r\n[Check]\r\nCheckDaily=1\r\n"},
        {"last key line without line end", "[General]\r\nA=1"},
        {"last line a comment without line end", "[General]\r\nA=1\r\n; note"},
        {"last line ends in a lone CR", "[General]\r\nA=1\r"},
        {"header alone", "[General]\r\n"},
        {"header without line end", "[General]"},
        {"BOM", "\xEF\xBB\xBF[General]\r\nminimize=0\r\n"},
        {"only a BOM", "\xEF\xBB\xBF"},
        {"LF and lone CR lines", "# unknown\n[General]\rA=1\nB=2\r\n[IP]\rHopMax=1"},
        {"blanks, quotes, case", " [ general ] \r\n  MINIMIZE = \"0\"  \r\n[action]\r\n"},
        {"comments and blank lines after the keys",
         ";top\r\n[General]\r\nA=1\r\n\r\n; note\r\nnoise\r\n[Check]\r\nX=1\r\n\r\n"},
        {"section twice", "[General]\r\nA=1\r\n[Check]\r\nX=1\r\n[General]\r\nIpAddress=dup\r\n"},
        {"keys before any section", "A=0\r\nMinimize=1\r\n[General]\r\n"},
        {"line longer than the reader keeps", "[General]\r\n" + longLine + "\r\nA=1\r\n"},
        // The reading can stop before the end: every section is there.
        {"every section there, more after them",
         "[General]\r\nMinimize=0\r\nA=0\r\n[Check]\r\nCheckDaily=1\r\nX=0\r\n[Action]\r\n"
         "IpNewExec=0\r\nClickExec=old\r\n[IP]\r\nRouterSubnet=0\r\nHopMax=1\r\n[New]\r\nK=0\r\n"
         "[Other]\r\nZ=0\r\n[]\r\n=old\r\n[X]\r\nY=0\r\n[Tail]\r\nT=1\r\n; no line end"},
        {"random bytes", garbage},
        {"random bytes, then sections", garbage + "\r\n[General]\r\nMinimize=0\r\n[IP]\r\n"},
    };
    // The lists repeat names on purpose. Two writes to one key must end as single writes would,
    // with the later value: RouterSubnet gets 1 and then 192.168.1.*, and the second stays. The
    // others mix case and order, pad names with blanks and use empty names.
    const QList<std::pair<const char*, Writes>> batches{
        {"a save",
         {{"General", "Minimize", "1"},
          {"General", "IpAddress", "203.0.113.7"},
          {"General", "ChangedLast", "3/5/2024 1:04:05 PM"},
          {"Check", "CheckDaily", "0"},
          {"Check", "CheckInterval", "1"},
          {"Action", "IpNewExec", "1"},
          {"Action", "ClickExec", ""},
          {"IP", "RouterSubnet", "1"},
          {"IP", "RouterSubnet", "192.168.1.*"},
          {"IP", "HopMax", "30"}}},
        {"sections and keys in any order and case",
         {{"General", "A", "1"},
          {"New", "K", "1"},
          {"Check", "X", "2"},
          {"general", "a", "3"},
          {"Other", "Z", "1"},
          {"NEW", "k", "5"},
          {"General", "B", "2"},
          {"new", "L", "2"},
          {" General ", " IpAddress ", "  padded  "},
          {"General", "Line\r\nBreak", "a\r\nb\rc\nd"},
          {"", "", "no names"},
          {"General", "A", QString::fromUtf8("\xC3\xA4\xE2\x82\xAC")}}},
        // Names that read as something else make lines of other kinds: a header, a comment,
        // another key, one that can never be found again.
        {"names that change the lines around them",
         {{"General", "[X]", "1"},
          {"General", "Y", "2"},
          {"X", "Y", "3"},
          {"General", ";c", "4"},
          {"General", "Z", "5"},
          {"General", "a=b", "6"},
          {"General", "a", "7"},
          {"General", "[half", "8"},
          {"General", QString(QChar(0xD800)), "9"},
          {QString(QChar(0xD800)), "K", "10"},
          {"General", "Z", "11"}}},
    };
    // Every batch meets every file and also no file: three batches by nineteen starting points
    // make 57 rows, with names such as "CR LF / a save".
    for (const auto& [batchName, writes] : batches) {
        QTest::addRow("no file / %s", batchName) << false << QByteArray() << writes;
        for (const auto& [fileName, bytes] : files)
            QTest::addRow("%s / %s", fileName, batchName) << true << bytes << writes;
    }
}

void TestIniFile::batchLeavesWhatSingleWritesLeave() {
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, before);
    QFETCH(Writes, writes);
    // The single writes are the reference, since writes() pins their bytes. The expected result is
    // computed here and not spelled out in the table.
    const QByteArray oneByOne = Written(path, hasFile ? &before : nullptr, writes, false);
    // Without this, two runs that both failed would return the same marker and compare as equal.
    QVERIFY(!oneByOne.startsWith('<'));
    QCOMPARE(Written(path, hasFile ? &before : nullptr, writes, true), oneByOne);
}

void TestIniFile::batchWritesInPlace() {
    // The batch's own result, byte for byte: keys replaced where they stand, new keys after
    // the last key of their section, new sections at the end, in the order of the writes.
    WriteAll(path, "; mine\r\n[General]\r\nminimize=0\r\n; note\r\n[Check]\r\nCheckDaily=1");
    IniFile::Batch batch;
    // IP is written first and Action last, both new, so [IP] comes before [Action] at the end.
    // HopTimeout, added later, joins the [IP] that this write starts.
    batch.WriteString("IP", "HopMax", "30");
    batch.WriteBool("General", "Minimize", true);
    batch.WriteString("Check", "CheckInterval", "4");
    batch.WriteString("General", "IpAddress", "203.0.113.7");
    batch.WriteInteger("IP", "HopTimeout", 400);
    // Other case than in the file, and still the same key: the value changes and the spelling
    // CheckDaily stays.
    batch.WriteBool("CHECK", "checkdaily", false);
    batch.WriteString("Action", "ClickExec", "");
    QVERIFY(!batch.IsEmpty());
    IniFile(path).Write(batch);
    QCOMPARE(ReadAll(path),
             QByteArray("; mine\r\n[General]\r\nminimize=1\r\nIpAddress=203.0.113.7\r\n"
                        "; note\r\n[Check]\r\nCheckDaily=0\r\nCheckInterval=4\r\n"
                        "[IP]\r\nHopMax=30\r\nHopTimeout=400\r\n"
                        "[Action]\r\nClickExec=\r\n"));
}

// A batch without writes must not even create the file, so saving when nothing has changed leaves
// no trace.
void TestIniFile::emptyBatchTouchesNothing() {
    IniFile::Batch batch;
    QVERIFY(batch.IsEmpty());
    IniFile(path).Write(batch);
    QVERIFY(!QFile::exists(path));
}

void TestIniFile::failedBatchKeepsOldFile_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("fileSizeLimit");
    QTest::newRow("folder missing") << "never/made/Wanolog.ini" << false;
    QTest::newRow("target is a folder") << "folder" << false;
    QTest::newRow("disk full") << "Wanolog.ini" << true;
}

void TestIniFile::failedBatchKeepsOldFile() {
    QFETCH(QString, relative);
    QFETCH(bool, fileSizeLimit);
    QVERIFY(QDir(dir->path()).mkdir("folder"));
    // 34 bytes, as in fullDiskKeepsOldFile(), and the batch would again make 256 of them, over the
    // limit of 64.
    const QByteArray old = "[General]\r\nMinimize=0\r\n; keep me\r\n";
    WriteAll(path, old);
    const QString target = dir->filePath(relative);
    IniFile::Batch batch;
    // This change alone would fit. It must not reach the file when the one after it fails, as a
    // batch is written as a whole or not at all.
    batch.WriteString("General", "Minimize", "1");
    batch.WriteString("Action", "ClickExec", QString(200, QChar('x')));

    QString message;
    {
        // The optional lets only one row use the limit, and the block ends it before the checks
        // below run.
        std::optional<FileSizeLimit> limit;
        if (fileSizeLimit) {
            limit.emplace(64);
            QVERIFY(limit->fOk);
        }
        message = FailMessage([&] { IniFile(target).Write(batch); });
    }

    QCOMPARE(message, "Unable to write to " + QDir::toNativeSeparators(target));
    QCOMPARE(ReadAll(path), old);
    QVERIFY(QFileInfo(dir->filePath("folder")).isDir());
    // The listing also shows that the folder "never" was not made. QDir sorts without regard to
    // case by default, so "folder" comes before "Wanolog.ini".
    QCOMPARE(QDir(dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({"folder", "Wanolog.ini"}));
}

void TestIniFile::onlyRegularFilesAreUsed_data() {
    // What stands in the file's place; each must be refused at once, never waited on.
    QTest::addColumn<QString>("kind");
    // A plain open of a FIFO waits until someone opens the other end, so a reader or writer that
    // does not look first would hang.
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("symlink to a FIFO") << "link to fifo";
    // A device would take a write without an error and keep nothing, so the settings would be lost
    // with no message.
    QTest::newRow("character device") << "link to /dev/null";
}

void TestIniFile::onlyRegularFilesAreUsed() {
    QFETCH(QString, kind);
    const QByteArray fifo = QFile::encodeName(dir->filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // In the first row the FIFO itself is the settings path. In the others path is a symlink, so
    // the check has to look at what the link leads to.
    if (kind == "fifo")
        path = dir->filePath("fifo");
    else
        QVERIFY(QFile::link(kind == "link to fifo" ? dir->filePath("fifo") : "/dev/null", path));

    // In a child, so that an open that waits for a writer cannot hang the test.
    const QString seen = InChildWithin(1000, [&] {
        // All five outcomes come back as one string. A braced list is evaluated from left to
        // right, so ReadProblem() is asked after the two reads and before the writes.
        IniFile ini(path);
        IniFile::Batch batch;
        batch.WriteString("General", "IpAddress", "203.0.113.7");
        return QStringList{ini.ReadString("General", "IpAddress", "<default>"),
                           ini.ValueExists("General", "IpAddress") ? "exists" : "missing",
                           ini.ReadProblem(),
                           FailMessage([&] { ini.WriteString("General", "Minimize", "1"); }),
                           FailMessage([&] { ini.Write(batch); })}
            .join('|');
    });
    const QString failed = "Unable to write to " + QDir::toNativeSeparators(path);
    QCOMPARE(seen,
             QStringList({"<default>", "missing", "Not a regular file", failed, failed}).join('|'));
    // Nothing took the place of what was there.
    struct stat st;
    // stat() follows links and so shows the kind of the target, while isSymLink() looks at the
    // path itself. Together they prove that no regular file was renamed over the link, the FIFO or
    // the device.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(kind == "link to /dev/null" ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
    QCOMPARE(QFileInfo(path).isSymLink(), kind != "fifo");
}

void TestIniFile::symlinkToRegularFileIsFollowed() {
    const QString target = dir->filePath("real.ini");
    WriteAll(target, "[General]\r\nIpAddress=1.2.3.4\r\n");
    QVERIFY(QFile::link(target, path));
    IniFile ini(path);
    QCOMPARE(ini.ReadString("General", "IpAddress", ""), QString("1.2.3.4"));
    // No problem is reported for a link that leads to a regular file, in contrast to the links in
    // the test before.
    QCOMPARE(ini.ReadProblem(), QString());
    IniFile::Batch batch;
    batch.WriteString("General", "IpAddress", "203.0.113.7");
    // A batch and then a single write, as both must go through the link.
    ini.Write(batch);
    ini.WriteString("General", "Minimize", "1");
    // A new file renamed onto path would replace the link and leave the old content in real.ini.
    // The link must still be there and the target must hold both changes.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(ReadAll(target), QByteArray("[General]\r\nIpAddress=203.0.113.7\r\nMinimize=1\r\n"));
}

// The main function without a GUI, so the tests need no display. The moc output is included after
// it because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
