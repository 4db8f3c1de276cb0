/*
 * Turns an event into WANOLOG_* variables and runs the user's line with them through the runner. A
 * line that cannot run comes back as a new event for the caller to pass on, not as an exception.
 */
#include "engine/Reactions.h"

#include "engine/WatchState.h"
#include "platform/core/LineRunner.h"
#include "platform/core/ProgramStarter.h"
#include "util/TextFormats.h"

namespace wanolog {

Reactions::Reactions(QString historyFile, LineRunner* runner)
    : historyFile(std::move(historyFile)), runner(runner) {}

bool Reactions::RunLine(const QString& line, const WatchEvent& event, WatchEvent& failed) const {
    const QString target = Trim(line);
    // Nothing to run counts as success, and `failed` is left untouched.
    if (target.isEmpty() || !runner)
        return true;
    try {
        runner->Run(target, EventEnvironment(event));
    } catch (const ECannotRun& e) {
        // Reset first, so nothing from an earlier use remains; family and cause tie the failure to
        // its event.
        failed = WatchEvent();
        failed.kind = WatchEvent::Kind::LineFailed;
        failed.family = event.family;
        failed.cause = event.cause;
        failed.line = target;
        failed.reason = e.Message();
        return false;
    }
    return true;
}

QProcessEnvironment Reactions::EventEnvironment(const WatchEvent& event) const {
    QProcessEnvironment env;
    env.insert(QStringLiteral("WANOLOG_EVENT"), event.Name());
    env.insert(QStringLiteral("WANOLOG_ADDRESS"), event.address);
    // "0.0.0.0" stands for no address found yet.
    env.insert(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS"),
               event.previous == WatchState::kNoAddress ? QString() : event.previous);
    // An unknown time leaves the variable set but empty, so a script finds the same names for
    // every event.
    env.insert(QStringLiteral("WANOLOG_SINCE"),
               event.since > kNever ? DateTimeStamp(DayCountOf(event.since)) : QString());
    env.insert(QStringLiteral("WANOLOG_DURATION"), event.duration);
    env.insert(QStringLiteral("WANOLOG_CHECK"), event.cause);
    env.insert(QStringLiteral("WANOLOG_HISTORY"), historyFile);
    env.insert(QStringLiteral("WANOLOG_FAMILY"), QString::number(event.family));
    return env;
}

} // namespace wanolog
