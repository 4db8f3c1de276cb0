// What a failed request says when the server misbehaves: each reason in the user's words,
// never a library's text. The servers are hostile ones of our own on loopback.
#include "platform/core/FetchClient.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace wanolog;

namespace {

// Reads a request, then writes `reply` (in full, however large) and closes the connection.
// With `beforeRequest`, writes it as soon as the client has sent anything at all.
class HostileServer : public QObject {
public:
    HostileServer(QByteArray reply, bool beforeRequest = false)
        : reply(std::move(reply)), beforeRequest(beforeRequest) {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                Serve(s);
        });
        server.listen(QHostAddress::LocalHost);
    }
    quint16 Port() const { return server.serverPort(); }

private:
    void Serve(QTcpSocket* s) {
        s->setParent(this);
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
            got += s->readAll();
            if (!answered && (beforeRequest || got.contains("\r\n\r\n"))) {
                answered = true;
                s->write(reply);
                s->disconnectFromHost(); // after all of it is written
            }
        });
    }

    QTcpServer server;
    QByteArray reply;
    bool beforeRequest;
    bool answered = false;
    QByteArray got;
};

// A TLS server whose certificate nobody signed (it is its own authority), for `name` (an
// IP address or a host name). It answers every request with 203.0.113.7.
class SelfSignedServer : public QObject {
public:
    bool Start(const QString& folder, const QString& name = QStringLiteral("127.0.0.1")) {
        const QString key = folder + QStringLiteral("/key.pem");
        const QString cert = folder + QStringLiteral("/cert.pem");
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty() || !QSslSocket::supportsSsl())
            return false;
        QProcess p;
        const QString san = QHostAddress(name).isNull() ? QStringLiteral("DNS:") + name
                                                        : QStringLiteral("IP:") + name;
        p.start(openssl,
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + san});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return false;
        QFile k(key), c(cert);
        if (!k.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
        conf.setLocalCertificate(QSslCertificate(c.readAll()));
        server.setSslConfiguration(conf);
        // A client that distrusts the certificate hangs up in the handshake; one that trusts
        // it gets its reply. The sockets go with the server.
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                s->setParent(this);
                auto got = std::make_shared<QByteArray>();
                connect(s, &QTcpSocket::readyRead, s, [s, got] {
                    *got += s->readAll();
                    if (got->contains("\r\n\r\n")) {
                        got->clear();
                        s->write("HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\n203.0.113.7");
                        s->disconnectFromHost();
                    }
                });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    quint16 Port() const { return server.serverPort(); }
    QString CertificateFile(const QString& folder) const {
        return folder + QStringLiteral("/cert.pem");
    }

private:
    QSslServer server;
};

} // namespace

class TstFetchReasons : public QObject {
    Q_OBJECT
private slots:
    void hostileReplies_data();
    void hostileReplies();
    void untrustedCertificate();
    void trustedCertificate_data();
    void trustedCertificate();
};

void TstFetchReasons::hostileReplies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("beforeRequest");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("reason");
    const QString http = QStringLiteral("http");
    QTest::newRow("HTTP/0.9: a body and no header")
        << QByteArray("203.0.113.7\n") << false << http << "the reply is not HTTP";
    QTest::newRow("status code of eleven digits")
        << QByteArray("HTTP/1.0 99999999999 OK\r\n\r\n203.0.113.7") << false << http
        << "the reply is not HTTP";
    QTest::newRow("1 MB header line")
        << "HTTP/1.0 200 OK\r\nX-Pad: " + QByteArray(1 << 20, 'a') + "\r\n\r\n203.0.113.7" << false
        << http << "the reply's header is too large";
    QTest::newRow("200 KB Location") << "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1/" +
                                            QByteArray(200 * 1024, 'a') + "\r\n\r\n"
                                     << false << http << "the reply's header is too large";
    QTest::newRow("headers without end, then closed")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n") << false << http
        << "the reply ended early";
    QTest::newRow("body shorter than announced")
        << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n203.0.113.7") << false << http
        << "the reply ended early";
    QTest::newRow("TLS port speaking plain text")
        << QByteArray("HTTP/1.0 400 Bad Request\r\n\r\n") << true << QStringLiteral("https")
        << "secure connection failed: handshake failed";
    // Today's reasons stay as they were.
    QTest::newRow("closed without a word")
        << QByteArray() << false << http << "closed without a reply";
    QTest::newRow("status 503") << QByteArray("HTTP/1.0 503 Busy\r\n\r\n") << false << http
                                << "HTTP status 503";
}

void TstFetchReasons::hostileReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, beforeRequest);
    QFETCH(QString, scheme);
    QFETCH(QString, reason);
    HostileServer server(reply, beforeRequest);
    QVERIFY(server.Port() != 0);
    FetchClient cli;
    cli.timeoutMs = 10000;
    int finished = 0;
    cli.OnFinished = [&] { ++finished; };
    cli.url = QStringLiteral("%1://127.0.0.1:%2/ip").arg(scheme).arg(server.Port());
    cli.Get();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    QCOMPARE(cli.error, reason);
}

void TstFetchReasons::untrustedCertificate() {
    QTemporaryDir folder;
    SelfSignedServer server;
    if (!server.Start(folder.path()))
        QSKIP("no openssl program or no TLS in Qt to make a server with");
    FetchClient cli;
    cli.timeoutMs = 10000;
    int finished = 0;
    cli.OnFinished = [&] { ++finished; };
    cli.url = QStringLiteral("https://127.0.0.1:%1/ip").arg(server.Port());
    cli.Get();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    QCOMPARE(cli.error, QStringLiteral("secure connection failed: certificate not trusted"));
}

// The same server, its certificate now in the system's CA store: the helper runs in a mount
// namespace of its own where a folder holding the test's certificate under its subject hash
// (and no bundle file) is mounted over /etc/ssl/certs. The product has no other way to trust
// a CA.
void TstFetchReasons::trustedCertificate_data() {
    QTest::addColumn<QString>("certifiedName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the name asked for") << "127.0.0.1"
                                        << "127.0.0.1" << QString();
    QTest::newRow("another name") << "echo.example"
                                  << "127.0.0.1"
                                  << "secure connection failed: certificate is for another name";
}

void TstFetchReasons::trustedCertificate() {
    QFETCH(QString, certifiedName);
    QFETCH(QString, host);
    QFETCH(QString, reason);
    const QString system = QStringLiteral("/etc/ssl/certs");
    QString how;
    for (const QString& option : {QStringLiteral("-m"), QStringLiteral("-rm")}) {
        if (QProcess::execute(QStringLiteral("unshare"),
                              {option, QStringLiteral("mount"), QStringLiteral("--bind"),
                               QDir::tempPath(), system}) == 0) {
            how = option;
            break;
        }
    }
    if (how.isEmpty())
        QSKIP("no mount namespace here to trust a CA of the test's own in (unshare -m, -rm)");
    QTemporaryDir folder;
    SelfSignedServer server;
    if (!server.Start(folder.path(), certifiedName))
        QSKIP("no openssl program or no TLS in Qt to make a server with");
    const QString store = folder.filePath(QStringLiteral("certs"));
    QVERIFY(QDir().mkpath(store));
    QVERIFY(QFile::copy(server.CertificateFile(folder.path()), store + "/test.pem"));
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), store}), 0);
    QFile wrapper(folder.filePath(QStringLiteral("fetch-trusting")));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    wrapper.write("#!/bin/sh\nexec unshare " + how.toLatin1() + " sh -c 'mount --bind \"$0\" " +
                  system.toLatin1() + " && exec \"$@\"' " + store.toUtf8() + " " +
                  FetchClient::HelperPath().toUtf8() + " \"$@\"\n");
    wrapper.close();
    QVERIFY(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    FetchClient cli;
    cli.helper = wrapper.fileName();
    cli.timeoutMs = 10000;
    int finished = 0;
    QByteArray body;
    cli.OnBody = [&](const QByteArray& got) { body = got; };
    cli.OnFinished = [&] { ++finished; };
    cli.url = QStringLiteral("https://%1:%2/ip").arg(host).arg(server.Port());
    cli.Get();
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 15000);
    QCOMPARE(cli.error, reason);
    QCOMPARE(body, reason.isEmpty() ? QByteArray("203.0.113.7") : QByteArray());
}

QTEST_GUILESS_MAIN(TstFetchReasons)
#include "tst_fetchreasons.moc"
