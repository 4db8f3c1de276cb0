#pragma once
// `wanologd --status [--json]`: a running watcher's live state over the one-instance socket,
// otherwise the files of the folder.

#include <QString>

namespace wanolog {

// Prints the report of the folder; 0 when an address is known, 3 when none.
int StatusCommand(const QString& folder, bool json);

} // namespace wanolog
