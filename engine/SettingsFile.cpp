/*
 * Moves the options and the remembered state between the ini file and memory by walking one table,
 * kKeys, in both directions. A row ties a section and key to a pointer to member; the pointer's
 * type selects how the value is read and written, and the flags decide whether it is written at
 * all. Load overwrites the caller's two structs in place, while Save and SaveState both go through
 * Write, which gathers the values in one batch and hands it over at the end. The object itself
 * holds only the file name.
 */
#include "engine/SettingsFile.h"

#include "platform/core/IniFile.h"
#include "util/TextFormats.h"

#include <array>

namespace wanolog {

namespace {

using K = SettingsKey;
using O = WatchOptions;
using S = WatchState;

// The class a row points into decides who saves it: rows of WatchOptions are left out by
// SaveState, rows of WatchState are written by both saves. A WatchState row must not carry
// WindowOnly, or SaveState would skip it.
const std::array kKeys{
    K{"General", "Minimize", &O::minimizeAfterFirstCheck, K::WindowOnly},
    K{"General", "IpAddress", &S::address, K::Trimmed},
    K{"General", "ChangedLast", &S::changedLast},
    K{"General", "RunLast", &S::runLast},
    K{"General", "Ipv6Prefix", &S::prefix6, K::Trimmed | K::WhenSet},
    K{"General", "Ipv6ChangedLast", &S::prefix6ChangedLast, K::WhenSet},
    K{"General", "Ipv6RunLast", &S::prefix6RunLast, K::WhenSet},

    K{"Check", "CheckDaily", &O::checkDaily},
    K{"Check", "CheckInterval", &O::checkInterval},
    K{"Check", "CheckStartup", &O::checkStartup},
    K{"Check", "CheckDailyHour", &O::dailyHour},
    K{"Check", "CheckDailyMinute", &O::dailyMinute},
    K{"Check", "CheckNetChange", &O::checkNetChange},
    K{"Check", "CheckIntervalHou", &O::intervalHours},
    K{"Check", "CheckIntervalMinute", &O::intervalMinutes},
    K{"Check", "ConfirmChange", &O::confirmChange, K::WhenSet},
    K{"Check", "WatchIpv6", &O::watchIpv6, K::WhenSet},
    K{"Check", "Ipv6PrefixLength", &O::ipv6PrefixLength, K::WhenSet},
    K{"Check", "AskRouter", &O::askRouter, K::WhenSet},

    K{"Action", "IpFixLimitDay", &O::constantLimitDays},
    K{"Action", "IpFixLimitHour", &O::constantLimitHours},
    K{"Action", "IpFixLimitMinute", &O::constantLimitMinutes},
    K{"Action", "IpFixLimitConfirm", &O::constantConfirm, K::WindowOnly},
    K{"Action", "IpFixLimitExec", &O::constantRunLine},
    K{"Action", "IpFixLimitExecLine", &O::constantLine},
    K{"Action", "IpFixLimitMessage", &O::constantShowMessage, K::WindowOnly},
    K{"Action", "IpNewConfirm", &O::newConfirm, K::WindowOnly},
    K{"Action", "IpNewExec", &O::newRunLine},
    // Files from before the line had a key of its own kept it in the box's key.
    K{"Action", "IpNewExecLine", &O::newLine, K::None, "IpNewExec"},
    K{"Action", "IpNewMessage", &O::newShowMessage, K::WindowOnly},
    K{"Action", "ClickExec", &O::clickLine, K::WindowOnly},
    K{"Action", "IpNewNotify", &O::newNotify, K::WindowOnly},
    K{"Action", "IpFixNotify", &O::constantNotify, K::WindowOnly},

    K{"IP", "DummyTarget", &O::dummyTarget, K::WindowOnly},
    K{"IP", "RouterSubnet", &O::routerSubnetOnly, K::WindowOnly},
    // The same key again, as text: the last write wins, as it always has.
    K{"IP", "RouterSubnet", &O::routerSubnet, K::WindowOnly},
    K{"IP", "HopMax", &O::hopMax, K::WindowOnly},
    K{"IP", "HopTimeout", &O::hopTimeout, K::WindowOnly},

    K{"General", "IpEchoUrl", &O::echoUrls, K::ReadOnly | K::Trimmed},
    K{"General", "IpEchoUrl6", &O::echoUrls6, K::ReadOnly | K::Trimmed},
    K{"General", "MetricsFile", &O::metricsFile, K::ReadOnly | K::Trimmed},
    K{"General", "HeartbeatUrl", &O::heartbeatUrl, K::ReadOnly | K::Trimmed},
    K{"General", "HeartbeatFailUrl", &O::heartbeatFailUrl, K::ReadOnly | K::Trimmed},
    K{"Action", "IpNewMessageText", &O::newAddressName, K::ReadOnly},
    K{"Action", "IpFixLimitMessageText", &O::constantAddressName, K::ReadOnly},
};

// Joins lambdas into one visitor for std::visit. Load and Write list the member types without a
// catch-all, so a type added to SettingsKey::Field does not build until both handle it.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

std::span<const SettingsKey> SettingsKeys() {
    return kKeys;
}

SettingsFile::SettingsFile(QString fileName) : fileName(std::move(fileName)) {}

void SettingsFile::Load(WatchOptions& options, WatchState& state) const {
    const IniFile ini(fileName);
    for (const SettingsKey& k : kKeys) {
        const QString section = QLatin1String(k.section);
        QString key = QLatin1String(k.key);
        // Only a missing key leads to the fallback. A file with IpNewExec but no IpNewExecLine
        // fills newLine from IpNewExec, the key that newRunLine is also read from as a bool.
        if (k.fallbackKey && !ini.ValueExists(section, key))
            key = QLatin1String(k.fallbackKey);
        // Trimming comes after the read, so a default taken from `current` is trimmed as well.
        auto text = [&](const QString& current) {
            const QString value = ini.ReadString(section, key, current);
            return (k.flags & SettingsKey::Trimmed) ? Trim(value) : value;
        };
        std::visit(Overloaded{
                       [&](bool O::*f) { options.*f = ini.ReadBool(section, key, options.*f); },
                       [&](int O::*f) { options.*f = ini.ReadInteger(section, key, options.*f); },
                       [&](QString O::*f) { options.*f = text(options.*f); },
                       [&](QString S::*f) { state.*f = text(state.*f); },
                       [&](Moment S::*f) {
                           // A date-time that cannot be read is none, whatever went wrong.
                           try {
                               // The default is the day count 0, not the field's current value as
                               // in the other readers.
                               state.*f = MomentOf(ini.ReadDateTime(section, key, 0));
                           } catch (...) {
                               // Caught here, inside the loop, so that one bad date does not keep
                               // the rows after it from being loaded.
                               state.*f = kNever;
                           }
                       },
                   },
                   k.field);
    }
    // Clamped once after the whole walk, when every number has been read, so callers never see a
    // raw number from a file edited by hand.
    options = options.Clamped();
    // constantLast has no row of its own and is not kept across a restart: it is derived again
    // from changedLast, so it has to follow the loop that reads that.
    state.constantLast = state.changedLast;
}

void SettingsFile::Save(const WatchOptions& options, const WatchState& state,
                        bool withWindowKeys) const {
    Write(options, state, withWindowKeys, true);
}

void SettingsFile::SaveState(const WatchState& state) const {
    // The default WatchOptions only fills the parameter: with withOptions false each option row is
    // skipped before its value is compared or written.
    Write(WatchOptions(), state, false, false);
}

void SettingsFile::Write(const WatchOptions& options, const WatchState& state, bool withWindowKeys,
                         bool withOptions) const {
    // One replacement of the file for all keys: a crash never leaves it half saved.
    IniFile::Batch batch;
    IniFile ini(fileName);
    // Freshly built structs serve as the measure for WhenSet, so a default changed in WatchOptions
    // or WatchState is followed here without touching the table.
    const WatchOptions defaultOptions;
    const WatchState defaultState;
    auto atDefault = [&](const SettingsKey::Field& field) {
        return std::visit(Overloaded{
                              [&]<class T>(T O::*f) { return options.*f == defaultOptions.*f; },
                              [&]<class T>(T S::*f) { return state.*f == defaultState.*f; },
                          },
                          field);
    };
    for (const SettingsKey& k : kKeys) {
        // Tells by the pointer's type whether the row belongs to WatchOptions. A new option type
        // in Field must be added here too, or SaveState would write that option's default over the
        // user's value.
        const bool isOption = std::holds_alternative<bool O::*>(k.field) ||
                              std::holds_alternative<int O::*>(k.field) ||
                              std::holds_alternative<QString O::*>(k.field);
        if ((k.flags & SettingsKey::ReadOnly) ||
            (!withWindowKeys && (k.flags & SettingsKey::WindowOnly)) || (isOption && !withOptions))
            continue;
        const QString section = QLatin1String(k.section);
        const QString key = QLatin1String(k.key);
        // Being in the file counts as much as the value. With WatchIpv6 at its default and absent,
        // nothing is written; once the key is there, going back to the default is written too,
        // otherwise the old value would stay and be loaded again.
        if ((k.flags & SettingsKey::WhenSet) && atDefault(k.field) &&
            !ini.ValueExists(section, key))
            continue;
        std::visit(
            Overloaded{
                [&](bool O::*f) { batch.WriteBool(section, key, options.*f); },
                [&](int O::*f) { batch.WriteInteger(section, key, options.*f); },
                [&](QString O::*f) { batch.WriteString(section, key, options.*f); },
                [&](QString S::*f) { batch.WriteString(section, key, state.*f); },
                [&](Moment S::*f) { batch.WriteDateTime(section, key, DayCountOf(state.*f)); },
            },
            k.field);
    }
    // Nothing reaches the file before this call, so an exception during the walk leaves it as it
    // was.
    ini.Write(batch);
}

} // namespace wanolog
