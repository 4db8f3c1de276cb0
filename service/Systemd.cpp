#include "service/Systemd.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <dlfcn.h>

namespace wanolog::systemd {

namespace {

// The library's functions, with the types its headers give them.
struct Library {
    decltype(&sd_notify) notify = nullptr;
    decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
    decltype(&sd_journal_sendv) journalSendv = nullptr;
};

// Opened once, on first need, and kept for the life of the process.
const Library& Loaded() {
    static const Library library = [] {
        Library l;
        void* handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return l;
        l.notify = reinterpret_cast<decltype(l.notify)>(::dlsym(handle, "sd_notify"));
        l.watchdogEnabled =
            reinterpret_cast<decltype(l.watchdogEnabled)>(::dlsym(handle, "sd_watchdog_enabled"));
        l.journalSendv =
            reinterpret_cast<decltype(l.journalSendv)>(::dlsym(handle, "sd_journal_sendv"));
        return l;
    }();
    return library;
}

// Whether systemd listens on a notify socket.
bool NotifySocketGiven() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket;
}

} // namespace

void Notify(const QByteArray& state) {
    if (NotifySocketGiven() && Loaded().notify)
        Loaded().notify(0, state.constData());
}

bool WatchdogUsec(uint64_t& usec) {
    usec = 0;
    // Without a socket to ping there is no watchdog to feed.
    if (!NotifySocketGiven() || !Loaded().watchdogEnabled)
        return false;
    return Loaded().watchdogEnabled(0, &usec) > 0 && usec > 0;
}

bool JournalSend(const iovec* items, int count) {
    return Loaded().journalSendv && Loaded().journalSendv(items, count) >= 0;
}

} // namespace wanolog::systemd
