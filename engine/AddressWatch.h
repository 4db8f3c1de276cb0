#pragma once
// One watch: the IPv4 address, or the IPv6 prefix. Both are instances of this one type,
// told apart by their family: the services they ask, how their
// part of the status line reads. The engine holds a list of them and drives each alike; a
// watch's part of the state is WatchState's for its family, its wait the schedule's.

#include "engine/IpProbe.h"
#include "engine/WatchEvent.h"
#include "engine/WatchOptions.h"

#include <QString>

#include <memory>

namespace wanolog {

class AddressWatch {
public:
    AddressWatch(int family, IpProbe* probe) : family(family), probe(probe) {}

    int Family() const { return family; }
    IpProbe& Probe() const { return *probe; }
    // The address watch leads: its answer is the check's answer (the window's and the
    // start-up check's), its failure turns the address unknown, its address can stay
    // constant past the limit.
    bool Leads() const { return family == 4; }

    // What one check of this watch asks, against what is known; the router first where it
    // is given.
    IpProbe::Request RequestFor(const WatchOptions& options, const QString& known,
                                const std::shared_ptr<AddressSource>& router = nullptr) const;
    // The texts of its part of the status line.
    QString AnsweredText(const QString& key, const QString& duration) const;
    QString FailingText(const QString& since, const QString& what) const;
    QString UnconfirmedText(const WatchEvent& event) const;
    QString NoRouteText() const;

    QString status; // its part of the status line; empty before its first answer

private:
    int family;
    IpProbe* probe; // owned by the engine
};

} // namespace wanolog
