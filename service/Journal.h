#pragma once
// Where the service tells what happens: the systemd journal with fields of its own when
// standard error is the journal (JOURNAL_STREAM names it), else plain lines with the local
// time on standard error.

#include <QList>
#include <QPair>
#include <QString>

namespace wanolog {

class Journal {
public:
    // Priorities as syslog numbers them.
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };
    using Fields = QList<QPair<QByteArray, QString>>; // name (WANOLOG_...), value

    Journal();
    bool Structured() const { return structured; }
    void Write(Priority priority, const QString& message, const Fields& fields = {});

    // Whether the JOURNAL_STREAM value ("device:inode") names the file behind fd.
    static bool StreamIsJournal(const QByteArray& journalStream, int fd);

private:
    bool structured = false;
};

} // namespace wanolog
