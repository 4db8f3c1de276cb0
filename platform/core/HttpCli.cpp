#include "platform/core/HttpCli.h"

#include "util/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>
#include <utility>

namespace wanolog {

namespace {

// Time the helper gets beyond the request's own time-out (its start-up, libcurl's set-up)
// before it is killed.
constexpr int kGraceMs = 5000;
// The helper's reason is one short line; a helper that writes more is not listened to.
constexpr qsizetype kMaxStderr = 512;
const QString csHelperPrefix = QStringLiteral("wanolog-fetch: ");

} // namespace

QString HttpCli::HelperPathF() {
    const QString sDir = QCoreApplication::applicationDirPath();
    for (const QString& sPath :
         {sDir + QStringLiteral("/wanolog-fetch"),
          QDir::cleanPath(sDir + QStringLiteral("/" WANOLOG_FETCH_RELATIVE "/wanolog-fetch"))}) {
        if (QFileInfo(sPath).isExecutable())
            return sPath;
    }
    return QString();
}

HttpCli::HttpCli(QObject* parent) : QObject(parent), xTimer(new QTimer(this)) {
    xTimer->setSingleShot(true);
    connect(xTimer, &QTimer::timeout, this, [this] {
        if (xProcess) {
            fTimedOut = true;
            xProcess->kill(); // finished() follows and ends the request as failed
        }
    });
}

HttpCli::~HttpCli() {
    xTimer->stop();
    DropProcessP();
    // Killed helpers not reaped yet: SIGKILL has them gone at once, so waiting is brief.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        process->waitForFinished(1000);
    }
}

void HttpCli::GetASync() {
    if (eStage != TStage::stIdle)
        throw EError(QStringLiteral("The previous HTTP request is still running"));
    if (sHelper.isEmpty()) {
        const QString sDir = QCoreApplication::applicationDirPath();
        throw EError(
            QStringLiteral("The HTTP helper wanolog-fetch was found neither in %1 nor in %2")
                .arg(sDir, QDir::cleanPath(sDir + QStringLiteral("/" WANOLOG_FETCH_RELATIVE))));
    }
    const QFileInfo helper(sHelper);
    if (!helper.isFile() || !helper.isExecutable())
        throw EError(QStringLiteral("The HTTP helper %1 cannot be run").arg(sHelper));

    auto* process = new QProcess(this);
    process->setProgram(sHelper);
    process->setArguments(
        {QString::number(qMax(iTimeoutMs, 1)), QString::number(qMax(iMaxBody, qsizetype(-1)))});
    // The helper's reason for a failure comes on its standard error, for sError.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == xProcess)
            baBody += process->readAllStandardOutput();
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QByteArray more = process->readAllStandardError();
        if (process == xProcess && baStderr.size() < kMaxStderr)
            baStderr += more.left(kMaxStderr - baStderr.size());
    });
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
                if (process != xProcess)
                    return;
                baBody += process->readAllStandardOutput();
                if (baStderr.size() < kMaxStderr)
                    baStderr += process->readAllStandardError().left(kMaxStderr - baStderr.size());
                const bool fOk = status == QProcess::NormalExit && code == 0 && !fTimedOut;
                FinishTransferP(fOk, fOk ? QString() : HelperReasonF(code, status));
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a helper that never ran sends no finished() afterwards.
        if (process == xProcess && error == QProcess::FailedToStart)
            FinishTransferP(false, QStringLiteral("the HTTP helper could not be started: ") +
                                       process->errorString());
    });

    xProcess = process;
    baBody.clear();
    baStderr.clear();
    sError.clear();
    fTimedOut = false;
    eStage = TStage::stTransfer;
    xTimer->start(qMax(iTimeoutMs, 1) + kGraceMs);
    process->start(QIODevice::ReadWrite);
    // The URL goes through the pipe, never the command line (the process list shows that).
    if (xProcess == process) {
        process->write(URL.toUtf8());
        process->closeWriteChannel();
    }
}

void HttpCli::Abort() {
    if (eStage == TStage::stTransfer) {
        DropProcessP();
        baBody.clear();
        sError = QStringLiteral("cancelled");
        eStage = TStage::stClosed;
        QueueStepP();
    } else if (eStage == TStage::stDocData) {
        // The delivery is already queued; it now only closes the session.
        baBody.clear();
        sError = QStringLiteral("cancelled");
        eStage = TStage::stClosed;
    }
}

bool HttpCli::Busy() const {
    return eStage != TStage::stIdle;
}

void HttpCli::FinishTransferP(bool fDelivered, const QString& sWhy) {
    DropProcessP();
    if (fDelivered) {
        eStage = TStage::stDocData;
    } else {
        baBody.clear();
        sError = sWhy;
        eStage = TStage::stClosed;
    }
    QueueStepP();
}

QString HttpCli::HelperReasonF(int code, QProcess::ExitStatus status) const {
    if (fTimedOut)
        return QStringLiteral("timed out");
    if (status != QProcess::NormalExit)
        return QStringLiteral("the HTTP helper ended abnormally");
    // The helper writes "wanolog-fetch: <reason>" as its first line.
    QString line = QString::fromUtf8(baStderr).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.startsWith(csHelperPrefix))
        line = line.mid(csHelperPrefix.size()).trimmed();
    if (line.isEmpty())
        return QStringLiteral("the HTTP helper failed (exit status %1)").arg(code);
    return line;
}

void HttpCli::DropProcessP() {
    xTimer->stop();
    QProcess* process = std::exchange(xProcess, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Reaped once it is gone, without waiting for it here.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->kill();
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
