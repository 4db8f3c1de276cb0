#pragma once
// The whole watch without a window: the options and the remembered state, the schedule of
// checks, the probe, and the reactions to a new or a constant address. The tray window and
// the service drive it the same way and show what its signals say.

#include "engine/AddressWatch.h"
#include "engine/CheckSchedule.h"
#include "engine/Heartbeat.h"
#include "engine/IpProbe.h"
#include "engine/MetricsFile.h"
#include "engine/Reactions.h"
#include "engine/RouterSource.h"
#include "engine/WatchEvent.h"
#include "engine/WatchOptions.h"
#include "engine/WatchState.h"
#include "history/HistoryData.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <vector>

class QTimer;

namespace wanolog {

class ClockWatch;
class LineRunner;
class NetWatch;
class RouterWatch;

class WatchEngine : public QObject {
    Q_OBJECT
public:
    struct Env {
        QString dataFolder; // with the trailing separator
        QString settingsName = QStringLiteral("wanolog.ini");
        LineRunner* runner = nullptr; // not owned; nullptr: the user's lines run nothing
        QString programName = QStringLiteral("wanolog"); // in messages on standard error
        bool windowKeys = true; // the settings the window alone uses are written too
        // The options are written too; without, a save writes the state's keys only and
        // the options stay as the file has them (the service, which has no controls).
        bool saveOptions = true;
        // A tick every second (the window refreshes its time labels with it); without, one
        // timer is armed for the next due check and the engine sleeps until then (the
        // service).
        bool tickEverySecond = true;
        // Where "now" and the suspended time come from (not owned); nullptr: the system's.
        const Clock* clock = nullptr;
    };

    explicit WatchEngine(Env env, QObject* parent = nullptr);
    ~WatchEngine() override;

    // Reads the settings, opens the watches of network changes and of clock jumps (a resume
    // from suspend is one), and starts the 1 s tick where there is one. No check starts
    // before BeginChecks().
    void Start();
    // The start-up work is done: the start-up check starts (when asked for), else a tick.
    // Without the start-up check (the start-up work failed), only the timed rules run, from
    // the next tick on.
    void BeginChecks(bool withStartupCheck = true);
    // The tick: a wake-up is noticed, and a due check starts. The timer calls it; tests
    // call it directly.
    void Tick();
    // The wall clock jumped, or the machine woke up: the schedule is looked at again now.
    void ClockChanged();
    // The user's check: asked at once, and its failure leaves the back-off alone.
    void CheckNow();
    // A route, an address or a link changed (cause "Check by network change").
    void NetworkChanged(const QString& cause);
    // The router announced a new public address (cause "Check by router"): checked at once
    // when the network-change option is on, at most once a minute.
    void RouterAnnounced();
    // Acts as if a check had found `address` new (the "Test" button).
    void SimulateNewAddress(const QString& address);

    void SetOptions(const WatchOptions& options);
    // Reads the options from the settings file again; the state stays as it is. Raises
    // EFileError when the file cannot be read.
    void ReloadOptions();
    const WatchOptions& Options() const { return options; }
    const WatchState& State() const { return state; }
    // Writes the options and the state; raises EFileError when the file cannot be written.
    void Save();

    // A watch's probe is asking.
    bool CheckRunning() const;
    // The latest status line ("WAN IP is [...] for ...", "No address since ..."); empty
    // before the first check ends.
    const QString& StatusText() const { return statusText; }
    // The cause of the running check, or of the latest one.
    const QString& CheckCauseText() const { return checkCause; }
    bool ManualCheck() const { return manualCheck; }
    // The engine's "now", from the clock of its Env.
    Moment Now() const { return clock.Now(); }
    QString HistoryFile() const { return reactions.HistoryFile(); }
    QString SettingsFileName() const { return settingsFileName; }

    // Seams of the tests and the window.
    CheckSchedule& Schedule() { return schedule; }
    // The probe of the watch of a family: the address's (4) or the prefix's (6).
    IpProbe& Probe(int family = 4) { return WatchOf(family).Probe(); }
    // The 1 s tick, or without it the timer of the next due check.
    QTimer* TickTimer() { return tickTimer; }
    // The router ("Ask the router first") and the timer of its poll while its word is used.
    RouterSource& Router() { return *router; }
    const RouterSource& Router() const { return *router; }
    QTimer* RouterTimer() { return routerTimer; }
    // The poll's timer has run out: the router alone is asked (tests call it directly).
    void PollRouter();
    // The heartbeats after each check (an output every watcher has, as the metrics file).
    Heartbeat& Heartbeats() { return *heartbeat; }

signals:
    // A tick with no check running, before its rules: time labels may be refreshed.
    void Ticked();
    void CheckStarted(const QString& cause);
    // The check is over (an address, or no service gave one).
    void CheckEnded();
    // "WAN IP is [...] for ...", "No address since ... from ...".
    void StatusChanged(const QString& text);
    void AddressChanged(const QString& address);
    // The known IPv6 prefix changed ("2001:db8:1:2::/64").
    void PrefixChanged(const QString& prefix);
    // A reply was evaluated: whether the check was the user's and the start-up check.
    void ReplyEvaluated(bool manual, bool startupCheck);
    // What happened: a new or constant address or prefix with its record (already in
    // history.log, unless a RecordFailed event follows or a failure in a row was told
    // before), an unconfirmed change, the first failed check in a row, a user's line that
    // could not run, a record that could not be written (after its event's own, once for
    // failures in a row: again only after a record was written; the event went on).
    void Event(const wanolog::WatchEvent& event);
    // After an address that ended failures (true), and after every failed attempt (false).
    void AddressKnownChanged(bool known);
    // An error in the engine's own events.
    void Failed(std::exception_ptr error);

private:
    // Asks the leading watch's services, and those of the others that are on and not
    // waiting; alone: the family of the one watch to ask (its retry).
    void StartCheck(int alone = 0);
    AddressWatch& WatchOf(int family);
    // A probe has ended: CheckEnded once none runs any more.
    void ProbeEnded();
    // The status line of the watches.
    void ShowStatus();
    // After a crash between a new address's record and the save of the settings: the
    // record's address and time become the known ones.
    void TakeUnsavedChange();
    // Without the 1 s tick: arms the timer for the next due check, or stops it.
    void Rearm();
    // A watch's probe ended: with an address (or prefix), with no answer, or contradicted.
    void OnAnswer(int family, const QString& key);
    void OnCheckFailed(int family, const QString& service, const QString& reason);
    void OnUnconfirmed(int family, const QString& disagreement);
    // The watch's address (or prefix) is new: `key`.
    void OnChanged(int family, const QString& key, const QString& cause);
    void OnAddressConstant(const QString& duration);
    // A watch's check is over: the Checked event, with what the watch knows now.
    void TellChecked(int family, WatchEvent::Outcome outcome);
    // A word of the watch itself: a Notice event.
    void TellNotice(const QString& text);
    // The record to the list and history.log: the failure to tell, or none (written, or a
    // failure in a row already told).
    std::exception_ptr RecordEvent(const HistoryRecord& record);
    // The event after its record: the save (a new address), the signs, the failure to
    // record if any, and the user's line when asked for.
    void React(WatchEvent event, bool save, bool runLine, const QString& line);
    void RunLine(const QString& line, const WatchEvent& event);
    // Opens the router's announcements to the watch; says once when they cannot be heard.
    void ListenToRouter();
    // The router where a check of the family asks it first; nullptr: not asked.
    std::shared_ptr<AddressSource> RouterFor(int family) const;
    // While the router's word is used and no check runs, its poll is due in a minute (from
    // now, or as it was when it runs already and not restart).
    void ArmRouterPoll(bool restart = true);
    void OnRouterPolled(const QString& address, bool answered);
    // Runs f; what escapes it goes out through Failed().
    template <class F> void Guard(F&& f);

    Env env;
    const Clock& clock;
    QString settingsFileName;
    WatchOptions options;
    WatchState state;
    CheckSchedule schedule;
    Reactions reactions;
    MetricsFile metrics;               // reads options
    Heartbeat* heartbeat = nullptr;    // reads options
    std::vector<AddressWatch> watches; // the address's, then the prefix's
    NetWatch* netWatch = nullptr;
    RouterWatch* routerWatch = nullptr;
    ClockWatch* clockWatch = nullptr;
    QTimer* tickTimer = nullptr;
    std::shared_ptr<RouterSource> router;
    QTimer* routerTimer = nullptr;
    QString checkCause;         // the cause of the running or latest check
    QString statusText;         // the latest status line
    bool manualCheck = false;   // the running check is the user's: its failure does not back off
    bool recordFailing = false; // the latest record could not be written (and was told)
};

} // namespace wanolog
