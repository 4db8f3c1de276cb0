#pragma once
// Which of Qt's platform plugins the program runs on. On X11 (xcb) a window can place
// itself, stay off the taskbar and reach an XEmbed tray; Wayland allows none of that to a
// client. So X11 whenever an X display exists (XWayland on a Wayland desktop) and the user
// chose nothing (QT_QPA_PLATFORM, -platform).

namespace wanolog {

// Before the application object: true when it chose X11 (through QT_QPA_PLATFORM, with
// Wayland as the fall-back should the X display not answer).
bool ChoosePlatformP(int argc, char** argv);

// After the application object: our choice leaves the environment again, so programs
// the user's lines start choose their own; on Wayland, says once on standard error what
// does not work there.
void PlatformChosenP(bool fChosenByUs);

} // namespace wanolog
