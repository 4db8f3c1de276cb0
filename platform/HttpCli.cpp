#include "platform/HttpCli.h"

#include "util/Errors.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>
#include <limits>
#include <utility>

namespace wanolog {

namespace {

// curl_global_init is not thread-safe by itself; a function-local static is.
CURLcode GlobalInitF() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    return rc;
}

const char* const csUserAgent = "Mozilla/4.0";
const char* const csAccept = "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
const char* const csPragma = "Pragma: no-cache";
const char* const csProtocols = "http,https";

QString CurlTextF(const char* what, const char* why) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromUtf8(why));
}

} // namespace

HttpCli::HttpCli(QObject* parent) : QObject(parent), xTimer(new QTimer(this)) {
    xTimer->setSingleShot(true);
    connect(xTimer, &QTimer::timeout, this, [this] { SocketActionP(CURL_SOCKET_TIMEOUT, 0); });
    // libcurl (and the TLS library it loads) is set up at the first request, so creating
    // the client costs the program's start-up nothing.
}

bool HttpCli::EnsureMultiP() {
    if (xMulti)
        return true;
    if (GlobalInitF() != CURLE_OK)
        return false;
    xMulti = curl_multi_init();
    if (!xMulti)
        return false;
    curl_multi_setopt(xMulti, CURLMOPT_SOCKETFUNCTION, &HttpCli::SocketCb);
    curl_multi_setopt(xMulti, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(xMulti, CURLMOPT_TIMERFUNCTION, &HttpCli::TimerCb);
    curl_multi_setopt(xMulti, CURLMOPT_TIMERDATA, this);
    return true;
}

HttpCli::~HttpCli() {
    xTimer->stop();
    if (xEasy)
        ReleaseEasyP();
    if (xMulti) {
        // Nothing may call back into a half-destroyed client.
        curl_multi_setopt(xMulti, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(xMulti, CURLMOPT_TIMERFUNCTION, nullptr);
        curl_multi_cleanup(xMulti);
    }
}

void HttpCli::GetASync() {
    if (eStage != TStage::stIdle)
        throw EError(QStringLiteral("The previous HTTP request is still running"));
    if (!EnsureMultiP())
        throw EError(QStringLiteral("The HTTP client could not be initialised"));
    CURL* easy = curl_easy_init();
    if (!easy)
        throw EError(QStringLiteral("The HTTP request could not be created"));

    curl_slist* headers = nullptr;
    for (const char* h : {csAccept, csPragma}) {
        curl_slist* more = curl_slist_append(headers, h);
        if (!more) {
            curl_slist_free_all(headers);
            curl_easy_cleanup(easy);
            throw EError(QStringLiteral("The HTTP request could not be created"));
        }
        headers = more;
    }

    const QByteArray baUrl = URL.toUtf8();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, baUrl.constData());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_USERAGENT, csUserAgent);
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_TIMEOUT_MS, long(qMax(iTimeoutMs, 1))); // 0 would mean no limit at all
    set(CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_V4));
    // An empty proxy also overrides http_proxy, ALL_PROXY and friends.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROTOCOLS_STR, csProtocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, csProtocols);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, &HttpCli::WriteCb);
    set(CURLOPT_WRITEDATA, this);
    if (rc != CURLE_OK) {
        curl_slist_free_all(headers);
        curl_easy_cleanup(easy);
        throw EError(CurlTextF("The HTTP request could not be set up", curl_easy_strerror(rc)));
    }

    xEasy = easy;
    xHeaders = headers;
    baBody.clear();
    iMaxBodyRun = iMaxBody;
    fCut = false;
    const CURLMcode mrc = curl_multi_add_handle(xMulti, xEasy);
    if (mrc != CURLM_OK) {
        ReleaseEasyP();
        throw EError(CurlTextF("The HTTP request could not be started", curl_multi_strerror(mrc)));
    }
    eStage = TStage::stTransfer;
}

void HttpCli::Abort() {
    if (eStage == TStage::stTransfer) {
        ReleaseEasyP();
        baBody.clear();
        eStage = TStage::stClosed;
        QueueStepP();
    } else if (eStage == TStage::stDocData) {
        // The delivery is already queued; it now only closes the session.
        baBody.clear();
        eStage = TStage::stClosed;
    }
}

bool HttpCli::Busy() const {
    return eStage != TStage::stIdle;
}

int HttpCli::SocketCb(CURL*, curl_socket_t s, int what, void* userp, void*) {
    static_cast<HttpCli*>(userp)->WatchSocketP(s, what);
    return 0;
}

int HttpCli::TimerCb(CURLM*, long timeoutMs, void* userp) {
    QTimer* timer = static_cast<HttpCli*>(userp)->xTimer;
    if (timeoutMs < 0)
        timer->stop();
    else // zero fires on the next turn of the event loop, never inside libcurl
        timer->start(int(qMin(timeoutMs, long(std::numeric_limits<int>::max()))));
    return 0;
}

size_t HttpCli::WriteCb(char* data, size_t size, size_t count, void* userp) {
    auto* self = static_cast<HttpCli*>(userp);
    const size_t len = size * count;
    self->baBody.append(data, qsizetype(len));
    if (self->iMaxBodyRun >= 0 && self->baBody.size() >= self->iMaxBodyRun) {
        self->fCut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

void HttpCli::WatchSocketP(curl_socket_t s, int what) {
    if (what == CURL_POLL_REMOVE) {
        const auto it = hashSockets.constFind(s);
        if (it == hashSockets.cend())
            return;
        // Called from inside socket_action, possibly while one of these notifiers is
        // still emitting: switch them off now, free them later.
        for (QSocketNotifier* n : {it->xRead, it->xWrite}) {
            n->setEnabled(false);
            n->deleteLater();
        }
        hashSockets.erase(it);
        return;
    }
    TSocketWatch& watch = hashSockets[s];
    if (!watch.xRead) {
        watch.xRead = new QSocketNotifier(qintptr(s), QSocketNotifier::Read, this);
        watch.xWrite = new QSocketNotifier(qintptr(s), QSocketNotifier::Write, this);
        connect(watch.xRead, &QSocketNotifier::activated, this,
                [this, s] { SocketActionP(s, CURL_CSELECT_IN); });
        connect(watch.xWrite, &QSocketNotifier::activated, this,
                [this, s] { SocketActionP(s, CURL_CSELECT_OUT); });
    }
    watch.xRead->setEnabled((what & CURL_POLL_IN) != 0);
    watch.xWrite->setEnabled((what & CURL_POLL_OUT) != 0);
}

void HttpCli::SocketActionP(curl_socket_t s, int events) {
    if (!xMulti)
        return;
    int running = 0;
    curl_multi_socket_action(xMulti, s, events, &running);
    CheckDoneP();
}

void HttpCli::CheckDoneP() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(xMulti, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == xEasy && xEasy)
            FinishTransferP(msg->data.result); // msg is invalid after this
    }
}

void HttpCli::FinishTransferP(CURLcode result) {
    long status = 0;
    curl_easy_getinfo(xEasy, CURLINFO_RESPONSE_CODE, &status);
    const bool fComplete = result == CURLE_OK || (result == CURLE_WRITE_ERROR && fCut);
    ReleaseEasyP();
    if (fComplete && status >= 200 && status <= 299) {
        eStage = TStage::stDocData;
    } else {
        baBody.clear();
        eStage = TStage::stClosed;
    }
    QueueStepP();
}

void HttpCli::ReleaseEasyP() {
    curl_multi_remove_handle(xMulti, xEasy);
    curl_easy_cleanup(xEasy);
    xEasy = nullptr;
    curl_slist_free_all(xHeaders);
    xHeaders = nullptr;
}

void HttpCli::QueueStepP() {
    if (fStepQueued)
        return;
    fStepQueued = true;
    QMetaObject::invokeMethod(this, &HttpCli::StepP, Qt::QueuedConnection);
}

void HttpCli::StepP() {
    fStepQueued = false;
    if (eStage == TStage::stDocData) {
        eStage = TStage::stClosed;
        const QByteArray body = std::exchange(baBody, QByteArray());
        // Session-closed comes on a later turn of the event loop, as a separate event.
        QueueStepP();
        FireP([&] {
            if (OnDocData)
                OnDocData(body);
        });
    } else if (eStage == TStage::stClosed) {
        eStage = TStage::stIdle;
        FireP([&] {
            if (OnSessionClosed)
                OnSessionClosed();
        });
    }
}

void HttpCli::FireP(const std::function<void()>& handler) {
    const QPointer<HttpCli> alive(this);
    try {
        handler();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive)
            return;
        // A handler that failed may have left a new request behind.
        Abort();
        if (!OnEventError) {
            qWarning("HttpCli: an event handler failed and nobody takes the error");
            return;
        }
        try {
            OnEventError(error);
        } catch (...) {
            // Must not unwind through the event loop.
            qCritical("HttpCli: the error handler itself failed");
        }
    }
}

} // namespace wanolog
