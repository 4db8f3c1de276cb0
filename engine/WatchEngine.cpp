#include "engine/WatchEngine.h"

#include "engine/EchoServices.h"
#include "engine/SettingsFile.h"
#include "history/HistoryLog.h"
#include "platform/core/ClockWatch.h"
#include "platform/core/FetchClient.h"
#include "platform/core/IniFile.h"
#include "platform/core/NetWatch.h"
#include "platform/core/RouterWatch.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace wanolog {

namespace {

// When the address became unknown: the time alone on the same day, else date and time.
QString SinceText(Moment since, Moment now) {
    const QDateTime dt = ToQDateTime(since);
    const QString time = QLocale().toString(dt.time(), QLocale::ShortFormat);
    if (DayOf(since) == DayOf(now))
        return time;
    return QLocale().toString(dt.date(), ShortDateFormat()) + QLatin1Char(' ') + time;
}

// A reason in the status line, as the list shows it: a ";" as ",".
QString ListText(QString text) {
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    return text;
}

// An event without a record, of the running check.
WatchEvent CheckEvent(WatchEvent::Kind kind, int family, const QString& cause,
                      const QString& reason) {
    WatchEvent event;
    event.kind = kind;
    event.family = family;
    event.cause = cause;
    event.reason = reason;
    return event;
}

// Without the 1 s tick: never sooner than a second (whatever the rules say, no loop can
// spin), and at least every hour (a safety net; the clock watch tells of jumps and resumes).
constexpr Millis kMinSleep = kOneSecond;
constexpr Millis kMaxSleep = kOneHour;
// While the router's word is used it alone is asked this often between checks: one
// datagram on the LAN.
constexpr Millis kRouterPoll = 60 * kOneSecond;

} // namespace

WatchEngine::WatchEngine(Env e, QObject* parent)
    : QObject(parent), env(std::move(e)), clock(env.clock ? *env.clock : SystemClock::Instance()),
      settingsFileName(env.dataFolder + env.settingsName),
      reactions(env.dataFolder + QStringLiteral("history.log"), env.runner),
      metrics(options, env.dataFolder), heartbeat(new Heartbeat(options, this)),
      tickTimer(new QTimer(this)), router(std::make_shared<RouterSource>()),
      routerTimer(new QTimer(this)) {
    if (env.tickEverySecond) {
        tickTimer->setInterval(1000);
    } else {
        tickTimer->setSingleShot(true);
        tickTimer->setTimerType(Qt::PreciseTimer);
    }
    connect(tickTimer, &QTimer::timeout, this, [this] { Guard([this] { Tick(); }); });
    // The address leads, the prefix follows: the order of the status line's parts.
    for (const int family : {4, 6}) {
        auto* probe = new IpProbe(this);
        probe->OnAddress = [this, family](const QString& key) { OnAnswer(family, key); };
        probe->OnFailed = [this, family](const QString& service, const QString& reason) {
            OnCheckFailed(family, service, reason);
        };
        probe->OnUnconfirmed = [this, family](const QString& text) { OnUnconfirmed(family, text); };
        probe->OnSourceFailed = [this, family](const AddressSource& source, const QString& reason) {
            // No route of the family is no fault of the source's.
            if (reason == QLatin1String(kNoIpv6Route))
                return;
            WatchEvent event =
                CheckEvent(WatchEvent::Kind::SourceFailed, family, checkCause, reason);
            event.source = source.Label();
            emit Event(event);
        };
        probe->OnError = [this](std::exception_ptr error) { emit Failed(error); };
        watches.emplace_back(family, probe);
    }
    router->SetProbe(&WatchOf(4).Probe());
    router->OnNotice = [this](const QString& text) {
        WatchEvent notice;
        notice.kind = WatchEvent::Kind::Notice;
        notice.cause = checkCause;
        notice.reason = text;
        emit Event(notice);
    };
    router->OnPolled = [this](const QString& address, bool answered) {
        OnRouterPolled(address, answered);
    };
    router->OnError = [this](std::exception_ptr error) { emit Failed(error); };
    routerTimer->setSingleShot(true);
    routerTimer->setInterval(kRouterPoll);
    connect(routerTimer, &QTimer::timeout, this, [this] { Guard([this] { PollRouter(); }); });
    // The outputs every watcher has, first to hear of each event.
    metrics.OnProblem = [this](const QString& text) { TellNotice(text); };
    heartbeat->OnProblem = [this](const QString& text) { TellNotice(text); };
    heartbeat->OnError = [this](std::exception_ptr error) { emit Failed(error); };
    connect(this, &WatchEngine::Event, this, [this](const WatchEvent& event) {
        metrics.Take(event);
        heartbeat->Take(event);
    });
}

WatchEngine::~WatchEngine() = default;

template <class F> void WatchEngine::Guard(F&& f) {
    try {
        f();
    } catch (...) {
        emit Failed(std::current_exception());
    }
}

void WatchEngine::Start() {
    // A save that a crash cut short leaves its temporary file; nobody else writes here.
    for (const QString& problem : IniFile(settingsFileName).RemoveLeftovers())
        std::fprintf(stderr, "%s: %s\n", qPrintable(env.programName), qPrintable(problem));
    SettingsFile(settingsFileName).Load(options, state);
    TakeUnsavedChange();
    netWatch = new NetWatch(this);
    netWatch->OnChange = [this] { Guard([this] { NetworkChanged(CheckCause::NetChange); }); };
    QString error;
    if (!netWatch->Open(&error))
        std::fprintf(stderr,
                     "%s: network changes cannot be watched here (%s); checks keep to "
                     "their times\n",
                     qPrintable(env.programName), qPrintable(error));
    ListenToRouter();
    clockWatch = new ClockWatch(this);
    clockWatch->OnChange = [this] { Guard([this] { ClockChanged(); }); };
    if (!clockWatch->Open(&error) && !env.tickEverySecond)
        std::fprintf(stderr,
                     "%s: jumps of the clock cannot be watched here (%s); a wake-up is "
                     "noticed within the hour\n",
                     qPrintable(env.programName), qPrintable(error));
    schedule.suspendedLast = clock.Suspended();
    if (env.tickEverySecond)
        tickTimer->start();
}

void WatchEngine::ListenToRouter() {
    routerWatch = new RouterWatch(this);
    routerWatch->OnAnnouncement = [this](RouterAnnouncement) {
        Guard([this] { RouterAnnounced(); });
    };
    netWatch->OnGateways = [this](const std::vector<DefaultGateway>& gateways) {
        routerWatch->SetGateways(gateways);
    };
    QString error;
    if (routerWatch->Open(&error) || !options.checkNetChange)
        return;
    TellNotice(QStringLiteral("The router's announcements cannot be heard here (%1): network "
                              "changes are watched without them")
                   .arg(error));
}

void WatchEngine::TellNotice(const QString& text) {
    WatchEvent notice;
    notice.kind = WatchEvent::Kind::Notice;
    notice.reason = text;
    emit Event(notice);
}

void WatchEngine::TellChecked(int family, WatchEvent::Outcome outcome) {
    WatchEvent event = CheckEvent(WatchEvent::Kind::Checked, family, checkCause, QString());
    event.outcome = outcome;
    event.at = clock.Now();
    event.address = state.Known(family);
    event.since = state.ChangedLast(family);
    emit Event(event);
}

void WatchEngine::TakeUnsavedChange() {
    // A new address is recorded first and saved next: a crash in between leaves a record the
    // settings do not hold. Its address and time are the known ones then, so the next check
    // neither records nor reacts to it again. What the settings hold decides, not how close
    // the stamps are: a check of both watches saves after its prefix and records its address
    // within the same second. The times only tell a record the settings never saw from one
    // they left behind on purpose (a file written in a later second without its address).
    QStringList lines;
    try {
        lines = LoadHistoryTail(reactions.HistoryFile());
    } catch (const EFileError&) {
        return; // told where the history is read or written
    }
    // Whole seconds, as the log keeps them.
    const auto seconds = [](Moment t) { return std::chrono::floor<std::chrono::seconds>(t); };
    const QFileInfo ini(settingsFileName);
    const auto written = seconds(ini.exists() ? MomentOf(ini.lastModified()) : kNever);
    const Moment now = clock.Now();
    // A record from a clock ahead of now is not trusted; one no newer than the change the
    // settings know, or from before their last write, is behind them.
    auto unsaved = [&](const HistoryRecord& record, bool held, Moment known) {
        const Moment when = MomentOf(record.when);
        return !held && !record.detail.isEmpty() && when <= now && seconds(when) >= written &&
               seconds(when) > seconds(known);
    };
    // The newest record of each watch: an IPv6 prefix has a "/", an address none.
    std::vector<int> seen;
    for (qsizetype i = lines.size() - 1; i >= 0 && seen.size() < watches.size(); --i) {
        HistoryRecord record;
        try {
            record = HistoryRecord::FromLine(lines[i]);
        } catch (const EConvertError&) {
            continue;
        }
        if (record.kind != HistoryKind::NewAddress)
            continue;
        const int family = record.detail.contains(QLatin1Char('/')) ? 6 : 4;
        if (std::find(seen.begin(), seen.end(), family) != seen.end())
            continue;
        seen.push_back(family);
        const AddressWatch& watch = WatchOf(family);
        if (unsaved(record, SameKey(family, record.detail, state.Known(family)),
                    state.ChangedLast(family))) {
            const Moment when = MomentOf(record.when);
            state.Known(family) = record.detail;
            state.ChangedLast(family) = when;
            if (watch.Leads())
                state.constantLast = when;
            state.RunLast(family) = std::max(state.RunLast(family), when);
        }
    }
}

void WatchEngine::BeginChecks(bool withStartupCheck) {
    metrics.Begin(state);
    if (!withStartupCheck) {
        schedule.begun = true;
        Rearm();
        return;
    }
    schedule.Begin(options);
    if (schedule.startupCheckPending) {
        checkCause = CheckCause::Startup;
        manualCheck = false;
        StartCheck();
    } else {
        Tick();
    }
}

void WatchEngine::Tick() {
    schedule.WatchSuspend(clock.Suspended(), clock.Now(), options);
    if (CheckRunning())
        return;
    emit Ticked();
    const QString cause = schedule.Due(clock.Now(), options, state);
    if (cause.isEmpty()) {
        // A watch that follows asks again alone what failed when its wait ends.
        for (const AddressWatch& watch : watches) {
            if (schedule.RetryDue(watch.Family(), clock.Now(), options)) {
                checkCause = schedule.RetryOf(watch.Family()).cause;
                manualCheck = false;
                StartCheck(watch.Family());
                return;
            }
        }
        Rearm();
        return;
    }
    checkCause = cause;
    manualCheck = false;
    StartCheck();
}

void WatchEngine::ClockChanged() {
    Tick();
}

void WatchEngine::CheckNow() {
    // A check already running becomes the user's: its reply is shown as the answer.
    checkCause = CheckCause::Manual;
    manualCheck = true;
    StartCheck();
}

void WatchEngine::NetworkChanged(const QString& cause) {
    // The router is tried again, and must agree with the echo services again.
    router->NetworkChanged();
    routerTimer->stop();
    schedule.NetworkChanged(cause, clock.Now(), options);
    Rearm();
}

void WatchEngine::RouterAnnounced() {
    schedule.RouterAnnounced(clock.Now(), options);
    Tick();
}

void WatchEngine::StartCheck(int alone) {
    bool started = false;
    for (AddressWatch& watch : watches) {
        const int family = watch.Family();
        // The leading watch is asked at every check; one that follows while it does not
        // wait, or alone when its retry is due.
        const bool ask =
            alone ? family == alone
                  : watch.Leads() || schedule.Ask(family, clock.Now(), options, manualCheck);
        if (ask &&
            watch.Probe().Start(watch.RequestFor(options, state.Known(family), RouterFor(family))))
            started = true;
    }
    if (started) {
        routerTimer->stop();
        emit CheckStarted(checkCause);
    }
    Rearm();
}

std::shared_ptr<AddressSource> WatchEngine::RouterFor(int family) const {
    if (family != 4 || !options.askRouter || !router->Askable())
        return nullptr;
    return router;
}

void WatchEngine::ArmRouterPoll(bool restart) {
    if (options.askRouter && router->State() == RouterSource::Word::Used && !CheckRunning()) {
        if (restart || !routerTimer->isActive())
            routerTimer->start();
    } else {
        routerTimer->stop();
    }
}

void WatchEngine::PollRouter() {
    // A check that runs asks the router itself, and its end arms the poll again.
    if (CheckRunning() || !options.askRouter || router->State() != RouterSource::Word::Used)
        return;
    router->Poll();
}

void WatchEngine::OnRouterPolled(const QString& address, bool answered) {
    // Nobody answered: the checks go on without the router until the network changes.
    if (!answered || CheckRunning() || !options.askRouter)
        return;
    if (router->State() == RouterSource::Word::Used && SameAddress(address, state.address)) {
        ArmRouterPoll();
        return;
    }
    checkCause = CheckCause::Router;
    manualCheck = false;
    StartCheck();
}

bool WatchEngine::CheckRunning() const {
    return std::any_of(watches.begin(), watches.end(),
                       [](const AddressWatch& watch) { return watch.Probe().Running(); });
}

AddressWatch& WatchEngine::WatchOf(int family) {
    for (AddressWatch& watch : watches)
        if (watch.Family() == family)
            return watch;
    throw std::out_of_range("no watch of this family");
}

void WatchEngine::ProbeEnded() {
    if (CheckRunning())
        return;
    ArmRouterPoll();
    emit CheckEnded();
}

void WatchEngine::ShowStatus() {
    // The parts in the watches' order; the first one starts with a capital.
    QString text;
    for (const AddressWatch& watch : watches) {
        if (watch.status.isEmpty() || !CheckSchedule::Watched(watch.Family(), options))
            continue;
        if (text.isEmpty()) {
            text = watch.status;
            text[0] = text[0].toUpper();
        } else {
            text += QStringLiteral(", ") + watch.status;
        }
    }
    statusText = text;
    emit StatusChanged(statusText);
}

void WatchEngine::Rearm() {
    if (env.tickEverySecond)
        return;
    // A running check rearms when it ends.
    const Moment now = clock.Now();
    const Moment next = CheckRunning() ? kNever : schedule.NextDue(now, options, state);
    if (next <= kNever) {
        tickTimer->stop();
        return;
    }
    tickTimer->start(std::clamp(next - now, kMinSleep, kMaxSleep));
}

void WatchEngine::OnAnswer(int family, const QString& key) {
    AddressWatch& watch = WatchOf(family);
    ProbeEnded();
    // An answer ends the failures: automatic checks are due as usual again.
    schedule.Answered(family);
    WatchState::Session& session = state.SessionOf(family);
    session.noRoute = false;
    if (std::exchange(session.failing, false) && watch.Leads())
        emit AddressKnownChanged(true);
    const Moment now = clock.Now();
    state.RunLast(family) = now;
    QString& known = state.Known(family);
    Moment& changed = state.ChangedLast(family);
    const bool unchanged = SameKey(family, key, known);
    bool save = false;
    // Known without a since-time (a file written by hand): known from now on, and the
    // constant-address limit counts from here.
    if (unchanged && changed <= kNever) {
        changed = now;
        if (watch.Leads())
            state.constantLast = now;
        save = true;
    }
    // A prefix of another length is the same network, now known at the length asked.
    if (unchanged && !watch.Leads() && key != known) {
        known = key;
        save = true;
    }
    watch.status = watch.AnsweredText(key, DurationText(unchanged ? now - changed : Millis(0)));
    ShowStatus();
    try {
        if (save) {
            // The prefix's box shows it as now known.
            if (!watch.Leads())
                emit PrefixChanged(key);
            Save();
        }
        if (!unchanged)
            OnChanged(family, key, checkCause);
        else if (watch.Leads() && now - state.constantLast > options.ConstantLimit())
            OnAddressConstant(DurationText(now - state.constantLast));
    } catch (...) {
        // The settings could not be saved: the check got its address all the same.
        TellChecked(family, WatchEvent::Outcome::Address);
        throw;
    }
    TellChecked(family, WatchEvent::Outcome::Address);
    if (watch.Leads()) {
        emit ReplyEvaluated(manualCheck, schedule.startupCheckPending);
        schedule.startupCheckPending = false;
    }
    Rearm();
}

void WatchEngine::OnCheckFailed(int family, const QString& service, const QString& reason) {
    AddressWatch& watch = WatchOf(family);
    ProbeEnded();
    const Moment now = clock.Now();
    WatchState::Session& session = state.SessionOf(family);
    if (reason == QLatin1String(kNoIpv6Route)) {
        // Not a failure: nothing to wait for or to tell at every check.
        schedule.Answered(family);
        session.noRoute = true;
        watch.status = watch.NoRouteText();
        ShowStatus();
        Rearm();
        return;
    }
    session.noRoute = false;
    const bool first = !std::exchange(session.failing, true);
    if (first)
        session.failingSince = now;
    // "check now" asks at once whatever the wait, and its failure leaves the wait of the
    // automatic checks as it was.
    if (!manualCheck)
        schedule.Failed(family, now, checkCause);
    watch.status = watch.FailingText(SinceText(session.failingSince, now),
                                     ListText(service + QStringLiteral(": ") + reason));
    ShowStatus();
    if (watch.Leads())
        emit AddressKnownChanged(false);
    if (first)
        emit Event(CheckEvent(WatchEvent::Kind::CheckFailed, family, checkCause,
                              service + QStringLiteral(": ") + reason));
    TellChecked(family, WatchEvent::Outcome::Failed);
    Rearm();
}

void WatchEngine::OnUnconfirmed(int family, const QString& disagreement) {
    AddressWatch& watch = WatchOf(family);
    ProbeEnded();
    // No record and no reaction: the attempt failed, and is asked again after the wait.
    const WatchEvent event =
        CheckEvent(WatchEvent::Kind::Unconfirmed, family, checkCause, disagreement);
    if (!manualCheck)
        schedule.Failed(family, clock.Now(), checkCause, true);
    watch.status = watch.UnconfirmedText(event);
    ShowStatus();
    emit Event(event);
    TellChecked(family, WatchEvent::Outcome::Unconfirmed);
    Rearm();
}

void WatchEngine::OnChanged(int family, const QString& key, const QString& cause) {
    const AddressWatch& watch = WatchOf(family);
    QString& known = state.Known(family);
    const QString previous = known;
    state.ChangedLast(family) = state.RunLast(family);
    if (watch.Leads())
        state.constantLast = state.RunLast(family);
    known = key;
    if (watch.Leads())
        emit AddressChanged(key);
    else
        emit PrefixChanged(key);
    WatchEvent event;
    event.kind = watch.Leads() ? WatchEvent::Kind::NewAddress : WatchEvent::Kind::NewPrefix;
    event.family = family;
    event.record = HistoryRecord::Create(HistoryKind::NewAddress,
                                         DayCountOf(state.ChangedLast(family)), key, cause);
    event.address = key;
    event.previous = previous;
    event.since = state.ChangedLast(family);
    event.cause = cause;
    event.showMessage = options.newShowMessage;
    event.confirm = options.newConfirm;
    React(event, true, options.newRunLine, options.newLine);
}

void WatchEngine::OnAddressConstant(const QString& duration) {
    WatchEvent event;
    event.kind = WatchEvent::Kind::ConstantAddress;
    event.record = HistoryRecord::Create(HistoryKind::ConstantAddress,
                                         DayCountOf(state.constantLast), duration, checkCause);
    event.address = state.address;
    event.since = state.changedLast;
    event.duration = duration;
    event.cause = checkCause;
    event.showMessage = options.constantShowMessage;
    event.confirm = options.constantConfirm;
    React(event, false, options.constantRunLine, options.constantLine);
}

void WatchEngine::RunLine(const QString& line, const WatchEvent& event) {
    // A line that cannot run is told; the event itself is done.
    try {
        if (WatchEvent failed; !reactions.RunLine(line, event, failed))
            emit Event(failed);
    } catch (...) {
        emit Failed(std::current_exception());
    }
}

std::exception_ptr WatchEngine::RecordEvent(const HistoryRecord& record) {
    try {
        AppendToHistoryLog(reactions.HistoryFile(), record.ToLine());
    } catch (const EFileError&) {
        // Told once for failures in a row: a log that stays unwritable would otherwise
        // repeat the same words at every event.
        if (std::exchange(recordFailing, true))
            return nullptr;
        return std::current_exception();
    }
    recordFailing = false;
    return nullptr;
}

void WatchEngine::React(WatchEvent event, bool save, bool runLine, const QString& line) {
    // A record that cannot be written does not stop the event: the settings, the signs and
    // the user's line go on, and the failure is told with them.
    const std::exception_ptr notRecorded = RecordEvent(event.record);
    const auto tell = [&] {
        if (!notRecorded)
            return;
        WatchEvent failed =
            CheckEvent(WatchEvent::Kind::RecordFailed, event.family, event.cause, QString());
        failed.error = notRecorded;
        emit Event(failed);
    };
    if (save) {
        try {
            Save();
        } catch (...) {
            // The record stands and is seen in this session; nothing else reacts to it.
            event.reacted = false;
            emit Event(event);
            tell();
            throw;
        }
    }
    emit Event(event);
    tell();
    if (runLine)
        RunLine(line, event);
}

void WatchEngine::SimulateNewAddress(const QString& address) {
    // Its own cause: a check that is running keeps the cause it started with.
    OnChanged(4, address, CheckCause::Test);
}

void WatchEngine::SetOptions(const WatchOptions& o) {
    const bool ipv6Before = options.watchIpv6;
    options = o.Clamped();
    ArmRouterPoll(false);
    // The status line names the IPv6 prefix only while it is watched.
    if (options.watchIpv6 != ipv6Before && !statusText.isEmpty())
        ShowStatus();
    Rearm();
}

void WatchEngine::Save() {
    if (env.saveOptions)
        SettingsFile(settingsFileName).Save(options, state, env.windowKeys);
    else
        SettingsFile(settingsFileName).SaveState(state);
}

void WatchEngine::ReloadOptions() {
    // A file that is there but cannot be read must not turn every option to its default.
    // Never opened when it is no regular file: a FIFO would hang the open for good.
    if (const QString why = IniFile(settingsFileName).ReadProblem(); !why.isEmpty())
        throw EFileError(QStringLiteral("Cannot read ") + settingsFileName + QStringLiteral(": ") +
                         why);
    WatchOptions fresh;
    WatchState ignored;
    SettingsFile(settingsFileName).Load(fresh, ignored);
    SetOptions(fresh);
}

} // namespace wanolog
