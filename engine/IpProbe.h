#pragma once
// One check: asks the echo services in turn through the fetch client until one replies
// with an address. One attempt at a time; a check that gets no address from any service
// is one failure, told with the last service's reason.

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

    explicit IpProbe(QObject* parent = nullptr);

    // Starts asking `services` in order; false (and nothing starts) while a check runs.
    bool Start(const QStringList& services);
    bool Running() const { return running; }
    FetchClient& Client() { return *echoClient; }

    // The client's events; tests hand replies in here.
    void OnEchoReply(const QByteArray& body);
    void OnEchoFinished();

    // A service replied with this address; the check is over.
    std::function<void(const QString& address)> OnAddress;
    // No service gave an address: the last one asked and why.
    std::function<void(const QString& service, const QString& reason)> OnFailed;
    // What escaped the two handlers above, reported by the owner.
    std::function<void(std::exception_ptr)> OnError;

private:
    void AskNextService();
    // The attempt at the current service failed: the next one, or the whole check fails.
    void AttemptFailed(const QString& reason);

    FetchClient* echoClient = nullptr;
    bool running = false;
    QStringList services;
    int serviceIndex = 0;
    bool gotAddress = false;
    QString replyFailure; // why the reply was no address; empty: the client's own reason
};

} // namespace wanolog
