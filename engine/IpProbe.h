#pragma once
// One check of one watch: asks its address sources in turn (the echo services, through the
// fetch client) until one replies with a public address. One attempt at a time; a check
// that gets no address from any source is one failure, told with the last one's reason. An
// address other than the known one is asked again of the next source of another origin
// (another host, or another kind of source) before it counts. A source that does not decide
// (the router) gives a hint: its address, if not the known one, is asked of the sources
// after it, whose answer counts.

#include "engine/AddressSource.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace wanolog {

class FetchClient;

class IpProbe : public QObject {
    Q_OBJECT
public:
    // Anything this long or longer is no address; the download stops there.
    static constexpr qsizetype kMaxReply = 20;
    // The same for the IPv6 watch: an IPv6 address has up to 45 characters.
    static constexpr qsizetype kMaxReply6 = 64;

    // What one check asks and what it compares with.
    struct Request {
        AddressSources sources; // asked in this order (MakeSources)
        int family = 4;         // the sources are asked over IPv4 only, or over IPv6 only
        int prefixLength = 0;   // IPv6: what is watched is the prefix of this many bits
        QString known;          // the known address (IPv4) or prefix (IPv6); empty: none
        bool confirm = false;   // a new address counts once another host says the same
    };

    explicit IpProbe(QObject* parent = nullptr);

    // Starts asking; false (and nothing starts) while a check runs, or with no source.
    bool Start(const Request& request);
    bool Running() const { return running; }
    FetchClient& Client() { return *echoClient; }

    // The client's events; tests hand replies in here.
    void OnSourceReply(const QByteArray& body);
    void OnSourceFinished();

    // A source replied with an address, confirmed where it had to be; the check is over. It
    // comes as what it stands for: the address, or for IPv6 its prefix (AddressKey).
    std::function<void(const QString& key)> OnAddress;
    // No source gave an address: the last one asked and why.
    std::function<void(const QString& source, const QString& reason)> OnFailed;
    // The source asked to confirm said something else: "<host> says <address>, <host> says
    // <address>". The check is over.
    std::function<void(const QString& disagreement)> OnUnconfirmed;
    // One source's attempt got nothing (the check goes on with the next one, or ends): the
    // source and why.
    std::function<void(const AddressSource& source, const QString& reason)> OnSourceFailed;
    // What escaped the handlers above, reported by the owner.
    std::function<void(std::exception_ptr)> OnError;

private:
    void AskNextSource();
    // The attempt at the current source failed: the next one, or the whole check ends.
    void AttemptFailed(const QString& reason);
    // The index of the next source to confirm with (of another origin than the first
    // answer's), from `from` on; -1 when there is none.
    int NextConfirmingSource(int from) const;
    // Why a reply is no address this watch takes; empty when it is one.
    QString Refusal(const QString& address) const;
    QString KeyOf(const QString& address) const;
    qsizetype MaxReply() const { return request.family == 6 ? kMaxReply6 : kMaxReply; }
    void Finish(const QString& address);

    FetchClient* echoClient = nullptr;
    bool running = false;
    Request request;
    int sourceIndex = 0;
    bool gotAddress = false;
    QString replyFailure; // why the reply was no address; empty: the client's own reason
    // Confirming: the first answer and who gave it; the request is made once the client has
    // ended the one that gave it.
    bool confirming = false;
    bool confirmPending = false;
    QString firstAddress;
    int firstIndex = -1;
    // A hint (a source that does not decide) and whether the sources after it are still to
    // be asked, once the client has ended its request.
    int hintIndex = -1;
    bool hintPending = false;
};

} // namespace wanolog
