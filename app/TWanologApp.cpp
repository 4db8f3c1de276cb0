#include "app/TWanologApp.h"

#include "util/AppEvents.h"

namespace wanolog {

TWanologApp::TWanologApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool TWanologApp::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleAppException(std::current_exception());
        return false;
    }
}

} // namespace wanolog
