#include "platform/core/FetchClient.h"

#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QtGlobal>
#include <utility>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wanolog {

namespace {

// Time the helper gets beyond the request's own time-out (its start-up, libcurl's set-up)
// before it is killed.
constexpr int kGraceMs = 5000;
// The helper's reason is one short line; a helper that writes more is not listened to.
constexpr qsizetype kMaxStderr = 512;
const QString csHelperPrefix = QStringLiteral("wanolog-fetch: ");
constexpr char kInstalledFolder[] = "/" WANOLOG_FETCH_RELATIVE;

// The running program's folder as the system spells it. Its name need not be valid in the
// local encoding, and then no QString can spell it (Qt's own applicationDirPath() is empty).
QByteArray ExeFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || n >= ssize_t(sizeof buf))
        return QByteArray();
    QByteArray path(buf, n);
    path.truncate(qMax(path.lastIndexOf('/'), 0));
    return path;
}

// A name QProcess can start the helper in folder by: the folder's own when the local
// encoding spells it, else one through a descriptor of the folder, held open for the rest
// of the program's life (one per folder) and inherited by the child until its exec.
QString HelperIn(const QByteArray& folder) {
    const QString decoded = QFile::decodeName(folder);
    if (QFile::encodeName(decoded) == folder)
        return QDir::cleanPath(decoded + QStringLiteral("/wanolog-fetch"));
    static QHash<QByteArray, int> held;
    int fd = held.value(folder, -1);
    if (fd < 0) {
        fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return QString();
        held.insert(folder, fd);
    }
    return QStringLiteral("/proc/self/fd/%1/wanolog-fetch").arg(fd);
}

bool IsHelper(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}

} // namespace

QString FetchClient::HelperPath() {
    return HelperPathIn(ExeFolder());
}

QString FetchClient::HelperPathIn(const QByteArray& folder) {
    if (folder.isEmpty())
        return QString();
    for (const QByteArray& dir : {folder, folder + kInstalledFolder}) {
        if (IsHelper(dir + "/wanolog-fetch"))
            return HelperIn(dir);
    }
    return QString();
}

FetchClient::FetchClient(QObject* parent) : QObject(parent), guardTimer(new QTimer(this)) {
    guardTimer->setSingleShot(true);
    connect(guardTimer, &QTimer::timeout, this, [this] {
        if (helperProcess) {
            timedOut = true;
            helperProcess->kill(); // finished() follows and ends the request as failed
        }
    });
}

FetchClient::~FetchClient() {
    guardTimer->stop();
    DropProcess();
    // Killed helpers not reaped yet: SIGKILL has them gone at once, so waiting is brief.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        process->waitForFinished(1000);
    }
}

void FetchClient::Get() {
    if (stage != Stage::stIdle)
        throw EError(QStringLiteral("The previous HTTP request is still running"));
    if (helper.isEmpty()) {
        const QString dir = QFile::decodeName(ExeFolder());
        throw EError(
            QStringLiteral("The HTTP helper wanolog-fetch was found neither in %1 nor in %2")
                .arg(dir, QDir::cleanPath(dir + QStringLiteral("/" WANOLOG_FETCH_RELATIVE))));
    }
    const QFileInfo helperFile(helper);
    if (!helperFile.isFile() || !helperFile.isExecutable())
        throw EError(QStringLiteral("The HTTP helper %1 cannot be run").arg(helper));

    auto* process = new QProcess(this);
    process->setProgram(helper);
    process->setArguments({QString::number(qMax(timeoutMs, 1)),
                           QString::number(qMax(maxBody, qsizetype(-1))),
                           QString::number(family == 6 ? 6 : 4)});
    // The helper's reason for a failure comes on its standard error, for error.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        if (process == helperProcess)
            body += process->readAllStandardOutput();
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QByteArray more = process->readAllStandardError();
        if (process == helperProcess && stderrText.size() < kMaxStderr)
            stderrText += more.left(kMaxStderr - stderrText.size());
    });
    connect(
        process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            if (process != helperProcess)
                return;
            body += process->readAllStandardOutput();
            if (stderrText.size() < kMaxStderr)
                stderrText += process->readAllStandardError().left(kMaxStderr - stderrText.size());
            const bool ok = status == QProcess::NormalExit && code == 0 && !timedOut;
            FinishTransfer(ok, ok ? QString() : HelperReason(code, status));
        });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a helper that never ran sends no finished() afterwards.
        if (process == helperProcess && error == QProcess::FailedToStart)
            FinishTransfer(false, QStringLiteral("the HTTP helper could not be started: ") +
                                      process->errorString());
    });

    helperProcess = process;
    body.clear();
    stderrText.clear();
    error.clear();
    timedOut = false;
    stage = Stage::stTransfer;
    guardTimer->start(qMax(timeoutMs, 1) + kGraceMs);
    process->start(QIODevice::ReadWrite);
    // The URL goes through the pipe, never the command line (the process list shows that).
    if (helperProcess == process) {
        process->write(url.toUtf8());
        process->closeWriteChannel();
    }
}

void FetchClient::Abort() {
    if (stage == Stage::stTransfer) {
        DropProcess();
        body.clear();
        error = QStringLiteral("cancelled");
        stage = Stage::stClosed;
        QueueStep();
    } else if (stage == Stage::stDocData) {
        // The delivery is already queued; it now only closes the session.
        body.clear();
        error = QStringLiteral("cancelled");
        stage = Stage::stClosed;
    }
}

bool FetchClient::Busy() const {
    return stage != Stage::stIdle;
}

void FetchClient::FinishTransfer(bool delivered, const QString& why) {
    DropProcess();
    if (delivered) {
        stage = Stage::stDocData;
    } else {
        body.clear();
        error = why;
        stage = Stage::stClosed;
    }
    QueueStep();
}

QString FetchClient::HelperReason(int code, QProcess::ExitStatus status) const {
    if (timedOut)
        return QStringLiteral("timed out");
    if (status != QProcess::NormalExit)
        return QStringLiteral("the HTTP helper ended abnormally");
    // The helper writes "wanolog-fetch: <reason>" as its first line.
    QString line = QString::fromUtf8(stderrText).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (line.startsWith(csHelperPrefix))
        line = line.mid(csHelperPrefix.size()).trimmed();
    if (line.isEmpty())
        return QStringLiteral("the HTTP helper failed (exit status %1)").arg(code);
    return line;
}

void FetchClient::DropProcess() {
    guardTimer->stop();
    QProcess* process = std::exchange(helperProcess, nullptr);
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

void FetchClient::QueueStep() {
    if (stepQueued)
        return;
    stepQueued = true;
    QMetaObject::invokeMethod(this, &FetchClient::Step, Qt::QueuedConnection);
}

void FetchClient::Step() {
    stepQueued = false;
    if (stage == Stage::stDocData) {
        stage = Stage::stClosed;
        const QByteArray delivered = std::exchange(body, QByteArray());
        // Session-closed comes on a later turn of the event loop, as a separate event.
        QueueStep();
        Fire([&] {
            if (OnBody)
                OnBody(delivered);
        });
    } else if (stage == Stage::stClosed) {
        stage = Stage::stIdle;
        Fire([&] {
            if (OnFinished)
                OnFinished();
        });
    }
}

void FetchClient::Fire(const std::function<void()>& handler) {
    const QPointer<FetchClient> alive(this);
    try {
        handler();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive)
            return;
        // A handler that failed may have left a new request behind.
        Abort();
        if (!OnHandlerError) {
            qWarning("FetchClient: an event handler failed and nobody takes the error");
            return;
        }
        try {
            OnHandlerError(error);
        } catch (...) {
            // Must not unwind through the event loop.
            qCritical("FetchClient: the error handler itself failed");
        }
    }
}

} // namespace wanolog
