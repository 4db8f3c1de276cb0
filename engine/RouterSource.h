#pragma once
// The router as an address source ("Ask the router first"): the gateway of the default route
// is asked for its public IPv4 address over the helper (NAT-PMP, then UPnP IGD), before the
// echo services. Its word is a hint the echo services judge: the same address as the known
// one ends the check there; another is asked of them, and counts only as they say. The
// engine keeps the one router between checks: whether its word is used, and the UPnP
// control URL that answered, until it fails.

#include "engine/AddressSource.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace wanolog {

class FetchClient;
class IpProbe;

class RouterSource final : public AddressSource {
public:
    // Whether its word is used, or why not.
    enum class Word {
        Untried,      // not asked since the start or the latest network change
        Used,         // it answered and an echo service agreed
        Contradicted, // the echo services see another address
        NoPublic,     // it has no public address (a second NAT, carrier-grade NAT)
        NoRouter,     // nobody answered at the gateway
    };

    RouterSource();
    ~RouterSource() override;

    // The probe it answers in a check (the IPv4 watch's).
    void SetProbe(IpProbe* probe) { this->probe = probe; }
    // Whether a check asks it: untried, or its word used.
    bool Askable() const { return word == Word::Untried || word == Word::Used; }
    // The network changed: asked again, and it must agree again.
    void NetworkChanged();
    // Asks it alone, outside a check (the poll while its word is used): OnPolled follows,
    // with what it said when it answered (its address; empty: it has none any more).
    void Poll();
    bool Polling() const { return polling; }

    Word State() const { return word; }
    QString Address() const { return address; }
    // "NAT-PMP" or "UPnP"; empty before an answer.
    QString Protocol() const { return protocol; }
    // Why its word is not used, in the words of --status; empty while it is (or untried).
    QString WhyNot() const;

    // AddressSource
    QString Name() const override;
    QString Origin() const override;
    void Ask(int family, qsizetype maxReply) override;
    bool Busy() const override;
    QString Error() const override;
    bool Decides() const override { return false; }
    void Judged(const QString& answer) override;

    // A word of its own for the list and the journal, once: why its word is not used.
    std::function<void(const QString& text)> OnNotice;
    std::function<void(const QString& address, bool answered)> OnPolled;
    // What escaped a handler above or the probe's, reported by the owner.
    std::function<void(std::exception_ptr)> OnError;
    // The helper's client (tests point it at a fake helper).
    FetchClient& Client() { return *client; }

private:
    // What the helper is asked on its standard input.
    QString HelperRequest() const;
    void OnReply(const QByteArray& body);
    void OnFinished();
    // Its word is not used, for this reason: said once for the same reason in a row.
    void NotUsed(Word why, const QString& text);

    std::unique_ptr<FetchClient> client;
    IpProbe* probe = nullptr;
    Word word = Word::Untried;
    bool inCheck = false; // the running request is a check's, not the poll's
    bool polling = false;
    QString address;                 // the latest public address it gave
    QString protocol;                // how it gave it
    QString controlUrl, serviceType; // the UPnP service that answered; empty: none kept
    QString replied;                 // the running request's address; empty: none (yet)
    QString failure;                 // why the running request gave no address
    QString why;                     // why its word is not used
    QString told;                    // the latest notice, not told again in a row
};

} // namespace wanolog
