#pragma once
// The user's line of an event, started with the event in WANOLOG_* variables, and where the
// event's record goes (history.log, which WANOLOG_HISTORY names).

#include "engine/WatchEvent.h"

#include <QProcessEnvironment>
#include <QString>

namespace wanolog {

class LineRunner;

class Reactions {
public:
    Reactions(QString historyFile, LineRunner* runner);

    const QString& HistoryFile() const { return historyFile; }

    // The trimmed line with the event in its environment; a line of blanks runs nothing.
    // Returns false and fills `failed` (a LineFailed event) when it cannot run.
    bool RunLine(const QString& line, const WatchEvent& event, WatchEvent& failed) const;

    // The event in WANOLOG_* variables.
    QProcessEnvironment EventEnvironment(const WatchEvent& event) const;

private:
    QString historyFile;
    LineRunner* runner;
};

} // namespace wanolog
