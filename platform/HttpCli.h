#pragma once
// Asynchronous HTTP GET on libcurl's multi interface, driven by the Qt event loop
// (one socket notifier pair per socket and one single-shot timer); no worker thread.
// Events always come from the event loop, after libcurl has let go of the transfer,
// so a handler may start the next request or abort the running one.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <curl/curl.h>
#include <exception>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace wanolog {

class HttpCli : public QObject {
    Q_OBJECT

public:
    explicit HttpCli(QObject* parent = nullptr);
    ~HttpCli() override; // drops a running transfer without firing events

    QString URL;
    int iTimeoutMs = 30000; // the whole request, redirects included
    // When >= 0 the transfer is cut as soon as the body holds this many bytes and
    // what was collected (at least this much) is delivered as the body.
    qsizetype iMaxBody = -1;

    // Starts a GET and returns at once. Throws EError while a request is still
    // running, which lasts until its session-closed event has been fired.
    void GetASync();
    // Ends the running request without document data; session-closed still follows once.
    void Abort();
    bool Busy() const;

    // The whole body of the final reply, once, only for a 2xx status.
    std::function<void(const QByteArray& body)> OnDocData;
    // Once at the end of every request, whatever its outcome.
    std::function<void()> OnSessionClosed;
    // Never fired: no proxy is ever used. Kept for the owner's event wiring.
    std::function<void(int code, const QString& message)> OnSocksError;
    // Receives what escaped one of the handlers above, after the client has aborted
    // its connection; the owner reports it.
    std::function<void(std::exception_ptr)> OnEventError;

private:
    bool EnsureMultiP(); // libcurl set up on first use
    enum class TStage { stIdle, stTransfer, stDocData, stClosed };
    struct TSocketWatch {
        QSocketNotifier* xRead = nullptr;
        QSocketNotifier* xWrite = nullptr;
    };

    static int SocketCb(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int TimerCb(CURLM* multi, long timeoutMs, void* userp);
    static size_t WriteCb(char* data, size_t size, size_t count, void* userp);

    void WatchSocketP(curl_socket_t s, int what);
    void SocketActionP(curl_socket_t s, int events);
    void CheckDoneP();
    void FinishTransferP(CURLcode result);
    void ReleaseEasyP();
    void QueueStepP();
    void StepP();
    void FireP(const std::function<void()>& handler);

    CURLM* xMulti = nullptr;
    CURL* xEasy = nullptr;
    curl_slist* xHeaders = nullptr;
    QTimer* xTimer = nullptr;
    QHash<curl_socket_t, TSocketWatch> hashSockets;
    TStage eStage = TStage::stIdle;
    bool fStepQueued = false;
    QByteArray baBody;
    qsizetype iMaxBodyRun = -1; // iMaxBody as it was when the request started
    bool fCut = false;          // the transfer was ended at iMaxBodyRun
};

} // namespace wanolog
