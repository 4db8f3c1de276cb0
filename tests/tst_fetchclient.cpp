// FetchClient against a loopback server: real sockets, the real wanolog-fetch helper (libcurl),
// the Qt event loop.

#include "platform/core/FetchClient.h"
#include "support/LoopbackHttpServer.h"
#include "util/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace wanolog;
using wanolog::test::LoopbackHttpServer;

namespace {

// An upper limit and no fixed delay: the waits return as soon as their condition holds.
constexpr int ciWaitMs = 5000;

// A client whose events are all written down.
struct Recorder {
    // The handlers below write down what the client reports. A test that installs its own OnBody
    // or OnFinished takes over the bookkeeping too: WAIT_CLOSED, for one, relies on closed being
    // counted.
    FetchClient cli;
    QList<QByteArray> docs;
    QStringList events;     // "doc" and "closed" in the order they came
    QList<bool> busyInside; // Busy() as each event saw it
    int closed = 0;
    QList<std::exception_ptr> errors;

    // The handlers hold a pointer to this object, so a Recorder has to stay where it was made and
    // must not be copied.
    Recorder() {
        cli.OnBody = [this](const QByteArray& body) {
            docs << body;
            events << QStringLiteral("doc");
            busyInside << cli.Busy();
        };
        cli.OnFinished = [this] {
            ++closed;
            events << QStringLiteral("closed");
            busyInside << cli.Busy();
        };
        // Kept instead of rethrown: the error turns up inside the event loop, where the test could
        // not catch it. MessageOfF() reads it later.
        cli.OnHandlerError = [this](std::exception_ptr e) { errors << e; };
    }
};

// An exception_ptr can be read only by throwing it again. Other types give a marker text, so that
// a comparison fails with a readable message.
QString MessageOfF(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const EError& x) {
        return x.Message();
    } catch (...) {
        return QStringLiteral("<not an EError>");
    }
}

// Environment variables changed for one test and put back afterwards.
class EnvGuard {
public:
    ~EnvGuard() {
        for (const auto& [name, value] : lSaved) {
            // A null value stands for a variable that was not set, an empty one for a variable set
            // to nothing. The two are put back differently.
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    void Set(const char* name, const QByteArray& value) {
        Save(name);
        qputenv(name, value);
    }
    void Unset(const char* name) {
        Save(name);
        qunsetenv(name);
    }

private:
    // Called before the change, as the old value is gone afterwards.
    void Save(const char* name) {
        lSaved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    }
    QList<std::pair<QByteArray, QByteArray>> lSaved;
};

// A loopback port nobody listens on any more.
quint16 ClosedPortF() {
    // Port 0 lets the system pick a free port. The listener is closed when the function returns,
    // so a connection to that port is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Waits for `n` session-closed events, then a little longer to catch a stray extra one.
#define WAIT_CLOSED(r, n)                                                                          \
    do {                                                                                           \
        QTRY_COMPARE_WITH_TIMEOUT((r).closed, n, ciWaitMs);                                        \
        QTest::qWait(50);                                                                          \
        QCOMPARE((r).closed, n);                                                                   \
    } while (false)

// The tests drive the client only through Get(), Abort() and its fields, and judge it by two
// things: the events in the Recorder and what the loopback server saw. The rule running through
// them is that a request that was started ends with exactly one OnFinished, with at most one
// OnBody before it. Get() throws if it cannot start, and then no event follows.
class TestFetchClient : public QObject {
    Q_OBJECT

private slots:
    void requestBytes_data() {
        QTest::addColumn<bool>("proxyEnv");
        QTest::newRow("plain environment") << false;
        QTest::newRow("proxy variables set") << true;
    }

    // The helper inherits the environment of this process, so the variables are set before Get().
    // The decoy then shows whether the helper took notice of them.
    void requestBytes() {
        QFETCH(bool, proxyEnv);
        LoopbackHttpServer server;
        LoopbackHttpServer decoyProxy;
        QVERIFY(server.isListening() && decoyProxy.isListening());
        server.reply("/ip.php", 200, "203.0.113.7");
        EnvGuard env;
        // A no_proxy entry of the machine could keep the helper away from the decoy, and the test
        // would pass without showing anything.
        env.Unset("no_proxy");
        env.Unset("NO_PROXY");
        if (proxyEnv) {
            // Both spellings are set, since libcurl and other clients differ in which they read
            // for which scheme.
            for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                     "all_proxy", "ALL_PROXY"})
                env.Set(name, decoyProxy.url("/").toLatin1());
        }

        Recorder r;
        r.cli.url = server.url("/ip.php");
        r.cli.Get();
        WAIT_CLOSED(r, 1);

        QCOMPARE(decoyProxy.connectionCount(), 0);
        // A single request: nothing was sent twice or asked for beforehand.
        QCOMPARE(server.requests().size(), 1);
        const QByteArray raw = server.requests().first();
        // Exactly one blank line, at the very end: nothing follows the headers.
        QVERIFY2(raw.endsWith("\r\n\r\n"), raw.constData());
        QCOMPARE(raw.count("\r\n\r\n"), 1);
        // The final blank line, 4 bytes, is cut off so that the split leaves no empty entries.
        QStringList lines = QString::fromLatin1(raw.chopped(4)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeFirst(), QStringLiteral("GET /ip.php HTTP/1.0"));
        // The order of header lines has no meaning, so it is not tested. The list below must be
        // kept sorted for the comparison.
        lines.sort();
        // The comparison covers the full set: a header that libcurl adds by itself would fail the
        // test just as a missing one would.
        QStringList expected{
            QStringLiteral("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"),
            QStringLiteral("Host: 127.0.0.1:%1").arg(server.port()),
            QStringLiteral("Pragma: no-cache"),
            QStringLiteral("User-Agent: Mozilla/4.0"),
        };
        QCOMPARE(lines, expected);
        QCOMPARE(r.docs, QList<QByteArray>{"203.0.113.7"});
    }

    void successDeliversBodyOnceThenCloses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("address") << 200 << QByteArray("203.0.113.7");
        // The length is given because of the NUL: a blank, 12 characters of address, the NUL,
        // "junk" and the line end make 20 bytes. They must arrive untrimmed, and status 203 shows
        // that not only 200 counts as success.
        QTest::newRow("raw bytes with NUL and line end")
            << 203 << QByteArray(" 198.51.100.4\0junk\r\n", 20);
        // An empty reply is still a reply: OnBody comes once, with an empty array.
        QTest::newRow("empty body") << 200 << QByteArray();
    }

    void successDeliversBodyOnceThenCloses() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        LoopbackHttpServer server;
        server.reply("/ip", status, body);
        Recorder r;
        r.cli.url = server.url("/ip");
        r.cli.Get();
        // Busy from the moment Get() returns, before the event loop has turned.
        QVERIFY(r.cli.Busy());
        WAIT_CLOSED(r, 1);

        QCOMPARE(r.docs, QList<QByteArray>{body});
        // The document comes first. A handler of the end can therefore rely on having seen the
        // body if there was one.
        QCOMPARE(r.events, (QStringList{"doc", "closed"}));
        // Still busy while the document is handed over; idle once the session is closed.
        QCOMPARE(r.busyInside, (QList<bool>{true, false}));
        QVERIFY(!r.cli.Busy());
        QVERIFY(r.errors.isEmpty());
    }

    void non2xxGivesNoDocData_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
        QTest::newRow("502") << 502;
    }

    void non2xxGivesNoDocData() {
        QFETCH(int, status);
        LoopbackHttpServer server;
        // The error page holds a valid address on purpose: if it were handed over, it could pass
        // for the real one.
        server.reply("/ip", status, "1.2.3.4");
        Recorder r;
        r.cli.url = server.url("/ip");
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        // One request only: the client does not try again by itself.
        QCOMPARE(server.requestCount("/ip"), 1);
        QVERIFY(r.docs.isEmpty());
        QVERIFY(r.errors.isEmpty());
    }

    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("1 hop") << 1 << true;
        QTest::newRow("5 hops") << 5 << true;
        QTest::newRow("6 hops") << 6 << false;
    }

    void redirects() {
        QFETCH(int, hops);
        QFETCH(bool, delivered);
        LoopbackHttpServer server;
        server.redirectChain("/r", hops, "/ip");
        server.reply("/ip", 200, "203.0.113.7");
        Recorder r;
        r.cli.url = server.url("/r");
        r.cli.Get();
        WAIT_CLOSED(r, 1);

        // The first request plus at most five followed hops reach the chain.
        QCOMPARE(server.requestCount("/r"), qMin(hops, 6));
        QCOMPARE(server.requestCount("/ip"), delivered ? 1 : 0);
        QCOMPARE(r.docs, delivered ? QList<QByteArray>{"203.0.113.7"} : QList<QByteArray>{});
    }

    void maxBody_data() {
        QTest::addColumn<qint64>("offered");
        QTest::addColumn<qsizetype>("maxBody");
        QTest::addColumn<bool>("cut");
        QTest::newRow("50 MB offered, cut at 20")
            << qint64(50 * 1024 * 1024) << qsizetype(20) << true;
        QTest::newRow("body shorter than the cap") << qint64(11) << qsizetype(20) << false;
        // The cap is the largest size that is still complete; reaching it exactly is no cut.
        QTest::newRow("body exactly the cap") << qint64(20) << qsizetype(20) << false;
    }

    void maxBody() {
        QFETCH(qint64, offered);
        QFETCH(qsizetype, maxBody);
        QFETCH(bool, cut);
        LoopbackHttpServer server;
        server.largeBody("/big", offered);
        Recorder r;
        r.cli.url = server.url("/big");
        r.cli.maxBody = maxBody;
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        // The server's count of written bytes is final only when the connection has ended.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, ciWaitMs);

        QCOMPARE(r.docs.size(), 1);
        const QByteArray doc = r.docs.first();
        // The server sends the ten digits over and over. One repetition more than needed covers a
        // size that is no multiple of ten: 11 bytes need 2 repetitions, cut back to 11.
        const QByteArray digits = QByteArray("0123456789").repeated(int(doc.size() / 10 + 1));
        QCOMPARE(doc, digits.left(doc.size()));
        if (cut) {
            // A cut document may be longer than the cap, as the transfer stops at a block and not
            // at a byte. It is still handed over, so a caller has to expect more than maxBody
            // bytes.
            QVERIFY2(doc.size() >= maxBody, QByteArray::number(doc.size()).constData());
            // Socket buffers hold a few MB at most: the rest was never sent.
            const qint64 written = server.bodyBytesWritten("/big");
            // A quarter of 50 MB is 12.5 MB, well above what the sockets can hold, yet far from
            // the full body.
            QVERIFY2(written < offered / 4, QByteArray::number(written).constData());
        } else {
            QCOMPARE(doc.size(), offered);
        }
    }

    void failuresCloseWithoutDocData_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused") << "refused";
        QTest::newRow("closed without reply") << "close";
        QTest::newRow("never answers") << "hang";
        QTest::newRow("malformed URL") << "malformed";
    }

    void failuresCloseWithoutDocData() {
        QFETCH(QString, kind);
        LoopbackHttpServer server;
        server.closeAtOnce("/close");
        server.hang("/hang");
        Recorder r;
        // Short, so that the "hang" case does not take the default time; it applies to the other
        // kinds as well.
        r.cli.timeoutMs = 300;
        if (kind == "refused")
            r.cli.url = QStringLiteral("http://127.0.0.1:%1/ip").arg(ClosedPortF());
        else if (kind == "malformed")
            r.cli.url = QStringLiteral("http://");
        else
            r.cli.url = server.url("/" + kind);
        QElapsedTimer clock;
        clock.start();
        r.cli.Get();
        WAIT_CLOSED(r, 1);

        QVERIFY(r.docs.isEmpty());
        QVERIFY(r.errors.isEmpty());
        QVERIFY(!r.cli.Busy());
        if (kind == "hang") {
            QCOMPARE(server.requestCount("/hang"), 1);
            // Shows that the time-out ended the request and not some earlier failure. The 50 ms
            // below the limit allow for timer tolerance.
            QVERIFY2(clock.elapsed() >= 250, QByteArray::number(clock.elapsed()).constData());
            // The client hung up: the server sees the connection end.
            QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, ciWaitMs);
        }
    }

    void otherSchemesNeverContacted_data() {
        QTest::addColumn<bool>("viaRedirect");
        QTest::newRow("ftp URL") << false;
        QTest::newRow("redirect to ftp") << true;
    }

    void otherSchemesNeverContacted() {
        QFETCH(bool, viaRedirect);
        LoopbackHttpServer server;
        LoopbackHttpServer ftpDecoy; // would see a connection if ftp were allowed
        // A real listening port stands behind the ftp URL. With a closed one, a forbidden attempt
        // would fail unseen.
        const QString ftpUrl = QStringLiteral("ftp://127.0.0.1:%1/ip").arg(ftpDecoy.port());
        server.redirectChain("/r", 1, ftpUrl);
        Recorder r;
        r.cli.timeoutMs = 1000;
        r.cli.url = viaRedirect ? server.url("/r") : ftpUrl;
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        // In the redirect case the first request has to arrive, otherwise the untouched decoy
        // would prove nothing.
        QCOMPARE(server.requestCount("/r"), viaRedirect ? 1 : 0);
        QCOMPARE(ftpDecoy.connectionCount(), 0);
        QVERIFY(r.docs.isEmpty());
    }

    void getWhileBusyThrows() {
        LoopbackHttpServer server;
        server.reply("/ip", 200, "203.0.113.7");
        server.reply("/second", 200, "203.0.113.9");
        Recorder r;
        QStringList refusals;
        // Replaces the Recorder's handler and so fills docs itself. The exception is caught inside
        // the handler; if it escaped, it would end up in OnHandlerError.
        r.cli.OnBody = [&](const QByteArray& body) {
            r.docs << body;
            // Between the document and session-closed the request is still running.
            try {
                r.cli.Get();
            } catch (const EError& e) {
                refusals << e.Message();
            }
        };
        r.cli.OnFinished = [&] {
            ++r.closed;
            // Only the first end starts another request, else the handler would go on for ever.
            if (r.closed == 1) { // free again: the next request may start right here
                r.cli.url = server.url("/second");
                r.cli.Get();
            }
        };
        r.cli.url = server.url("/ip");
        r.cli.Get();
        // Refused while the request is on its way, and that request must go on undisturbed: its
        // document is still expected below.
        QVERIFY_THROWS_EXCEPTION(EError, r.cli.Get());
        WAIT_CLOSED(r, 2);

        // One refusal from each of the two documents. The refused call just after the first Get()
        // is not counted here, as it is caught by the macro.
        QCOMPARE(refusals.size(), 2);
        QVERIFY(!refusals.first().isEmpty());
        QCOMPARE(r.docs, (QList<QByteArray>{"203.0.113.7", "203.0.113.9"}));
        // The refused calls sent nothing: only /ip and /second were asked for.
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(r.errors.isEmpty());
    }

    void exceptionInDocDataReachesEventError() {
        LoopbackHttpServer server;
        server.reply("/ip", 200, "203.0.113.7");
        Recorder r;
        // The exception must not escape into the Qt event loop, which cannot pass it on. It goes
        // to OnHandlerError, and the request still ends in the usual way.
        r.cli.OnBody = [](const QByteArray&) { throw EError(QStringLiteral("log file locked")); };
        r.cli.url = server.url("/ip");
        r.cli.Get();
        WAIT_CLOSED(r, 1);

        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(MessageOfF(r.errors.first()), QStringLiteral("log file locked"));
        QVERIFY(!r.cli.Busy());
        // The client is usable again afterwards.
        r.cli.OnBody = [&](const QByteArray& body) { r.docs << body; };
        // The URL is still set from before; a request does not use it up.
        r.cli.Get();
        WAIT_CLOSED(r, 2);
        QCOMPARE(r.docs, QList<QByteArray>{"203.0.113.7"});
    }

    void exceptionInSessionClosedAbortsTheNewRequest() {
        LoopbackHttpServer server;
        server.reply("/ip", 200, "203.0.113.7");
        server.hang("/hang");
        Recorder r;
        // The handler starts a new request and fails afterwards. Whoever started it never learned
        // that it runs, so the client has to end it rather than leave it going.
        r.cli.OnFinished = [&] {
            ++r.closed;
            if (r.closed == 1) {
                r.cli.url = server.url("/hang");
                r.cli.Get();
                throw EError(QStringLiteral("settings not written"));
            }
        };
        r.cli.url = server.url("/ip");
        r.cli.Get();
        // The request started in the failing handler is dropped and still closes once.
        WAIT_CLOSED(r, 2);

        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(MessageOfF(r.errors.first()), QStringLiteral("settings not written"));
        // The document of the first request had been handed over before the failing handler ran,
        // and it is not taken back.
        QCOMPARE(r.docs, QList<QByteArray>{"203.0.113.7"});
        QVERIFY(!r.cli.Busy());
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, ciWaitMs);
    }

    void abortEndsRequestWithOneSessionClosed() {
        LoopbackHttpServer server;
        server.hang("/hang");
        Recorder r;
        r.cli.Abort(); // idle: nothing happens
        QTest::qWait(50);
        QCOMPARE(r.closed, 0);

        r.cli.url = server.url("/hang");
        r.cli.Get();
        // Waits until the request is at the server, so that Abort() meets a running transfer and
        // not a helper that is still starting.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/hang"), 1, ciWaitMs);
        r.cli.Abort();
        // A second call during the same request changes nothing: still one end, not two.
        r.cli.Abort();
        // Abort() only asks for the end, which is reported later from the event loop. Until then a
        // new Get() would be refused.
        QVERIFY(r.cli.Busy()); // until session-closed has been fired
        WAIT_CLOSED(r, 1);
        QVERIFY(r.docs.isEmpty());
        QVERIFY(!r.cli.Busy());
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, ciWaitMs);
    }

    void missingHelperRefusesToStart_data() {
        QTest::addColumn<bool>("found");
        QTest::newRow("not found at all") << false;
        QTest::newRow("named but gone") << true;
    }

    void missingHelperRefusesToStart() {
        QFETCH(bool, found);
        Recorder r;
        QTemporaryDir dir;
        // An empty path means that the search found nothing; the other is a path in an empty
        // folder, so the file does not exist. The two cases have different messages.
        r.cli.helper = found ? dir.filePath(QStringLiteral("wanolog-fetch")) : QString();
        r.cli.url = QStringLiteral("http://127.0.0.1:9/ip");
        // The message names where the helper was looked for: beside the program and in
        // the installed layout's libexec/wanolog.
        const QString sDir = QCoreApplication::applicationDirPath();
        const QString expected =
            found
                ? QStringLiteral("The HTTP helper %1 cannot be run").arg(r.cli.helper)
                : QStringLiteral("The HTTP helper wanolog-fetch was found neither in %1 nor in %2")
                      .arg(sDir, QDir::cleanPath(sDir + QStringLiteral("/../libexec/wanolog")));
        try {
            r.cli.Get();
            // Reached only if Get() did not throw.
            QFAIL("a client without its helper started");
        } catch (const EError& e) {
            QCOMPARE(e.Message(), expected);
        }
        // A failed start must leave the client idle, or later requests would be refused as well.
        QVERIFY(!r.cli.Busy());
        QTest::qWait(50);
        // The exception is the whole report. An OnFinished on top of it would make a caller handle
        // one failure twice.
        QCOMPARE(r.closed, 0);
    }

    // A program in a folder whose name is not valid in the local encoding (UTF-8) finds its
    // helper, beside it or in the installed layout, and runs it.
    void helperInFolderOfAnyName_data() {
        QTest::addColumn<QByteArray>("name");   // of the folder that holds bin/
        QTest::addColumn<QByteArray>("holder"); // of the helper's folder, under it
        QTest::newRow("not UTF-8, beside the program") << QByteArray("d\xff") << QByteArray("bin");
        QTest::newRow("not UTF-8, installed layout")
            << QByteArray("d\xff") << QByteArray("libexec/wanolog");
        QTest::newRow("UTF-8, beside the program") << QByteArray("d\xc3\xa4") << QByteArray("bin");
    }

    void helperInFolderOfAnyName() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, holder);
        // The helper that the other tests run; the folder made below gets a link to it instead of
        // a copy.
        const QString real = FetchClient::HelperPath();
        QVERIFY2(!real.isEmpty(), "no wanolog-fetch beside the test program");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Made and removed by their bytes: no QString can name them.
        const QByteArray root = QFile::encodeName(dir.path()) + '/' + name;
        const QByteArray bin = root + "/bin";
        const QByteArray link = root + '/' + holder + "/wanolog-fetch";
        QList<QByteArray> made;
        // The link goes first and then the folders in reverse order, since rmdir() removes only
        // empty ones. The guard is declared after the temporary folder and so runs before that
        // folder is removed.
        const auto removeAll = qScopeGuard([&] {
            ::unlink(link.constData());
            for (auto it = made.crbegin(); it != made.crend(); ++it)
                ::rmdir(it->constData());
        });
        // Parents come before their children. For the holder "bin" the last entry exists already
        // and mkdir() fails; only folders really made are noted, so none is removed twice. A real
        // failure shows in the symlink() below.
        for (const QByteArray& d : {root, bin, root + "/libexec", root + "/" + holder}) {
            if (::mkdir(d.constData(), 0700) == 0)
                made << d;
        }
        QVERIFY(::symlink(QFile::encodeName(real).constData(), link.constData()) == 0);

        // Takes the folder as bytes, because a name that is not valid UTF-8 would not survive a
        // QString. What comes back is a QString again and must name a file that can be run.
        const QString helper = FetchClient::HelperPathIn(bin);
        QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
        // If the name survives the way through a QString and back, the plain path is expected.
        // With the byte ff it does not under UTF-8, and only the working helper is checked.
        if (QFile::encodeName(QFile::decodeName(root)) == root)
            QCOMPARE(helper, QFile::decodeName(link));
        LoopbackHttpServer server;
        server.reply("/ip", 200, "203.0.113.7");
        Recorder r;
        r.cli.helper = helper;
        r.cli.url = server.url("/ip");
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        QCOMPARE(r.cli.error, QString());
        QCOMPARE(r.docs, QList<QByteArray>{"203.0.113.7"});
    }

    // A helper that misbehaves: what it printed is never taken for the reply, and the
    // request still ends with exactly one session-closed.
    void misbehavingHelperGivesNoDocData_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("maxMs");
        // A complete address is on standard output before the shell kills itself. Only a normal
        // exit with status 0 makes such output a document.
        QTest::newRow("killed after printing")
            << QByteArray("#!/bin/sh\nprintf 203.0.113.7\nkill -9 $$\n") << 5000;
        QTest::newRow("fails after printing")
            << QByteArray("#!/bin/sh\nprintf 203.0.113.7\nexit 1\n") << 5000;
        // Outstays its time-out (300 ms) and the grace after it: killed by the client.
        QTest::newRow("never ends") << QByteArray("#!/bin/sh\nexec sleep 60\n") << 12000;
    }

    void misbehavingHelperGivesNoDocData() {
        QFETCH(QByteArray, script);
        QFETCH(int, maxMs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fake-fetch"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        // Linux refuses to run a file that is still open for writing, so it is closed before Get()
        // starts it.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        Recorder r;
        r.cli.helper = path;
        r.cli.timeoutMs = 300;
        // The scripts ignore their arguments; the URL only has to be acceptable to Get().
        r.cli.url = QStringLiteral("http://127.0.0.1:9/ip");
        r.cli.Get();
        // Not WAIT_CLOSED, whose 5 seconds may be too short for the helper that has to be killed;
        // the row sets its own limit.
        QTRY_COMPARE_WITH_TIMEOUT(r.closed, 1, maxMs);
        QTest::qWait(50);
        QCOMPARE(r.closed, 1);
        QVERIFY(r.docs.isEmpty());
        QVERIFY(r.errors.isEmpty());
        QVERIFY(!r.cli.Busy());
    }

    // Why a request gave no document, in the words the program shows; empty after a document.
    void failureReasons_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("document") << "ok"
                                  << "";
        QTest::newRow("refused") << "refused"
                                 << "connection refused";
        QTest::newRow("503") << "503"
                             << "HTTP status 503";
        QTest::newRow("404") << "404"
                             << "HTTP status 404";
        QTest::newRow("never answers") << "hang"
                                       << "timed out";
        QTest::newRow("closed without reply") << "close"
                                              << "closed without a reply";
        QTest::newRow("6 redirects") << "redirects"
                                     << "too many redirects";
        QTest::newRow("ftp URL") << "ftp"
                                 << "not an http URL";
        QTest::newRow("malformed URL") << "malformed"
                                       << "malformed URL";
        QTest::newRow("aborted") << "abort"
                                 << "cancelled";
    }

    void failureReasons() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        LoopbackHttpServer server;
        server.reply("/ok", 200, "203.0.113.7");
        server.reply("/503", 503, "203.0.113.7");
        server.reply("/404", 404, "Not Found");
        server.hang("/hang");
        server.hang("/abort");
        server.closeAtOnce("/close");
        server.redirectChain("/redirects", 6, "/ok");
        Recorder r;
        r.cli.timeoutMs = 300;
        // A marker: an empty reason is a valid result, so it must differ from an OnFinished that
        // never ran.
        QString seenInClosed = QStringLiteral("<not closed>");
        // The reason has to be there already when OnFinished runs, as that is where a caller reads
        // it.
        r.cli.OnFinished = [&] {
            ++r.closed;
            seenInClosed = r.cli.error;
        };
        // A reason left from an earlier request does not linger.
        r.cli.url = server.url("/close");
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        QVERIFY(!r.cli.error.isEmpty());

        if (kind == "refused")
            r.cli.url = QStringLiteral("http://127.0.0.1:%1/ip").arg(ClosedPortF());
        else if (kind == "ftp")
            r.cli.url = QStringLiteral("ftp://127.0.0.1:%1/ip").arg(ClosedPortF());
        else if (kind == "malformed")
            r.cli.url = QStringLiteral("http://");
        else
            r.cli.url = server.url("/" + kind);
        r.cli.Get();
        // Get() clears the old reason at its start. It is still empty here even for a malformed
        // URL, since that failure too is reported only later, from the event loop.
        QVERIFY(r.cli.error.isEmpty());
        if (kind == "abort") {
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/abort"), 1, ciWaitMs);
            r.cli.Abort();
        }
        WAIT_CLOSED(r, 2);
        QCOMPARE(seenInClosed, reason);
        QCOMPARE(r.cli.error, reason);
        // The request to /close gave no document, so the count comes from the second request
        // alone.
        QCOMPARE(r.docs.size(), kind == "ok" ? 1 : 0);
    }

    // The reasons of a helper that fails in its own way.
    void helperReasons_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("reason");
        // The helper's name in front of the message is cut off, so the user sees the bare reason.
        QTest::newRow("its reason line")
            << QByteArray("#!/bin/sh\necho 'wanolog-fetch: no route to host' >&2\nexit 1\n")
            << "no route to host";
        // Without a reason line the exit status is all there is to tell.
        QTest::newRow("silent failure")
            << QByteArray("#!/bin/sh\nexit 3\n") << "the HTTP helper failed (exit status 3)";
        QTest::newRow("killed") << QByteArray("#!/bin/sh\nkill -9 $$\n")
                                << "the HTTP helper ended abnormally";
        // 300000 bytes are more than a pipe usually holds, so the client has to keep reading or
        // the helper would block. Of what it reads only the first 512 characters become the
        // reason.
        QTest::newRow("endless error text")
            << QByteArray("#!/bin/sh\nhead -c 300000 /dev/zero | tr '\\0' x >&2\nexit 1\n")
            << QString(512, QLatin1Char('x'));
    }

    void helperReasons() {
        QFETCH(QByteArray, script);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fake-fetch"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Recorder r;
        r.cli.helper = path;
        r.cli.url = QStringLiteral("http://127.0.0.1:9/ip");
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        QCOMPARE(r.cli.error, reason);
    }

    void destroyWhileRunningFiresNothing() {
        LoopbackHttpServer server;
        server.hang("/hang");
        int events = 0;
        // On the heap, so that it can be destroyed in the middle of a request.
        auto cli = std::make_unique<FetchClient>();
        cli->OnBody = [&](const QByteArray&) { ++events; };
        cli->OnFinished = [&] { ++events; };
        cli->url = server.url("/hang");
        cli->Get();
        // The transfer has to be under way, otherwise there would be no connection whose end could
        // be seen.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/hang"), 1, ciWaitMs);
        cli.reset();
        // The helper must not live on after its client: the server sees its connection end.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, ciWaitMs);
        QTest::qWait(50);
        QCOMPARE(events, 0);
    }

    // The request goes over the family asked for and no other.
    void addressFamily_data() {
        QTest::addColumn<bool>("serverOnIpv6");
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("IPv6 to [::1]") << true << 6 << true;
        QTest::newRow("IPv4 to [::1]") << true << 4 << false;
        QTest::newRow("IPv6 to 127.0.0.1") << false << 6 << false;
        QTest::newRow("IPv4 to 127.0.0.1") << false << 4 << true;
    }

    void addressFamily() {
        QFETCH(bool, serverOnIpv6);
        QFETCH(int, family);
        QFETCH(bool, delivered);
        LoopbackHttpServer server(serverOnIpv6 ? QHostAddress(QHostAddress::LocalHostIPv6)
                                               : QHostAddress(QHostAddress::LocalHost));
        if (!server.isListening())
            QSKIP("no loopback address of this family here");
        server.reply("/ip", 200, "203.0.113.7");
        Recorder r;
        r.cli.family = family;
        r.cli.url = server.url("/ip");
        // Checks the test's own set-up: the URL must name the family the row asks for.
        QCOMPARE(r.cli.url.startsWith(QStringLiteral("http://[::1]:")), serverOnIpv6);
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        if (delivered) {
            QCOMPARE(r.docs, QList<QByteArray>{"203.0.113.7"});
            QCOMPARE(r.cli.error, QString());
        } else {
            QVERIFY(r.docs.isEmpty());
            QVERIFY(!r.cli.error.isEmpty());
            // The route is not what is missing here; the host simply has no address of the wanted
            // family. The special text is kept for a machine without IPv6.
            QVERIFY(r.cli.error != QLatin1String(kNoIpv6Route));
            QCOMPARE(server.connectionCount(), 0);
        }
    }

    // In a network namespace with loopback alone (no route to the public IPv6 internet), a
    // request over IPv6 that cannot get out says so in the words the engine knows; a server
    // that refuses on [::1] is still a refusal, and IPv4 keeps its own reasons.
    void noIpv6Route_data() {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        // An address from the documentation range, so it belongs to no real host even if the
        // namespace did have a way out.
        QTest::newRow("global address") << 6 << "http://[2001:db8::1]/ip" << kNoIpv6Route;
        // The top-level name "invalid" is reserved and never resolves. Over IPv6 without a route,
        // a failed lookup counts as a missing route too.
        QTest::newRow("name not found") << 6 << "https://echo.invalid/ip" << kNoIpv6Route;
        // %1 becomes the number of a closed port. Loopback works without a route, so a refusal
        // there must not be taken for missing IPv6.
        QTest::newRow("refused on [::1]") << 6 << "http://[::1]:%1/ip"
                                          << "connection refused";
        QTest::newRow("refused on localhost") << 6 << "http://localhost:%1/ip"
                                              << "connection refused";
        QTest::newRow("IPv4, no route") << 4 << "http://192.0.2.1/ip"
                                        << "network is unreachable";
    }

    void noIpv6Route() {
        QFETCH(int, family);
        QFETCH(QString, url);
        QFETCH(QString, reason);
        // The real helper, started inside a network namespace of its own with loopback up.
        QString how;
        // -n alone needs root rights. -rn also makes a user namespace in which the caller is root,
        // which works for ordinary users where the system allows it. The first that succeeds is
        // used.
        for (const QString& option : {QStringLiteral("-n"), QStringLiteral("-rn")}) {
            // A trial run with the same steps as the wrapper. A missing unshare gives a negative
            // result and thus counts as a failure as well.
            if (QProcess::execute(QStringLiteral("unshare"),
                                  {option, QStringLiteral("sh"), QStringLiteral("-c"),
                                   QStringLiteral("ip link set lo up")}) == 0) {
                how = option;
                break;
            }
        }
        if (how.isEmpty())
            QSKIP("no network namespace with loopback up can be made here (unshare -n, -rn)");
        QTemporaryDir dir;
        const QString wrapper = dir.filePath(QStringLiteral("netns-fetch"));
        QFile file(wrapper);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The helper's path becomes $0 of the inner shell and the client's arguments its "$@", so
        // both pass through unchanged. The exec calls replace one process by the next, so that the
        // process the client started ends up being the helper itself, with its exit status and
        // error text.
        file.write("#!/bin/sh\nexec unshare " + how.toLatin1() +
                   " sh -c 'ip link set lo up && exec \"$0\" \"$@\"' " +
                   FetchClient::HelperPath().toUtf8() + " \"$@\"\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        Recorder r;
        r.cli.helper = wrapper;
        r.cli.family = family;
        // Longer than WAIT_CLOSED waits, so a helper that hangs fails the wait instead of ending
        // with a time-out.
        r.cli.timeoutMs = 10000;
        r.cli.url = url.contains(QLatin1String("%1")) ? url.arg(ClosedPortF()) : url;
        r.cli.Get();
        WAIT_CLOSED(r, 1);
        QVERIFY(r.docs.isEmpty());
        QCOMPARE(r.cli.error, reason);
    }
};

// Enough for the event loop that the client and the loopback server need, and no display is
// required.
QTEST_GUILESS_MAIN(TestFetchClient)
#include "tst_fetchclient.moc"
