#pragma once
// Starting with the desktop: an entry in the user's autostart folder, as the XDG
// Autostart rules read it. The entry itself is the state; nothing else remembers it.

#include <QString>

namespace wanolog {

// $XDG_CONFIG_HOME/autostart/wanolog.desktop, or ~/.config/autostart/wanolog.desktop when
// XDG_CONFIG_HOME is unset, empty or not absolute.
QString AutostartFileF();

// The entry exists.
bool AutostartEnabledF();

// Writes the entry that starts the program at sExePath (absolute), through a temporary
// file, so a failed write never leaves half an entry. Raises EFileError.
void AutostartEnableP(const QString& sExePath);

// Removes the entry; no entry is no error. Raises EFileError when it stays.
void AutostartDisableP();

// The entry's text for the program at sExePath.
QByteArray AutostartEntryF(const QString& sExePath);

// One argument of an Exec= key, quoted and escaped as the Desktop Entry rules say:
// quoted when it holds a reserved character, then escaped as a string value.
QString DesktopExecArgF(const QString& sArg);

} // namespace wanolog
