#pragma once
// Runs a piece of a test in a child process with a time limit, for code that might wait for
// ever (an open() of a FIFO waits for a writer): a hang then fails the test instead of
// stopping it.

#include <QByteArray>
#include <QString>

#include <csignal>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace wanolog::test {

// What fn (returning a QString) returned in a child process, or "<no answer within N ms>"
// when the child did not end in time; it is then killed.
template <typename Fn> QString InChildWithin(int ms, Fn fn) {
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("<pipe>");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray out = fn().toUtf8();
        (void)!::write(fds[1], out.constData(), static_cast<size_t>(out.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return QStringLiteral("<fork>");
    }
    bool done = false;
    for (int waited = 0; !done && waited <= ms; waited += 10) {
        done = ::waitpid(pid, nullptr, WNOHANG) == pid;
        if (!done) {
            const timespec tenMs{0, 10 * 1000 * 1000};
            ::nanosleep(&tenMs, nullptr);
        }
    }
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        return QStringLiteral("<no answer within %1 ms>").arg(ms);
    }
    QByteArray got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, n);
    ::close(fds[0]);
    return QString::fromUtf8(got);
}

} // namespace wanolog::test
