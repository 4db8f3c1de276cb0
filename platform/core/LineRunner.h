#pragma once
// Runs the user's line of an event. The tray program opens documents and URLs on the
// desktop as well; the service starts programs only.

#include <QProcessEnvironment>
#include <QString>

namespace wanolog {

class LineRunner {
public:
    virtual ~LineRunner() = default;
    // `line` is trimmed and not empty. A program finds `event` in its environment on top of
    // the program's own. Never waits for what it starts.
    virtual void Run(const QString& line, const QProcessEnvironment& event) = 0;
};

} // namespace wanolog
