#pragma once
// What the watch remembers: the address and its times (kept in the settings file), and
// whether the latest attempts failed (kept for the session only).

#include "util/DateTime.h"

#include <QString>

namespace wanolog {

struct WatchState {
    static inline const QString kNoAddress = QStringLiteral("0.0.0.0");

    QString address = kNoAddress; // the known address; kNoAddress: none found yet
    TDateTime changedLast = 0;    // since when it is known (0: never)
    TDateTime constantLast = 0;   // the start of the span the constant-address limit measures
    TDateTime runLast = 0;        // the last reply that gave an address (0: never)

    // Failed attempts: the address counts as unknown since the first failure after the
    // last address.
    bool noAddress = false;
    TDateTime noAddressSince = 0;

    // The IPv6 watch: the known prefix ("2001:db8:1:2::/64"; empty: none found yet) and its
    // times, kept like the address's.
    QString prefix6;
    TDateTime prefix6ChangedLast = 0;
    TDateTime prefix6RunLast = 0;
    // This session: the IPv6 services have failed since then (0: they have not); the machine
    // has no IPv6 route, which is no failure.
    TDateTime noPrefix6Since = 0;
    bool noIpv6Route = false;

    bool AddressKnown() const { return address != kNoAddress; }
};

} // namespace wanolog
