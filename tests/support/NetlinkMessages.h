#pragma once
// Routing messages of the kernel, made byte by byte, for the tests that feed the network
// watch and the router watch messages of their own.

#include <QByteArray>
#include <QtGlobal>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>

namespace wanolog::test {

inline QByteArray Raw(const void* p, std::size_t n) {
    return QByteArray(static_cast<const char*>(p), qsizetype(n));
}

inline QByteArray Aligned(QByteArray b) {
    while (b.size() % 4)
        b.append('\0');
    return b;
}

inline QByteArray Attr(unsigned short type, const QByteArray& data) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
    a.rta_type = type;
    return Aligned(Raw(&a, sizeof a) + data);
}

inline QByteArray U32(quint32 v) {
    return Raw(&v, sizeof v);
}

inline QByteArray Ip(const char* text) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, text, buf) == 1)
        return Raw(buf, 4);
    if (inet_pton(AF_INET6, text, buf) == 1)
        return Raw(buf, 16);
    qFatal("bad address %s", text);
}

inline QByteArray Message(unsigned short type, const QByteArray& body, unsigned pid) {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(body.size());
    h.nlmsg_type = type;
    h.nlmsg_pid = pid;
    return Aligned(Raw(&h, sizeof h) + body);
}

inline QByteArray Route(unsigned short type, int oif, const char* gateway, int dstLen = 0,
                        unsigned char table = RT_TABLE_MAIN, unsigned char rtype = RTN_UNICAST,
                        unsigned flags = 0, unsigned pid = 0) {
    const QByteArray gw = Ip(gateway);
    rtmsg r{};
    r.rtm_family = gw.size() == 4 ? AF_INET : AF_INET6;
    r.rtm_dst_len = static_cast<unsigned char>(dstLen);
    r.rtm_table = table;
    r.rtm_type = rtype;
    r.rtm_protocol = RTPROT_BOOT;
    r.rtm_scope = RT_SCOPE_UNIVERSE;
    r.rtm_flags = flags;
    QByteArray attrs =
        Attr(RTA_TABLE, U32(table)) + Attr(RTA_OIF, U32(quint32(oif))) + Attr(RTA_GATEWAY, gw);
    if (dstLen > 0)
        attrs += Attr(RTA_DST, Ip(gw.size() == 4 ? "128.0.0.0" : "8000::"));
    return Message(type, Aligned(Raw(&r, sizeof r)) + attrs, pid);
}

} // namespace wanolog::test
