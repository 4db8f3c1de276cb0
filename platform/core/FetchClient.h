#pragma once
// Asynchronous HTTP GET. The transfer runs in the helper program wanolog-fetch (libcurl),
// started per request and driven by the Qt event loop (its pipes and one guard timer); the
// tray program itself never loads libcurl. No worker thread. Events always come from the
// event loop, after the transfer is over, so a handler may start the next request or abort
// the running one.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <exception>
#include <functional>

class QTimer;

namespace wanolog {

// The reason a request over IPv6 fails with when the machine has no route to the public
// IPv6 internet: the engine tells it apart from a failure by this text.
inline constexpr char kNoIpv6Route[] = "no IPv6 route";
// The reasons the helper gives when asked for the router's address: the router answers but
// has no public address (NAT-PMP's "network failure", an empty UPnP answer), and no router
// answers at all.
inline constexpr char kRouterNetworkFailure[] = "network failure";
inline constexpr char kNoRouter[] = "no router answers";

class FetchClient : public QObject {
    Q_OBJECT

public:
    explicit FetchClient(QObject* parent = nullptr);
    ~FetchClient() override; // drops a running transfer without firing events

    // Where wanolog-fetch is looked for: next to the running program (the build tree),
    // then in the installed libexec folder relative to it. Empty when neither exists.
    static QString HelperPath();
    // The same for a program in folder, a name as the system spells it (any bytes). A
    // folder the local encoding cannot spell gives a name through /proc/self/fd.
    static QString HelperPathIn(const QByteArray& folder);

    QString url;
    int timeoutMs = 30000; // the whole request, redirects included
    // When >= 0 the transfer is cut as soon as the body holds this many bytes and
    // what was collected (at least this much) is delivered as the body.
    qsizetype maxBody = -1;
    QString helper = HelperPath(); // the helper program run for each request
    // The address family the request goes over, alone: 4 or 6.
    int family = 4;

    // Starts a GET and returns at once. Throws EError while a request is still
    // running, which lasts until its session-closed event has been fired, and when
    // the helper program is missing.
    void Get();
    // Ends the running request without document data; session-closed still follows once.
    void Abort();
    bool Busy() const;

    // Why the latest request gave no document, in words for the user ("connection refused",
    // "HTTP status 503", "timed out" ...): set before its session-closed event, empty when
    // a document came and while a request runs.
    QString error;

    // The whole body of the final reply, once, only for a 2xx status.
    std::function<void(const QByteArray& body)> OnBody;
    // Once at the end of every request, whatever its outcome.
    std::function<void()> OnFinished;
    // Receives what escaped one of the handlers above, after the client has aborted
    // its connection; the owner reports it.
    std::function<void(std::exception_ptr)> OnHandlerError;

private:
    enum class Stage { stIdle, stTransfer, stDocData, stClosed };

    void FinishTransfer(bool delivered, const QString& why = QString());
    QString HelperReason(int code, QProcess::ExitStatus status) const;
    void DropProcess();
    void QueueStep();
    void Step();
    void Fire(const std::function<void()>& handler);

    QProcess* helperProcess = nullptr;
    QTimer* guardTimer = nullptr; // kills a helper that overstays its own time-out
    Stage stage = Stage::stIdle;
    bool stepQueued = false;
    QByteArray body;
    QByteArray stderrText; // the helper's reason; only its first bytes are kept
    bool timedOut = false; // the guard timer had to kill the helper
};

} // namespace wanolog
