#include "service/Journal.h"

#include "service/Systemd.h"

#include <QDateTime>

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdio>
#include <vector>

namespace wanolog {

Journal::Journal() : structured(StreamIsJournal(qgetenv("JOURNAL_STREAM"), 2)) {}

bool Journal::StreamIsJournal(const QByteArray& journalStream, int fd) {
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool okDevice = false, okInode = false;
    const qulonglong device = parts[0].toULongLong(&okDevice);
    const qulonglong inode = parts[1].toULongLong(&okInode);
    struct stat st {};
    return okDevice && okInode && ::fstat(fd, &st) == 0 && st.st_dev == device &&
           st.st_ino == inode;
}

void Journal::Write(Priority priority, const QString& message, const Fields& fields) {
    if (!structured) {
        const QByteArray line =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8() +
            message.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    // One entry: MESSAGE, PRIORITY and our fields, each "NAME=value".
    std::vector<QByteArray> items;
    items.push_back("MESSAGE=" + message.toUtf8());
    items.push_back("PRIORITY=" + QByteArray::number(int(priority)));
    items.push_back("SYSLOG_IDENTIFIER=wanologd");
    for (const auto& [name, value] : fields)
        items.push_back(name + '=' + value.toUtf8());
    std::vector<iovec> iov;
    for (QByteArray& item : items)
        iov.push_back({item.data(), size_t(item.size())});
    if (!systemd::JournalSend(iov.data(), int(iov.size()))) {
        // The journal went away: the line still goes out.
        const QByteArray line = message.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
}

} // namespace wanolog
