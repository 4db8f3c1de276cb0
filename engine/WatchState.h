#pragma once
// What the watch remembers: the address and its times (kept in the settings file), and
// whether the latest attempts failed (kept for the session only).

#include "util/Moment.h"

#include <QString>

namespace wanolog {

struct WatchState {
    static inline const QString kNoAddress = QStringLiteral("0.0.0.0");

    // This session, for each watch: whether its latest attempts failed and since when (the
    // address, or the prefix, counts as unknown since the first failure after its last
    // answer); whether the machine has no route of the family, which is no failure.
    struct Session {
        bool failing = false;
        Moment failingSince;
        bool noRoute = false;
    };

    QString address = kNoAddress; // the known address; kNoAddress: none found yet
    Moment changedLast;           // since when it is known (kNever: never)
    Moment constantLast;          // the start of the span the constant-address limit measures
    Moment runLast;               // the last reply that gave an address (kNever: never)

    Session session4; // the address's

    // The IPv6 watch: the known prefix ("2001:db8:1:2::/64"; empty: none found yet) and its
    // times, kept like the address's.
    QString prefix6;
    Moment prefix6ChangedLast;
    Moment prefix6RunLast;
    Session session6; // the prefix's

    bool AddressKnown() const { return address != kNoAddress; }

    // A watch's part, by family: what it knows (the address, or the prefix), since when,
    // its last answer, and its session.
    QString& Known(int family) { return family == 6 ? prefix6 : address; }
    Moment& ChangedLast(int family) { return family == 6 ? prefix6ChangedLast : changedLast; }
    Moment& RunLast(int family) { return family == 6 ? prefix6RunLast : runLast; }
    Session& SessionOf(int family) { return family == 6 ? session6 : session4; }
    const Session& SessionOf(int family) const { return family == 6 ? session6 : session4; }
};

} // namespace wanolog
