#include "platform/desktop/SessionManager.h"

#include "platform/core/SignalWatch.h"

#include <QGuiApplication>
#include <QSessionManager>

#include <csignal>

namespace wanolog {

SessionManager::SessionManager(QObject* parent)
    : QObject(parent), signalWatch(new SignalWatch({SIGTERM, SIGINT, SIGHUP}, this)) {
    connect(signalWatch, &SignalWatch::Received, this, [this](int sig) { emit End(sig); });
    // Only the commit request: save-state requests also come at checkpoints of a session
    // that goes on, and the end itself arrives as a quit (the window's destruction saves)
    // or as a signal.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { emit QueryEnd(); });
    }
}

SessionManager::~SessionManager() = default;

} // namespace wanolog
