#pragma once

class QWidget;

namespace wanolog {

// Asks the window manager to keep a window off the taskbar and the pager. Qt has no flag
// for it; a tool window still gets a taskbar button from some panels. Call before the
// window is shown; does nothing outside X11.
void SkipTaskbarP(QWidget* window);

} // namespace wanolog
