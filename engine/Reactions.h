#pragma once
// What an event leaves behind besides the window's signs: its record at the end of
// history.log, and the user's line, started with the event in WANOLOG_* variables.

#include "engine/WatchEvent.h"
#include "history/HistoryData.h"

#include <QProcessEnvironment>
#include <QString>

namespace wanolog {

class CommandRunner;

class Reactions {
public:
    Reactions(QString historyFile, CommandRunner* runner);

    const QString& HistoryFile() const { return historyFile; }

    // The record's line at the end of history.log; raises EFileError when it cannot be
    // written.
    void AppendRecord(const HistoryRecord& record) const;
    // The trimmed line with the event in its environment; a line of blanks runs nothing.
    // Returns false and fills `failed` (a LineFailed event) when it cannot run.
    bool RunLine(const QString& line, const WatchEvent& event, WatchEvent& failed) const;

    // The event in WANOLOG_* variables.
    QProcessEnvironment EventEnvironment(const WatchEvent& event) const;

private:
    QString historyFile;
    CommandRunner* runner;
};

} // namespace wanolog
