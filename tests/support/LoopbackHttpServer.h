#pragma once
// A small HTTP server on 127.0.0.1 (or [::1]) for tests, driven by the event loop of the
// test's own thread. Every reply is HTTP/1.0 and closes the connection.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace wanolog::test {

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    // Listens on 127.0.0.1 at a port the system picks.
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    // Listens on address (QHostAddress::LocalHostIPv6 for [::1]) at a port the system picks.
    explicit LoopbackHttpServer(const QHostAddress& address, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    bool isListening() const { return xServer.isListening(); }
    quint16 port() const { return xServer.serverPort(); }
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>") + path; path starts with "/".
    QString url(const QString& path) const;

    // Behaviours per path; the query is ignored when matching. Unknown paths get 404.
    void reply(const QString& path, int status, const QByteArray& body);
    // `hops` replies of 302 in a row (path, path?hop=1, ...); the last points at `target`,
    // a path on this server or a full URL.
    void redirectChain(const QString& path, int hops, const QString& target);
    // A 200 reply announcing `bytes` of "0123456789..." and writing it in chunks only as
    // fast as the client takes it, so bodyBytesWritten() shows how much it really took.
    void largeBody(const QString& path, qint64 bytes);
    // Reads the request and never answers.
    void hang(const QString& path);
    // Reads the request and closes the connection without a reply.
    void closeAtOnce(const QString& path);

    // Everything each client sent on its connection (request line, headers, anything
    // after them), in arrival order; a request enters once its headers are complete.
    QList<QByteArray> requests() const { return lRequests; }
    // Request targets as sent, e.g. "/r?hop=2".
    QStringList targets() const { return lTargets; }
    // Requests whose path (query ignored) is `path`.
    int requestCount(const QString& path) const;
    // Connections accepted so far, whether or not a request came.
    int connectionCount() const { return iConnections; }
    // Connections still open.
    int openConnections() const { return int(hashConns.size()); }
    // Body bytes of replies to `path` handed to the operating system so far.
    qint64 bodyBytesWritten(const QString& path) const { return hashBodyWritten.value(path); }

private:
    enum class TKind { kReply, kRedirect, kLarge, kHang, kClose };
    struct TRoute {
        TKind eKind = TKind::kReply;
        int iStatus = 200;
        QByteArray baBody;
        int iHops = 0;
        QString sTarget;
        qint64 iBytes = 0;
    };
    struct TConn {
        QByteArray baIn;
        int iRequest = -1;    // index into lRequests once the headers are in
        QString sPath;        // path of the request being answered
        qint64 iHeadLeft = 0; // reply head bytes not yet handed to the system
        qint64 iBodyLeft = 0; // large body bytes not yet queued
        qint64 iBodyQueued = 0;
    };

    void AcceptP();
    void ReadP(QTcpSocket* socket);
    void AnswerP(QTcpSocket* socket, const QByteArray& target);
    void SendP(QTcpSocket* socket, int status, const QByteArray& extraHeaders,
               const QByteArray& body, qint64 announced);
    void FillP(QTcpSocket* socket);
    void WrittenP(QTcpSocket* socket, qint64 bytes);

    QTcpServer xServer;
    QHash<QString, TRoute> hashRoutes;
    QHash<QTcpSocket*, TConn> hashConns;
    QHash<QString, qint64> hashBodyWritten;
    QList<QByteArray> lRequests;
    QStringList lTargets;
    int iConnections = 0;
};

} // namespace wanolog::test
