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
#include <cmath>
#include <cstdio>
#include <utility>

namespace wanolog {

namespace {

// When the address became unknown: the time alone on the same day, else date and time.
QString SinceText(TDateTime since, TDateTime now) {
    const QDateTime dt = ToQDateTimeF(since);
    const QString time = QLocale().toString(dt.time(), QLocale::ShortFormat);
    if (DayOfF(since) == DayOfF(now))
        return time;
    return QLocale().toString(dt.date(), ShortDateFormatF()) + QLatin1Char(' ') + time;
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

// Whether a span is longer than the limit, in whole milliseconds: day fractions added to a
// date some 46,000 days on round either way, and a check exactly at the limit is no event.
bool PastLimit(TDateTime span, TDateTime limit) {
    return std::llround(span * 86400000.0) > std::llround(limit * 86400000.0);
}

// Without the 1 s tick: never sooner than a second (whatever the rules say, no loop can
// spin), and at least every hour (a safety net; the clock watch tells of jumps and resumes).
constexpr qint64 kMinSleepMs = 1000;
constexpr qint64 kMaxSleepMs = 3600 * 1000;

} // namespace

WatchEngine::WatchEngine(Env e, QObject* parent)
    : QObject(parent), env(std::move(e)), settingsFileName(env.dataFolder + env.settingsName),
      reactions(env.dataFolder + QStringLiteral("history.log"), env.runner),
      probe(new IpProbe(this)), probe6(new IpProbe(this)), tickTimer(new QTimer(this)) {
    if (env.tickEverySecond) {
        tickTimer->setInterval(1000);
    } else {
        tickTimer->setSingleShot(true);
        tickTimer->setTimerType(Qt::PreciseTimer);
    }
    connect(tickTimer, &QTimer::timeout, this, [this] { Guard([this] { Tick(); }); });
    probe->OnAddress = [this](const QString& address) { OnAddress(address); };
    probe->OnFailed = [this](const QString& service, const QString& reason) {
        OnCheckFailed(service, reason);
    };
    probe->OnUnconfirmed = [this](const QString& text) { OnUnconfirmed(4, text); };
    probe->OnError = [this](std::exception_ptr error) { emit Failed(error); };
    probe6->OnAddress = [this](const QString& address) { OnAddress6(address); };
    probe6->OnFailed = [this](const QString& service, const QString& reason) {
        OnCheckFailed6(service, reason);
    };
    probe6->OnUnconfirmed = [this](const QString& text) { OnUnconfirmed(6, text); };
    probe6->OnError = [this](std::exception_ptr error) { emit Failed(error); };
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
    ApplyNames();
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
    schedule.suspendedLast = ClockF().SuspendedSecondsF();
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
    const QString text =
        QStringLiteral("The router's announcements cannot be heard here (%1): network changes "
                       "are watched without them")
            .arg(error);
    std::fprintf(stderr, "%s: %s\n", qPrintable(env.programName), qPrintable(text));
    emit ListLine(ListText(text));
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
        lines = HistoryLoadTailF(reactions.HistoryFile());
    } catch (const EFileError&) {
        return; // told where the history is read or written
    }
    // Whole seconds, as the log keeps them.
    const auto seconds = [](TDateTime t) { return qint64(std::floor(t * 86400.0 + 1e-6)); };
    const QFileInfo ini(settingsFileName);
    const qint64 written = ini.exists() ? seconds(FromQDateTimeF(ini.lastModified())) : 0;
    // A record from a clock ahead of now is not trusted; one no newer than the change the
    // settings know, or from before their last write, is behind them.
    auto unsaved = [&](const HistoryRecord& record, bool held, TDateTime known) {
        const qint64 at = seconds(record.when);
        return !held && !record.detail.isEmpty() && record.when <= NowF() && at >= written &&
               at > seconds(known);
    };
    // The newest record of each watch: an IPv6 prefix has a "/", an address none.
    bool seen4 = false, seen6 = false;
    for (qsizetype i = lines.size() - 1; i >= 0 && !(seen4 && seen6); --i) {
        HistoryRecord record;
        try {
            record = HistoryRecord::FromLine(lines[i]);
        } catch (const EConvertError&) {
            continue;
        }
        if (record.kind != HistoryKind::NewAddress)
            continue;
        if (record.detail.contains(QLatin1Char('/'))) {
            if (!seen6 && unsaved(record, SamePrefix(record.detail, state.prefix6),
                                  state.prefix6ChangedLast)) {
                state.prefix6 = record.detail;
                state.prefix6ChangedLast = record.when;
                state.prefix6RunLast = std::max(state.prefix6RunLast, record.when);
            }
            seen6 = true;
        } else {
            if (!seen4 &&
                unsaved(record, SameAddress(record.detail, state.address), state.changedLast)) {
                state.address = record.detail;
                state.changedLast = state.constantLast = record.when;
                state.runLast = std::max(state.runLast, record.when);
            }
            seen4 = true;
        }
    }
}

void WatchEngine::BeginChecks(bool withStartupCheck) {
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
    schedule.WatchSuspend(ClockF().SuspendedSecondsF(), NowF(), options);
    if (CheckRunning())
        return;
    emit Ticked();
    const QString cause = schedule.Due(NowF(), options, state);
    if (cause.isEmpty()) {
        if (schedule.Ipv6RetryDue(NowF(), options)) {
            checkCause = schedule.retry6Cause;
            manualCheck = false;
            StartCheck(true);
            return;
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
    schedule.NetworkChanged(cause, NowF(), options);
    Rearm();
}

void WatchEngine::RouterAnnounced() {
    schedule.RouterAnnounced(NowF(), options);
    Tick();
}

void WatchEngine::StartCheck(bool ipv6Only) {
    bool started = false;
    if (!ipv6Only) {
        IpProbe::Request request;
        request.services = EchoUrls(options.echoUrls);
        request.known = state.address;
        request.confirm = options.confirmChange;
        started = probe->Start(request);
    }
    if (ipv6Only || schedule.AskIpv6(NowF(), options, manualCheck)) {
        IpProbe::Request request;
        request.services = EchoUrls(options.echoUrls6, kDefaultEchoUrls6);
        request.family = 6;
        request.prefixLength = options.ipv6PrefixLength;
        request.known = state.prefix6;
        request.confirm = options.confirmChange;
        started = probe6->Start(request) || started;
    }
    if (started)
        emit CheckStarted(checkCause);
    Rearm();
}

void WatchEngine::ProbeEnded() {
    if (!CheckRunning())
        emit CheckEnded();
}

void WatchEngine::ShowStatus() {
    QString text = status4;
    if (options.watchIpv6 && !status6.isEmpty()) {
        if (text.isEmpty()) {
            text = status6;
            text[0] = text[0].toUpper();
        } else {
            text += QStringLiteral(", ") + status6;
        }
    }
    statusText = text;
    emit StatusChanged(statusText);
}

void WatchEngine::Rearm() {
    if (env.tickEverySecond)
        return;
    // A running check rearms when it ends.
    const TDateTime now = NowF();
    const TDateTime next = CheckRunning() ? 0 : schedule.NextDue(now, options, state);
    if (next <= 0) {
        tickTimer->stop();
        return;
    }
    const qint64 ms = std::llround(std::ceil((next - now) * 86400000.0));
    tickTimer->start(int(std::clamp(ms, kMinSleepMs, kMaxSleepMs)));
}

void WatchEngine::OnAddress(const QString& address) {
    ProbeEnded();
    // An address ends the failures: automatic checks are due as usual again.
    schedule.Answered();
    if (state.noAddress) {
        state.noAddress = false;
        emit AddressKnownChanged(true);
    }
    const TDateTime now = NowF();
    state.runLast = now;
    const bool unchanged = SameAddress(address, state.address);
    // A known address without a known since-time (a file written by hand): it is known from
    // now on, and the constant-address limit counts from here.
    const bool sinceFound = unchanged && state.changedLast <= 0;
    if (sinceFound)
        state.changedLast = state.constantLast = now;
    const TDateTime since = unchanged ? now - state.changedLast : 0;
    status4 =
        QStringLiteral("WAN IP is [") + address + QStringLiteral("] for ") + DurationText(since);
    ShowStatus();
    if (sinceFound)
        Save();
    if (!unchanged)
        OnAddressChanged(address, checkCause);
    else if (PastLimit(now - state.constantLast, options.ConstantLimitDays()))
        OnAddressConstant(DurationText(now - state.constantLast));
    emit ReplyEvaluated(manualCheck, schedule.startupCheckPending);
    schedule.startupCheckPending = false;
    Rearm();
}

void WatchEngine::OnCheckFailed(const QString& service, const QString& reason) {
    ProbeEnded();
    const TDateTime now = NowF();
    const bool first = !state.noAddress;
    if (first) {
        state.noAddress = true;
        state.noAddressSince = now;
    }
    // "check now" asks at once whatever the wait, and its failure leaves the wait of the
    // automatic checks as it was.
    if (!manualCheck)
        schedule.AutomaticCheckFailed(now);
    const QString what = ListText(service + QStringLiteral(": ") + reason);
    status4 = QStringLiteral("No address since ") + SinceText(state.noAddressSince, now) +
              QStringLiteral(" from ") + what;
    ShowStatus();
    emit AddressKnownChanged(false);
    if (first)
        emit Event(CheckEvent(WatchEvent::Kind::CheckFailed, 4, checkCause,
                              service + QStringLiteral(": ") + reason));
    Rearm();
}

void WatchEngine::OnUnconfirmed(int family, const QString& disagreement) {
    ProbeEnded();
    // No record and no reaction: the attempt failed, and is asked again after the wait.
    const TDateTime now = NowF();
    const WatchEvent event =
        CheckEvent(WatchEvent::Kind::Unconfirmed, family, checkCause, disagreement);
    if (family == 6) {
        if (!manualCheck)
            schedule.Ipv6Failed(now, checkCause);
        status6 = QStringLiteral("unconfirmed IPv6 change: ") + disagreement;
    } else {
        if (!manualCheck)
            schedule.ChangeUnconfirmed(now, checkCause);
        status4 = event.Text();
    }
    ShowStatus();
    emit Event(event);
    Rearm();
}

void WatchEngine::OnAddress6(const QString& address) {
    ProbeEnded();
    schedule.Ipv6Answered();
    state.noIpv6Route = false;
    state.noPrefix6Since = 0;
    const TDateTime now = NowF();
    state.prefix6RunLast = now;
    const QString prefix = Ipv6Prefix(address, options.ipv6PrefixLength);
    const bool unchanged = SamePrefix(prefix, state.prefix6);
    bool save = false;
    if (unchanged && (state.prefix6ChangedLast <= 0 || prefix != state.prefix6)) {
        // Known without a since-time, or only its length changed: no new prefix.
        if (state.prefix6ChangedLast <= 0)
            state.prefix6ChangedLast = now;
        state.prefix6 = prefix;
        save = true;
    }
    status6 = QStringLiteral("IPv6 prefix [") + prefix + QStringLiteral("] for ") +
              DurationText(unchanged ? now - state.prefix6ChangedLast : 0);
    ShowStatus();
    if (save) {
        emit PrefixChanged(prefix);
        Save();
    }
    if (!unchanged)
        OnPrefixChanged(prefix, checkCause);
    Rearm();
}

void WatchEngine::OnCheckFailed6(const QString& service, const QString& reason) {
    ProbeEnded();
    const TDateTime now = NowF();
    if (reason == QLatin1String(kNoIpv6Route)) {
        // Not a failure: nothing to wait for or to tell at every check.
        schedule.Ipv6Answered();
        state.noIpv6Route = true;
        status6 = QStringLiteral("no IPv6 route");
        ShowStatus();
        Rearm();
        return;
    }
    state.noIpv6Route = false;
    const bool first = state.noPrefix6Since <= 0;
    if (first)
        state.noPrefix6Since = now;
    if (!manualCheck)
        schedule.Ipv6Failed(now, checkCause);
    const QString what = ListText(service + QStringLiteral(": ") + reason);
    status6 = QStringLiteral("no IPv6 prefix since ") + SinceText(state.noPrefix6Since, now) +
              QStringLiteral(" from ") + what;
    ShowStatus();
    if (first)
        emit Event(CheckEvent(WatchEvent::Kind::CheckFailed, 6, checkCause,
                              service + QStringLiteral(": ") + reason));
    Rearm();
}

void WatchEngine::OnPrefixChanged(const QString& prefix, const QString& cause) {
    const QString previous = state.prefix6;
    state.prefix6 = prefix;
    state.prefix6ChangedLast = state.prefix6RunLast;
    emit PrefixChanged(prefix);
    WatchEvent event;
    event.kind = WatchEvent::Kind::NewPrefix;
    event.family = 6;
    event.record =
        HistoryRecord::Create(HistoryKind::NewAddress, state.prefix6ChangedLast, prefix, cause);
    event.address = prefix;
    event.previous = previous;
    event.since = state.prefix6ChangedLast;
    event.cause = cause;
    event.showMessage = options.newShowMessage;
    event.confirm = options.newConfirm;
    React(event, true, options.newRunLine, options.newLine);
}

void WatchEngine::OnAddressChanged(const QString& address, const QString& cause) {
    const QString previous = state.address;
    state.changedLast = state.runLast;
    state.constantLast = state.runLast;
    state.address = address;
    emit AddressChanged(address);
    WatchEvent event;
    event.kind = WatchEvent::Kind::NewAddress;
    event.record =
        HistoryRecord::Create(HistoryKind::NewAddress, state.changedLast, address, cause);
    event.address = address;
    event.previous = previous;
    event.since = state.changedLast;
    event.cause = cause;
    event.showMessage = options.newShowMessage;
    event.confirm = options.newConfirm;
    React(event, true, options.newRunLine, options.newLine);
}

void WatchEngine::OnAddressConstant(const QString& duration) {
    WatchEvent event;
    event.kind = WatchEvent::Kind::ConstantAddress;
    event.record = HistoryRecord::Create(HistoryKind::ConstantAddress, state.constantLast, duration,
                                         checkCause);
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
        reactions.AppendRecord(record);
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
    OnAddressChanged(address, CheckCause::Test);
}

void WatchEngine::SetOptions(const WatchOptions& o) {
    const bool ipv6Before = options.watchIpv6;
    options = o.Clamped();
    ApplyNames();
    // The status line names the IPv6 prefix only while it is watched.
    if (options.watchIpv6 != ipv6Before && !statusText.isEmpty())
        ShowStatus();
    Rearm();
}

void WatchEngine::ApplyNames() {
    historyKindNames[HistoryKind::NewAddress] = options.newAddressName;
    historyKindNames[HistoryKind::ConstantAddress] = options.constantAddressName;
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
