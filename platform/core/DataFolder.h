#pragma once
// Where the program keeps its files: a folder named after the executable in the user's
// documents folder.

#include <QString>

namespace wanolog {

// The user's documents folder without a trailing separator; empty when unknown.
QString DocumentsFolder();

// The data folder: the documents folder, the executable's file name without its extension
// ("wanolog" when it has none), and a closing separator.
QString DataFolder(const QString& documentsFolder, const QString& exeFileName);

// The running executable's file name, links resolved as Qt resolves them; needs no
// application object.
QString ExeFileName();

} // namespace wanolog
