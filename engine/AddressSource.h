#pragma once
// Where a watch learns its address. A probe asks its sources in turn; a source answers
// through the probe, from the event loop: IpProbe::OnSourceReply with what it got, then
// IpProbe::OnSourceFinished. An echo service over the HTTP helper is one kind. A new address
// is confirmed by a source of another origin: another host, or another kind of source.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace wanolog {

class FetchClient;

class AddressSource {
public:
    virtual ~AddressSource() = default;
    // How messages name it ("host:port").
    virtual QString Name() const = 0;
    // Who answers: its kind and its host. Sources of another origin confirm each other.
    virtual QString Origin() const = 0;
    // Asks for an address of the family, at most maxReply bytes of it. Raises when it
    // cannot start at all; then nothing follows.
    virtual void Ask(int family, qsizetype maxReply) = 0;
    // Still busy with an earlier request (whose end is still to come).
    virtual bool Busy() const = 0;
    // Why the latest request got nothing; empty when nothing was said.
    virtual QString Error() const = 0;
    // Whether its new address counts (confirmed where it must be). One that does not (the
    // router) gives a hint: an address other than the known one is asked of the sources
    // after it, as a check without it would ask them, and their answer is what counts.
    virtual bool Decides() const { return true; }
    // A hint's source learns the answer the check ended with: the known address it gave
    // itself, or what the sources after it said.
    virtual void Judged(const QString& answer) { Q_UNUSED(answer); }
    // How the metrics file names it (its failures are counted by this): an echo service's
    // host; a source of another kind, its origin ("router").
    virtual QString Label() const { return Origin(); }
};

// An HTTP echo service: the helper fetches the URL, the body is the address. All echo
// sources of a probe share its one fetch client.
class EchoSource final : public AddressSource {
public:
    EchoSource(QString url, FetchClient& client);
    QString Name() const override;
    QString Origin() const override;
    void Ask(int family, qsizetype maxReply) override;
    bool Busy() const override;
    QString Error() const override;
    QString Label() const override;

private:
    QString url;
    FetchClient& client;
};

using AddressSources = std::vector<std::shared_ptr<AddressSource>>;

// The sources of one check, in the order they are asked: the router where it is asked, then
// the echo services of the list (an empty list asks the helper for nothing, which tells
// why). A new kind of source is one class and one line here.
AddressSources MakeSources(const QStringList& echoUrls, FetchClient& echoClient,
                           const std::shared_ptr<AddressSource>& router = nullptr);

} // namespace wanolog
