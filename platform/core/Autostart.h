#pragma once
// Starting with the desktop: an entry in the user's autostart folder, as the XDG
// Autostart rules read it. The entry itself is the state; nothing else remembers it.

#include <QString>

namespace wanolog {

// $XDG_CONFIG_HOME/autostart/wanolog.desktop, or ~/.config/autostart/wanolog.desktop when
// XDG_CONFIG_HOME is unset, empty or not absolute.
QString AutostartFile();

// The entry exists.
bool AutostartEnabled();

// Writes the entry that starts the program at exePath (absolute), through a temporary
// file, so a failed write never leaves half an entry. Raises EFileError.
void EnableAutostart(const QString& exePath);

// Removes the entry; no entry is no error. Raises EFileError when it stays.
void DisableAutostart();

// The entry's text for the program at exePath.
QByteArray AutostartEntry(const QString& exePath);

// One argument of an Exec= key, quoted and escaped as the Desktop Entry rules say:
// quoted when it holds a reserved character, then escaped as a string value.
QString DesktopExecArg(const QString& arg);

} // namespace wanolog
