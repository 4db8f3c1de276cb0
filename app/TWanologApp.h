#pragma once
// The application object: an error that escapes an event handler never unwinds
// through the toolkit; it goes to the application-wide handler.

#include <QApplication>

namespace wanolog {

class TWanologApp : public QApplication {
    Q_OBJECT
public:
    TWanologApp(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace wanolog
