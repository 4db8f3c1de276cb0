#pragma once
// What an event leaves behind besides the window's signs: its record at the end of
// history.log, and the user's line, started with the event in WANOLOG_* variables.

#include "history/HistoryData.h"

#include <QProcessEnvironment>
#include <QString>

namespace wanolog {

class CommandRunner;

// What the user's line of an event finds in its environment.
struct EventFacts {
    QString event;           // "new" or "constant"
    QString address;         // the address now known
    QString previousAddress; // the one before a new address; empty when none was known
    TDateTime since = 0;     // since when the address is known; 0: unknown
    QString duration;        // how long it stayed, for a constant address
    QString cause;           // the check's cause
    QString historyFile;
    int family = 4; // the watch: 4, or 6 for an IPv6 prefix (then the addresses are prefixes)
};

class Reactions {
public:
    Reactions(QString historyFile, CommandRunner* runner);

    const QString& HistoryFile() const { return historyFile; }

    // The record's line at the end of history.log; raises EFileError when it cannot be
    // written.
    void AppendRecord(const HistoryRecord& record) const;
    // The trimmed line with the event in its environment; a line of blanks runs nothing.
    // What to tell when it cannot run, "Cannot run <line>: <reason>"; empty otherwise.
    QString RunLine(const QString& line, const EventFacts& facts) const;
    // The start of every line RunLine tells.
    static constexpr QLatin1StringView kCannotRun{"Cannot run "};

    static QProcessEnvironment EventEnvironment(const EventFacts& facts);

private:
    QString historyFile;
    CommandRunner* runner;
};

} // namespace wanolog
