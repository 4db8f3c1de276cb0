#pragma once
// A file's name in its folder reaches the disk only when the folder itself is synced: after
// a rename or the creation of a file, fsync() of the file alone leaves the name to chance
// at a power cut.

#include <QString>

namespace wanolog {

// Syncs the folder that holds fileName. 0, or the system's error (a file system that
// cannot sync a folder counts as done).
int SyncFolderOf(const QString& fileName);

} // namespace wanolog
