#pragma once
// Every option of the watch as plain data: its default is the member's initial value and
// its range is in Clamped(), the one place both live. The window binds its controls to
// these fields; the settings file reads and writes them through its key table.

#include "history/HistoryData.h"
#include "util/Moment.h"

#include <QString>

namespace wanolog {

struct WatchOptions {
    // General
    bool minimizeAfterFirstCheck = true; // window only
    // The echo services, URLs separated by blanks; empty: the built-in list. Read, never
    // written.
    QString echoUrls;
    // The same for the IPv6 watch: services asked over IPv6 only.
    QString echoUrls6;
    // Where the metrics go, in Prometheus's text format (relative: in the data folder);
    // empty: nowhere. Read, never written.
    QString metricsFile;
    // Asked after every check of the address that got one, and after every one that got
    // none; empty: not asked. Read, never written.
    QString heartbeatUrl;
    QString heartbeatFailUrl;

    // Check
    bool checkStartup = true;
    bool checkInterval = false;
    int intervalHours = 4;   // 0..23
    int intervalMinutes = 0; // 0..59
    bool checkDaily = false;
    int dailyHour = 0;   // 0..23
    int dailyMinute = 0; // 0..59
    bool checkNetChange = true;
    // A new address counts once a service on another host says the same.
    bool confirmChange = true;
    // The IPv6 prefix is watched beside the IPv4 address.
    bool watchIpv6 = false;
    int ipv6PrefixLength = 64; // 1..128: the bits of the address that make the prefix
    // Each check asks the router (the default route's gateway) first; it sends datagrams
    // to the gateway, so it is off unless asked for.
    bool askRouter = false;

    // Action: a new address
    bool newShowMessage = true; // window only
    bool newConfirm = false;    // window only
    bool newRunLine = false;
    QString newLine;
    QString newAddressName = QStringLiteral("New IP"); // the record's name; read, never written

    // Action: the same address for longer than the limit
    int constantLimitDays = 4;       // 0..99
    int constantLimitHours = 0;      // 0..99
    int constantLimitMinutes = 0;    // 0..59
    bool constantShowMessage = true; // window only
    bool constantConfirm = false;    // window only
    bool constantRunLine = false;
    QString constantLine;
    QString constantAddressName = QStringLiteral("IP fix for"); // read, never written

    QString clickLine; // what a left click on the tray icon opens; window only

    // The desktop's notification service tells of the event too; window only.
    bool newNotify = false;
    bool constantNotify = false;

    // The route probe's page: kept in the file, used by nothing today.
    QString dummyTarget = QStringLiteral("8.8.8.8");
    bool routerSubnetOnly = false;
    QString routerSubnet = QStringLiteral("192.168.1.*");
    int hopMax = 5;       // 1..255
    int hopTimeout = 400; // 100..10000

    // Every number brought to the nearer end of its range.
    WatchOptions Clamped() const;
    // The names shown in front of a record's detail, by kind.
    HistoryKindNames KindNames() const { return {QString(), newAddressName, constantAddressName}; }

    // The interval, the daily time (since midnight) and the constant-address limit.
    Millis Interval() const;
    Millis DailyTime() const;
    Millis ConstantLimit() const;

    bool operator==(const WatchOptions&) const = default;
};

} // namespace wanolog
