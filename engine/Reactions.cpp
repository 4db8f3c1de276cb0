/*
 * Records an event in the history file and starts the user's line with the event's facts in its
 * environment. The two are independent calls that share only the file name and runner given at
 * construction. They fail differently: AppendRecord catches nothing, while RunLine turns
 * ECannotRun into text for the caller to show.
 */
#include "engine/Reactions.h"

#include "engine/WatchState.h"
#include "history/HistoryLog.h"
#include "platform/core/CommandRunner.h"
#include "platform/core/ProgramStarter.h"
#include "util/TextFormats.h"

namespace wanolog {

Reactions::Reactions(QString historyFile, CommandRunner* runner)
    : historyFile(std::move(historyFile)), runner(runner) {}

void Reactions::AppendRecord(const HistoryRecord& record) const {
    HistoryAppendP(historyFile, record.ToLine());
}

QString Reactions::RunLine(const QString& line, const EventFacts& facts) const {
    const QString target = Trim(line);
    // Without a runner nothing starts and nothing is reported, the same as for a blank line.
    if (target.isEmpty() || !runner)
        return {};
    try {
        runner->Run(target, EventEnvironment(facts));
    } catch (const ECannotRun& e) {
        return QString(kCannotRun) + target + QStringLiteral(": ") + e.Message();
    }
    return {};
}

QProcessEnvironment Reactions::EventEnvironment(const EventFacts& facts) {
    // Starts empty, not as a copy of this process's environment. Each variable is set for each
    // event, with an empty value where the fact is unknown.
    QProcessEnvironment env;
    env.insert(QStringLiteral("WANOLOG_EVENT"), facts.event);
    env.insert(QStringLiteral("WANOLOG_ADDRESS"), facts.address);
    // "0.0.0.0" stands for no address found yet.
    env.insert(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS"),
               facts.previousAddress == WatchState::kNoAddress ? QString() : facts.previousAddress);
    env.insert(QStringLiteral("WANOLOG_SINCE"),
               facts.since > 0 ? DateTimeStamp(facts.since) : QString());
    env.insert(QStringLiteral("WANOLOG_DURATION"), facts.duration);
    env.insert(QStringLiteral("WANOLOG_CHECK"), facts.cause);
    env.insert(QStringLiteral("WANOLOG_HISTORY"), facts.historyFile);
    env.insert(QStringLiteral("WANOLOG_FAMILY"), QString::number(facts.family));
    return env;
}

} // namespace wanolog
