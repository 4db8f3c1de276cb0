#pragma once
// The history log file: one record line per append, and the tail read at start-up.
// The file is opened for each access and held under an exclusive flock() meanwhile,
// so two programs never interleave a line; a lock that is taken fails like an open. Where
// the file system has no locks at all, the file is used without one. Only a regular file
// (or a symlink to one) is read or appended to: anything else in its place (a FIFO, a
// device) fails at once with "Not a regular file", never waiting on it.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace wanolog {

// Bytes read from the end of the log at start-up, whatever the file's size.
constexpr qint64 kHistoryTailWindow = 10240;

// Appends line + CR LF in the local 8-bit encoding, creating the file when missing, and
// returns once the line is on the disk (fdatasync; a new file's folder synced too). The
// line always starts a line of its own (CR LF first after an unterminated last line), and a
// write that fails leaves the file as it was. Any failure raises EFileError naming the file
// and the system error.
void AppendToHistoryLog(const QString& fileName, const QString& line);

// Why a record could not be appended to the file ("Not a regular file", the system's
// words); empty when it can be, or when the file is not there and can be made. Looked at
// before the first record is due (the service tells it at start). Nothing is written or
// created, and a FIFO or device is never opened.
QString HistoryWriteProblem(const QString& fileName);

// The lines of the file's last kHistoryTailWindow bytes, oldest first. The window's
// first line is dropped (it is usually cut); a file under the window size is read
// whole. A missing file gives no lines; a file that cannot be read raises EFileError.
QStringList LoadHistoryTail(const QString& fileName);

// Clears dest, then adds the lines of source in reverse order.
void ReverseStrings(const QStringList& source, QStringList& dest);

// Lines of a text broken at CR LF, lone CR or lone LF. A break at the end adds no
// empty line, a break at the start gives an empty first line, "" gives no lines.
QStringList SplitLines(const QString& text);

} // namespace wanolog
