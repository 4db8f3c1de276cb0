// The history log file: appending one record line, and the tail read at start-up.

#include "history/HistoryLog.h"
#include "support/FileSizeLimit.h"
#include "support/InChild.h"
#include "support/SparseFile.h"
#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// flock() as a file system without locks answers it: this definition takes the place of the
// C library's for the whole test program. 0 = the real call.
static int g_flockErrno = 0;
// Fails each flock() in this process while g_flockErrno is set, including a call made by a test
// itself, so a test that sets it must put it back to 0. errno is filled in before -1 is returned,
// because callers read the cause from there.
extern "C" int flock(int fd, int operation) {
    if (g_flockErrno != 0) {
        errno = g_flockErrno;
        return -1;
    }
    // The raw system call is needed here: calling flock() by name would come back to this
    // definition and recurse. syscall() sets errno itself on failure, so a real error looks the
    // same to the caller.
    return int(::syscall(SYS_flock, fd, operation));
}

using namespace wanolog;
using namespace wanolog::test;

namespace {

// Line number i padded with dots to width bytes, line end included.
QString LineText(int i, int width, int endLen) {
    // The number is zero-padded to four digits, so 1 gives "line0001", 8 characters.
    // leftJustified() pads but does not cut, so width - endLen must be at least 8 for the line to
    // come out at its exact width; width 10 with CR LF just fits, without dots.
    QString s = QStringLiteral("line%1").arg(i, 4, 10, QLatin1Char('0'));
    return s.leftJustified(width - endLen, QLatin1Char('.'));
}

// The result is exactly count * width bytes, since the text is ASCII and each line's padding
// leaves room for its end. The loadTail rows rely on this to place line breaks at known offsets:
// 160 lines of 64 bytes make 10240.
QByteArray Lines(int first, int count, int width, const QByteArray& end) {
    QByteArray b;
    for (int i = first; i < first + count; ++i)
        b += LineText(i, width, int(end.size())).toLatin1() + end;
    return b;
}

// The lines expected back from a file built by Lines(). endLen must be the length of the line end
// used there, or the dots will not match.
QStringList Texts(int first, int count, int width, int endLen) {
    QStringList l;
    for (int i = first; i < first + count; ++i)
        l << LineText(i, width, endLen);
    return l;
}

// A failed check in here returns from this helper only: the test is marked as failed, but its body
// runs on. The file is closed when f goes out of scope, so the bytes are written out before the
// caller opens the path again.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The marker text keeps a file that cannot be opened from passing for an empty one in a
// comparison.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot open>";
    return f.readAll();
}

// strerror() gives its text in the locale's encoding, hence fromLocal8Bit(). The tests compare
// whole messages against it rather than fixed wording, which may differ between systems.
QString SysError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

// Tests that touch the disk each make their own temporary folder, so they can run in any order.
// The one state they share is g_flockErrno, which has to be 0 between tests.
class TstHistoryLog : public QObject {
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void stringsReverse();
    void loadTail_data();
    void loadTail();
    void loadMissingFile();
    void loadDirectoryFails();
    void appendCreatesThenAppends();
    void appendFails_data();
    void appendFails();
    void lockedFileFails();
    void noLocksOnTheFileSystem_data();
    void noLocksOnTheFileSystem();
    void appendStartsALineOfItsOwn_data();
    void appendStartsALineOfItsOwn();
    void failedWriteLeavesNoPieceOfALine();
    void hugeSparseFileLoadsOnlyTheTail();
    void onlyRegularFilesAreUsed_data();
    void onlyRegularFilesAreUsed();
};

// A break ends a line rather than separating two, so a break at the end of the text adds no empty
// line. CR LF in that order is one break; a CR or LF otherwise counts by itself.
void TstHistoryLog::splitLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("no break") << "a" << QStringList{"a"};
    QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("lone LF") << "a\nb" << QStringList{"a", "b"};
    QTest::newRow("break at end adds nothing") << "a\r\n" << QStringList{"a"};
    QTest::newRow("break at start") << "\r\na" << QStringList{"", "a"};
    QTest::newRow("only a break") << "\n" << QStringList{""};
    QTest::newRow("LF then CR is two breaks") << "\n\r" << QStringList{"", ""};
    // The first CR is not followed by LF and ends "a"; the next CR and the LF form one break,
    // which ends an empty line; "b" is what remains.
    QTest::newRow("CR before CR LF") << "a\r\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("LF CR between") << "a\n\rb" << QStringList{"a", "", "b"};
    QTest::newRow("two CR LF at end") << "a\r\n\r\n" << QStringList{"a", ""};
}

void TstHistoryLog::splitLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitLines(text), lines);
}

void TstHistoryLog::stringsReverse() {
    QStringList dest{"old"};
    // The old content of dest must be replaced, not added to; an empty source therefore has to
    // leave dest empty as well.
    ReverseStrings({"1", "2", "3"}, dest);
    QCOMPARE(dest, (QStringList{"3", "2", "1"}));
    ReverseStrings({}, dest);
    QVERIFY(dest.isEmpty());
    QStringList same{"a", "b"};
    // Source and destination are the same list here, so the function must not lose the source's
    // strings by emptying or overwriting the destination too early.
    ReverseStrings(same, same);
    QCOMPARE(same, (QStringList{"b", "a"}));
}

// The rows sit around the 10240-byte window: a shorter file is read whole, while from that size on
// everything up to the first line break in the window is dropped, as it may be the rest of a cut
// line.
void TstHistoryLog::loadTail_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("lines"); // file order, oldest first

    QTest::newRow("empty file") << QByteArray() << QStringList{};
    // 159 lines of 64 bytes and a last one of 63 without line end: 10239 bytes.
    QTest::newRow("10239 bytes read whole")
        << Lines(1, 159, 64, "\n") + LineText(160, 63, 0).toLatin1()
        << Texts(1, 159, 64, 1) + QStringList{LineText(160, 63, 0)};
    QTest::newRow("10240 bytes lose the first line")
        << Lines(1, 160, 64, "\n") << Texts(2, 159, 64, 1);
    // 200 lines of 64 bytes: the window starts at line 41, whose CR ends the scan.
    QTest::newRow("window starting inside CR LF")
        << Lines(1, 200, 64, "\r\n") << QStringList{""} + Texts(42, 159, 64, 2);
    // The file has 20005 bytes, so its only break lies well before the window. With no break to
    // start after, nothing in the window can be taken as a whole line.
    QTest::newRow("window without a line break")
        << QByteArray("abc\r\n") + QByteArray(20000, 'x') << QStringList{};
    // Everything up to and including the break is dropped, and no bytes follow it, so the result
    // is an empty list and not one empty line.
    QTest::newRow("only break is the window's last byte") << QByteArray(20000, 'x') + "\n"
                                                          << QStringList{};
    QTest::newRow("last line without line end comes last")
        << Lines(1, 3, 10, "\r\n") + "tail" << Texts(1, 3, 10, 2) + QStringList{"tail"};
    QTest::newRow("CR LF, lone CR, lone LF")
        << QByteArray("a\r\nb\rc\nd\r\n") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("local 8-bit text")
        << QStringLiteral("20190305140709;1;Z\u00fcrich;Test\r\n").toLocal8Bit()
        << QStringList{QStringLiteral("20190305140709;1;Z\u00fcrich;Test")};
}

void TstHistoryLog::loadTail() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    WriteFile(path, content);
    QCOMPARE(LoadHistoryTail(path), lines);
}

void TstHistoryLog::loadMissingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    QCOMPARE(LoadHistoryTail(path), QStringList{});
    QVERIFY(!QFile::exists(path)); // loading never creates the file
    // For reading, a missing folder counts the same as a missing file: no lines and no error.
    // Appending differs, and reports ENOENT for the same path (see appendFails).
    QCOMPARE(LoadHistoryTail(dir.filePath("nofolder/history.log")), QStringList{});
}

void TstHistoryLog::loadDirectoryFails() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    // A directory does exist under the log's name, so it must not be treated like a missing file,
    // which would load as an empty history without a word.
    QVERIFY(QDir().mkdir(path));
    try {
        LoadHistoryTail(path);
        QFAIL("no error for a directory");
    } catch (const EFileError& e) {
        QVERIFY2(e.Message().contains(path), qPrintable(e.Message()));
    }
}

// The stored form is checked byte by byte: local 8-bit text with CR LF after each record. The
// second append finds a finished line before it and so adds no further break.
void TstHistoryLog::appendCreatesThenAppends() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    AppendToHistoryLog(path, "20190305140709;1;203.0.113.7;Check by interval");
    QCOMPARE(ReadFile(path), QByteArray("20190305140709;1;203.0.113.7;Check by interval\r\n"));
    AppendToHistoryLog(path, QStringLiteral("20190308000000;2;72h0m;Z\u00fcrich"));
    QCOMPARE(ReadFile(path),
             QByteArray("20190305140709;1;203.0.113.7;Check by interval\r\n") +
                 QStringLiteral("20190308000000;2;72h0m;Z\u00fcrich\r\n").toLocal8Bit());
    QCOMPARE(LoadHistoryTail(path),
             (QStringList{"20190305140709;1;203.0.113.7;Check by interval",
                          QStringLiteral("20190308000000;2;72h0m;Z\u00fcrich")}));
}

// The folder in the first row is never made, so appending is expected to create the file but not
// the folders above it.
void TstHistoryLog::appendFails_data() {
    QTest::addColumn<QString>("relPath");
    QTest::addColumn<bool>("makeDirectory");
    QTest::addColumn<int>("err");
    QTest::newRow("folder missing") << "nofolder/history.log" << false << ENOENT;
    QTest::newRow("file is a directory") << "history.log" << true << EISDIR;
}

void TstHistoryLog::appendFails() {
    QFETCH(QString, relPath);
    QFETCH(bool, makeDirectory);
    QFETCH(int, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(relPath);
    if (makeDirectory)
        QVERIFY(QDir().mkdir(path));
    try {
        AppendToHistoryLog(path, "20190305140709;1;203.0.113.7;Test");
        QFAIL("no error");
    } catch (const EFileError& e) {
        // The whole message is compared, path and system reason included. arg() with both values
        // replaces them in one pass, so a percent sign in the path would not be taken for a place
        // marker.
        QCOMPARE(e.Message(),
                 QStringLiteral("Cannot write history file %1: %2").arg(path, SysError(err)));
    }
}

void TstHistoryLog::lockedFileFails() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    WriteFile(path, "20190305140709;1;203.0.113.7;Test\r\n");
    // Another open of the file holds the lock, as another program would.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // A flock() lock belongs to the open file description, not to the process, so this descriptor
    // conflicts with the ones opened by the functions under test even though all are in one
    // process.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The outcomes are only noted in flags and checked after the descriptor is closed, since a
    // failing check returns at once and would leave the file open and locked.
    bool appendFailed = false;
    bool loadFailed = false;
    try {
        AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
    } catch (const EFileError& e) {
        appendFailed = e.Message().contains(path);
    }
    try {
        LoadHistoryTail(path);
    } catch (const EFileError& e) {
        loadFailed = e.Message().contains(path);
    }
    ::close(fd);
    QVERIFY(appendFailed);
    QVERIFY(loadFailed);
    QCOMPARE(ReadFile(path), QByteArray("20190305140709;1;203.0.113.7;Test\r\n"));
    // Once the other holder lets go, the same append works.
    AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
    QCOMPARE(LoadHistoryTail(path).size(), 2);
}

// The first three errors mean that locks cannot be had here at all, and the log is then used
// without one. Other errors, above all a lock held elsewhere, must stop both reading and writing.
void TstHistoryLog::noLocksOnTheFileSystem_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("works");
    QTest::newRow("ENOLCK: NFS without a lock daemon") << ENOLCK << true;
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << true;
    QTest::newRow("ENOSYS") << ENOSYS << true;
    QTest::newRow("EIO is a real failure") << EIO << false;
    QTest::newRow("EWOULDBLOCK: held by another") << EWOULDBLOCK << false;
}

void TstHistoryLog::noLocksOnTheFileSystem() {
    QFETCH(int, err);
    QFETCH(bool, works);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    const QByteArray old = "20190305140709;1;203.0.113.7;Test\r\n";
    WriteFile(path, old);
    g_flockErrno = err;
    QString appendError, loadError;
    QStringList loaded;
    try {
        AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
    } catch (const EFileError& e) {
        appendError = e.Message();
    }
    try {
        loaded = LoadHistoryTail(path);
    } catch (const EFileError& e) {
        loadError = e.Message();
    }
    // This must come before the first comparison: a failing QCOMPARE returns from the test, and
    // the false error would then spoil the tests that follow.
    g_flockErrno = 0;
    if (works) {
        QCOMPARE(appendError, QString());
        QCOMPARE(loadError, QString());
        QCOMPARE(ReadFile(path), old + "20190305150000;1;198.51.100.2;Test\r\n");
        QCOMPARE(loaded, (QStringList{"20190305140709;1;203.0.113.7;Test",
                                      "20190305150000;1;198.51.100.2;Test"}));
    } else {
        QCOMPARE(appendError,
                 QStringLiteral("Cannot write history file %1: %2").arg(path, SysError(err)));
        QCOMPARE(loadError,
                 QStringLiteral("Cannot read history file %1: %2").arg(path, SysError(err)));
        // The lock has to be refused before a byte is written, so the old content is still there
        // unchanged.
        QCOMPARE(ReadFile(path), old);
    }
}

// What is added before the record depends on the file's last byte: nothing after LF or in an empty
// file, LF after CR, and CR LF after anything else.
void TstHistoryLog::appendStartsALineOfItsOwn_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray rec = "20190305150000;1;198.51.100.2;Test\r\n";
    QTest::newRow("empty file") << QByteArray() << rec;
    QTest::newRow("after CR LF") << QByteArray("junk\r\n") << "junk\r\n" + rec;
    QTest::newRow("after a lone LF") << QByteArray("junk\n") << "junk\n" + rec;
    // Only an LF is added, which completes the CR to one CR LF. A full CR LF here would give
    // "junk\r\r\n", and that reads back with an empty line in between.
    QTest::newRow("after a lone CR") << QByteArray("junk\r") << "junk\r\n" + rec;
    QTest::newRow("after an unterminated line")
        << QByteArray("2019030514") << "2019030514\r\n" + rec;
    // The lengths are given because a QByteArray made from a plain literal ends at the first NUL:
    // 2 bytes before, and 4 with the added CR LF.
    QTest::newRow("after a NUL byte") << QByteArray("x\0", 2) << QByteArray("x\0\r\n", 4) + rec;
}

void TstHistoryLog::appendStartsALineOfItsOwn() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    WriteFile(path, before);
    AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
    QCOMPARE(ReadFile(path), after);
    // The newest line read back at start-up is the record, whole.
    QCOMPARE(LoadHistoryTail(path).last(), QStringLiteral("20190305150000;1;198.51.100.2;Test"));
}

void TstHistoryLog::failedWriteLeavesNoPieceOfALine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    const QByteArray old = "20190305140709;1;203.0.113.7;Test\r\n";
    WriteFile(path, old);
    QString error;
    {
        // Room for 10 more bytes: the write stops part-way through the record.
        FileSizeLimit limit(rlim_t(old.size() + 10));
        // Without a limit in force the append would simply succeed, and the test would say nothing
        // about a partial write.
        QVERIFY(limit.fOk);
        try {
            AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
        } catch (const EFileError& e) {
            error = e.Message();
        }
    }
    QCOMPARE(error, QStringLiteral("Cannot write history file %1: %2").arg(path, SysError(EFBIG)));
    // The 10 bytes that did fit must have been taken out again, leaving the file at its old 35
    // bytes.
    QCOMPARE(ReadFile(path), old);
    // The next good record is a line of its own, not glued onto a piece of the failed one.
    AppendToHistoryLog(path, "20190305160000;1;198.51.100.3;Test");
    // This append brings the file to 71 bytes, so it also depends on the 45-byte limit having
    // ended with the block above.
    QCOMPARE(ReadFile(path), old + "20190305160000;1;198.51.100.3;Test\r\n");
}

void TstHistoryLog::hugeSparseFileLoadsOnlyTheTail() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("history.log");
    const QByteArray tail = Lines(1, 200, 64, "\r\n");
    const qint64 size = qint64(1) << 30;
    QVERIFY(MakeSparseFileF(path, size, tail));
    QCOMPARE(QFileInfo(path).size(), size);

    // The two counts enclose the load alone, so reads made by the set-up or by the comparison are
    // not charged to it.
    const qint64 before = BytesReadByProcessF();
    const QStringList lines = LoadHistoryTail(path);
    const qint64 after = BytesReadByProcessF();
    QCOMPARE(lines, QStringList{""} + Texts(42, 159, 64, 2));
    // The lines have been compared by now, so where the counter is missing only the check of the
    // amount read is skipped.
    if (before < 0 || after < 0)
        QSKIP("/proc/self/io not available; the bytes read cannot be counted");
    // The window, plus the few hundred bytes of /proc/self/io itself.
    QVERIFY2(after - before <= kHistoryTailWindow + 4096,
             qPrintable(QStringLiteral("%1 bytes read").arg(after - before)));
}

void TstHistoryLog::onlyRegularFilesAreUsed_data() {
    // What stands in the log's place; "" for a file that is used.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo"
                          << "Not a regular file";
    QTest::newRow("symlink to a FIFO") << "link to fifo"
                                       << "Not a regular file";
    // /dev/null accepts writes and reads as empty, so a log that used it would lose its records
    // without any error.
    QTest::newRow("character device") << "link to /dev/null"
                                      << "Not a regular file";
    QTest::newRow("symlink to a regular file") << "link to file"
                                               << "";
}

void TstHistoryLog::onlyRegularFilesAreUsed() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    const QString file = dir.filePath("file");
    // The FIFO is made for all rows, even those that do not lead to it, because the reader below
    // and the checks at the end use it each time.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    WriteFile(file, "20190305140709;1;203.0.113.7;Test\r\n");
    QString path = dir.filePath("history.log");
    // In this row the log's path is the FIFO itself; in the others history.log is a symbolic link
    // to the target.
    if (kind == "fifo")
        path = fifo;
    else
        QVERIFY(QFile::link(kind == "link to fifo"   ? fifo
                            : kind == "link to file" ? file
                                                     : QStringLiteral("/dev/null"),
                            path));

    // In a child, so that an open or a write that waits cannot hang the test. A FIFO is held
    // open for reading meanwhile, as a reader would, so a record written into it is taken.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK, opening a FIFO for reading returns at once; without it the open would wait
    // here for a writer.
    QVERIFY(reader >= 0);
    // Exceptions are caught inside the lambda and turned into text, because the string it returns
    // is what the checks below work on: the append's outcome, a bar, then the loaded lines or the
    // load's error.
    const QString seen = InChildWithin(1000, [&] {
        QString append = QStringLiteral("appended");
        QString load;
        try {
            AppendToHistoryLog(path, "20190305150000;1;198.51.100.2;Test");
        } catch (const EFileError& e) {
            append = e.Message();
        }
        try {
            load = LoadHistoryTail(path).join(';');
        } catch (const EFileError& e) {
            load = e.Message();
        }
        return append + '|' + load;
    });
    char buf[64];
    // On the non-blocking descriptor, an empty FIFO gives 0 when no writer has it open and -1 when
    // one has, so a positive count means that bytes were written into it.
    const ssize_t taken = ::read(reader, buf, sizeof buf);
    ::close(reader);

    if (reason.isEmpty()) {
        QCOMPARE(seen, QStringLiteral("appended|20190305140709;1;203.0.113.7;Test;"
                                      "20190305150000;1;198.51.100.2;Test"));
    } else {
        QCOMPARE(seen, QStringLiteral("Cannot write history file %1: %2|"
                                      "Cannot read history file %1: %2")
                           .arg(path, reason));
        QVERIFY2(taken <= 0, "a record went into the FIFO");
    }
    struct stat st;
    // Refusing a special file must not alter it: the FIFO is still a FIFO, and a link is still a
    // link and has not been replaced by a new regular file.
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(QFileInfo(path).isSymLink(), kind != "fifo");
}

// These tests need no windows, so the program runs on a QCoreApplication and works without a
// display.
QTEST_GUILESS_MAIN(TstHistoryLog)
#include "tst_historylog.moc"
