#include "platform/HttpCli.h"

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
        if (xProcess)
            xProcess->kill(); // finished() follows and ends the request as failed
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
    // The helper's reason for a failure goes to our standard error, for whoever looks.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == xProcess)
            baBody += process->readAllStandardOutput();
    });
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
                if (process != xProcess)
                    return;
                baBody += process->readAllStandardOutput();
                FinishTransferP(status == QProcess::NormalExit && code == 0);
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a helper that never ran sends no finished() afterwards.
        if (process == xProcess && error == QProcess::FailedToStart)
            FinishTransferP(false);
    });

    xProcess = process;
    baBody.clear();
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

void HttpCli::FinishTransferP(bool fDelivered) {
    DropProcessP();
    if (fDelivered) {
        eStage = TStage::stDocData;
    } else {
        baBody.clear();
        eStage = TStage::stClosed;
    }
    QueueStepP();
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
