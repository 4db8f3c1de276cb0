#pragma once

#include <QPixmap>
#include <QString>

namespace wanolog {
// Registers the pictures and the style sheet compiled into the program (they live in
// a static library, which the linker would otherwise leave out). Safe to call twice.
void InitResourcesP();

// A PNG picture of the program's own. The format is named rather than guessed: guessing
// (and a QIcon made from a file name) loads every image and icon-engine plugin just to ask
// them, which costs start-up time and memory for nothing. A null pixmap if unreadable.
QPixmap LoadPngF(const QString& sPath);
} // namespace wanolog
