#pragma once
// Which of Qt's platform plugins the program runs on. On X11 (xcb) a window can place
// itself, stay off the taskbar and reach an XEmbed tray; Wayland allows none of that to a
// client. So X11 whenever an X display exists (XWayland on a Wayland desktop) and the user
// chose nothing (QT_QPA_PLATFORM, -platform).

namespace wanolog {

// Before the application object: true when it chose X11 (through QT_QPA_PLATFORM, with
// Wayland as the fall-back should the X display not answer).
bool ChoosePlatformP(int argc, char** argv);

// Before the application object: false when no window could be shown: the user chose no
// platform and neither an X display (DISPLAY) nor a Wayland one (WAYLAND_DISPLAY) is named.
bool DisplayNamedF(int argc, char** argv);

// What a start without a display says, on one line, before it exits with status 1.
void SayNoDisplayP(const char* programName);

// While it lives (around the application object's construction), Qt's fatal error for a
// display that is named but cannot be reached says the same line and exits 1, not abort.
class NoDisplayGuard {
public:
    explicit NoDisplayGuard(const char* programName);
    ~NoDisplayGuard();
    NoDisplayGuard(const NoDisplayGuard&) = delete;
    NoDisplayGuard& operator=(const NoDisplayGuard&) = delete;
};

// After the application object: our choice leaves the environment again, so programs
// the user's lines start choose their own; on Wayland, says once on standard error what
// does not work there.
void PlatformChosenP(bool fChosenByUs);

} // namespace wanolog
