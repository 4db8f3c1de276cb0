#pragma once
// What the service tells systemd: readiness, status and watchdog pings on the notify socket,
// and journal entries on the journal's socket. Both are datagram protocols systemd keeps
// stable for programs to speak on their own, so no library of systemd's is loaded for them:
//   notify: one datagram of "NAME=value" lines to the AF_UNIX socket $NOTIFY_SOCKET names
//           (a leading '@' is a name in the abstract namespace);
//   journal: one datagram per entry to /run/systemd/journal/socket, its fields "NAME=value"
//           lines, a value holding a newline as NAME, newline, its length (64 bits, little
//           endian), the value and a newline; an entry too large for one datagram goes as a
//           sealed memory file passed along an empty datagram.

#include <QByteArray>

#include <cstdint>

struct iovec;

namespace wanolog::systemd {

// Sends a state ("READY=1", "STATUS=…", "WATCHDOG=1") where a notify socket is given.
void Notify(const QByteArray& state);
// The watchdog time systemd asks pings within, where a notify socket is given and the
// watchdog is this process's (WATCHDOG_PID, where set, is its pid); false otherwise.
bool WatchdogUsec(uint64_t& usec);
// One journal entry of "NAME=value" items; false when it could not be sent (no journal
// listening).
bool JournalSend(const iovec* items, int count);

// The journal's native form of an entry of "NAME=value" items.
QByteArray JournalEntry(const iovec* items, int count);
// Sends an entry in that form to the journal's datagram socket at path: as one datagram, or
// where it is too large for one, as a sealed memory file; false when neither went.
bool SendJournalEntry(const char* path, const QByteArray& entry);

} // namespace wanolog::systemd
