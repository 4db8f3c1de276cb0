#pragma once
// What the service tells systemd: readiness, status and watchdog pings (sd_notify) and
// journal entries (sd_journal_sendv). libsystemd, and what it loads in turn (libgcrypt,
// liblzma, liblz4, libcap), is opened the first time systemd is there to hear it: a notify
// socket is given or standard error is the journal. Run by hand or by another service
// manager, the service never maps it.

#include <QByteArray>

#include <cstdint>

struct iovec;

namespace wanolog::systemd {

// Sends a state ("READY=1", "STATUS=…", "WATCHDOG=1") where a notify socket is given.
void Notify(const QByteArray& state);
// The watchdog time systemd asks pings within, where a notify socket is given and the
// watchdog is this process's; false otherwise.
bool WatchdogUsec(uint64_t& usec);
// One journal entry of "NAME=value" items; false when it could not be sent (libsystemd
// missing, or the journal's socket gone).
bool JournalSend(const iovec* items, int count);

} // namespace wanolog::systemd
