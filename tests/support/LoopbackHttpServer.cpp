#include "support/LoopbackHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace wanolog::test {

namespace {

constexpr qint64 ciChunk = 64 * 1024;
constexpr qint64 ciQueueLimit = 256 * 1024; // keeps the large body paced by the client
constexpr qsizetype ciMaxHead = 64 * 1024;

QByteArray Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

// "0123456789" repeated, starting at body offset `offset`.
QByteArray PatternF(qint64 offset, qint64 length) {
    static const QByteArray digits = QByteArray("0123456789").repeated(ciChunk / 10 + 2);
    return digits.mid(qsizetype(offset % 10), qsizetype(length));
}

QString PathOfF(const QByteArray& target) {
    const qsizetype q = target.indexOf('?');
    return QString::fromLatin1(q < 0 ? target : target.left(q));
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : LoopbackHttpServer(QHostAddress(QHostAddress::LocalHost), parent) {}

LoopbackHttpServer::LoopbackHttpServer(const QHostAddress& address, QObject* parent)
    : QObject(parent) {
    connect(&xServer, &QTcpServer::newConnection, this, &LoopbackHttpServer::AcceptP);
    xServer.listen(address, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The sockets die with xServer; none of them may call back into this half-gone object.
    for (QTcpSocket* socket : xServer.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        socket->abort();
    }
}

QString LoopbackHttpServer::url(const QString& path) const {
    const QHostAddress host = xServer.serverAddress();
    const QString name = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return QStringLiteral("http://%1:%2%3").arg(name).arg(port()).arg(path);
}

void LoopbackHttpServer::reply(const QString& path, int status, const QByteArray& body) {
    TRoute r;
    r.eKind = TKind::kReply;
    r.iStatus = status;
    r.baBody = body;
    hashRoutes.insert(path, r);
}

void LoopbackHttpServer::redirectChain(const QString& path, int hops, const QString& target) {
    TRoute r;
    r.eKind = TKind::kRedirect;
    r.iHops = hops;
    r.sTarget = target;
    hashRoutes.insert(path, r);
}

void LoopbackHttpServer::largeBody(const QString& path, qint64 bytes) {
    TRoute r;
    r.eKind = TKind::kLarge;
    r.iBytes = bytes;
    hashRoutes.insert(path, r);
}

void LoopbackHttpServer::hang(const QString& path) {
    TRoute r;
    r.eKind = TKind::kHang;
    hashRoutes.insert(path, r);
}

void LoopbackHttpServer::closeAtOnce(const QString& path) {
    TRoute r;
    r.eKind = TKind::kClose;
    hashRoutes.insert(path, r);
}

int LoopbackHttpServer::requestCount(const QString& path) const {
    int n = 0;
    for (const QString& t : lTargets)
        n += PathOfF(t.toLatin1()) == path ? 1 : 0;
    return n;
}

void LoopbackHttpServer::AcceptP() {
    while (QTcpSocket* socket = xServer.nextPendingConnection()) {
        ++iConnections;
        hashConns.insert(socket, TConn());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadP(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this,
                [this, socket](qint64 bytes) { WrittenP(socket, bytes); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            hashConns.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::ReadP(QTcpSocket* socket) {
    auto it = hashConns.find(socket);
    if (it == hashConns.end())
        return;
    const QByteArray in = socket->readAll();
    if (it->iRequest >= 0) { // whatever follows the headers belongs to the same record
        lRequests[it->iRequest] += in;
        return;
    }
    it->baIn += in;
    const qsizetype end = it->baIn.indexOf("\r\n\r\n");
    if (end < 0) {
        if (it->baIn.size() > ciMaxHead)
            socket->abort();
        return;
    }
    it->iRequest = int(lRequests.size());
    lRequests.append(it->baIn);
    const QList<QByteArray> words = it->baIn.left(it->baIn.indexOf("\r\n")).split(' ');
    const QByteArray target = words.size() >= 2 ? words.at(1) : QByteArray();
    lTargets.append(QString::fromLatin1(target));
    AnswerP(socket, target); // may close the socket: nothing after this
}

void LoopbackHttpServer::AnswerP(QTcpSocket* socket, const QByteArray& target) {
    const QString path = PathOfF(target);
    hashConns[socket].sPath = path;
    const auto route = hashRoutes.constFind(path);
    if (route == hashRoutes.cend()) {
        SendP(socket, 404, {}, "not found", -1);
        return;
    }
    switch (route->eKind) {
    case TKind::kReply:
        SendP(socket, route->iStatus, {}, route->baBody, -1);
        break;
    case TKind::kRedirect: {
        const int hop = QUrlQuery(QUrl(QString::fromLatin1(target)).query())
                            .queryItemValue(QStringLiteral("hop"))
                            .toInt();
        QString location;
        if (hop + 1 < route->iHops)
            location = url(path + QStringLiteral("?hop=%1").arg(hop + 1));
        else
            location = route->sTarget.startsWith(u'/') ? url(route->sTarget) : route->sTarget;
        SendP(socket, 302, "Location: " + location.toLatin1() + "\r\n", {}, -1);
        break;
    }
    case TKind::kLarge:
        hashConns[socket].iBodyLeft = route->iBytes;
        SendP(socket, 200, {}, {}, route->iBytes);
        FillP(socket);
        break;
    case TKind::kHang:
        break;
    case TKind::kClose:
        socket->close();
        break;
    }
}

void LoopbackHttpServer::SendP(QTcpSocket* socket, int status, const QByteArray& extraHeaders,
                               const QByteArray& body, qint64 announced) {
    const qint64 length = announced >= 0 ? announced : body.size();
    const QByteArray head =
        "HTTP/1.0 " + QByteArray::number(status) + ' ' + Reason(status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(length) +
        "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    hashConns[socket].iHeadLeft = head.size();
    socket->write(head);
    socket->write(body);
    if (announced < 0)
        socket->disconnectFromHost(); // after the queued bytes are out
}

void LoopbackHttpServer::FillP(QTcpSocket* socket) {
    TConn& c = hashConns[socket];
    while (c.iBodyLeft > 0 && socket->bytesToWrite() < ciQueueLimit) {
        const qint64 n = qMin(ciChunk, c.iBodyLeft);
        socket->write(PatternF(c.iBodyQueued, n));
        c.iBodyQueued += n;
        c.iBodyLeft -= n;
    }
    if (c.iBodyLeft == 0)
        socket->disconnectFromHost();
}

void LoopbackHttpServer::WrittenP(QTcpSocket* socket, qint64 bytes) {
    auto it = hashConns.find(socket);
    if (it == hashConns.end())
        return;
    const qint64 head = qMin(bytes, it->iHeadLeft);
    it->iHeadLeft -= head;
    hashBodyWritten[it->sPath] += bytes - head;
    if (it->iBodyLeft > 0)
        FillP(socket);
}

} // namespace wanolog::test
