// The settings file of the watch: what the first save writes, what a load gives the options
// and the state, the key table itself, and a save that cannot write.

#include "engine/SettingsFile.h"
#include "platform/core/FetchClient.h"
#include "support/CheckingEngine.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/FileSizeLimit.h"
#include "support/InChild.h"
#include "support/LoopbackHttpServer.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <functional>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wanolog;
using wanolog::test::EngineFixture;
using wanolog::test::FileSizeLimit;
using wanolog::test::LoopbackHttpServer;

namespace {

// What the first save of a first run writes (en_US, clock at 1 March 2026 08:00:00).
const QByteArray kGoldenFirstSave = "[General]\r\n"
                                    "Minimize=1\r\n"
                                    "IpAddress=203.0.113.7\r\n"
                                    "ChangedLast=3/1/2026 8:00:00 AM\r\n"
                                    "RunLast=3/1/2026 8:00:00 AM\r\n"
                                    "[Check]\r\n"
                                    "CheckDaily=0\r\n"
                                    "CheckInterval=0\r\n"
                                    "CheckStartup=1\r\n"
                                    "CheckDailyHour=0\r\n"
                                    "CheckDailyMinute=0\r\n"
                                    "CheckNetChange=1\r\n"
                                    "CheckIntervalHou=4\r\n"
                                    "CheckIntervalMinute=0\r\n"
                                    "[Action]\r\n"
                                    "IpFixLimitDay=4\r\n"
                                    "IpFixLimitHour=0\r\n"
                                    "IpFixLimitMinute=0\r\n"
                                    "IpFixLimitConfirm=0\r\n"
                                    "IpFixLimitExec=0\r\n"
                                    "IpFixLimitExecLine=\r\n"
                                    "IpFixLimitMessage=1\r\n"
                                    "IpNewConfirm=0\r\n"
                                    "IpNewExec=0\r\n"
                                    "IpNewExecLine=\r\n"
                                    "IpNewMessage=1\r\n"
                                    "ClickExec=\r\n"
                                    "IpNewNotify=0\r\n"
                                    "IpFixNotify=0\r\n"
                                    "[IP]\r\n"
                                    "DummyTarget=8.8.8.8\r\n"
                                    "RouterSubnet=192.168.1.*\r\n"
                                    "HopMax=5\r\n"
                                    "HopTimeout=400\r\n";

// What a save of a new engine writes (en_US): every key at its design value.
const QByteArray kDesignValues = "[General]\r\n"
                                 "Minimize=1\r\n"
                                 "IpAddress=0.0.0.0\r\n"
                                 "ChangedLast=12/30/1899\r\n"
                                 "RunLast=12/30/1899\r\n"
                                 "[Check]\r\n"
                                 "CheckDaily=0\r\n"
                                 "CheckInterval=0\r\n"
                                 "CheckStartup=1\r\n"
                                 "CheckDailyHour=0\r\n"
                                 "CheckDailyMinute=0\r\n"
                                 "CheckNetChange=1\r\n"
                                 "CheckIntervalHou=4\r\n"
                                 "CheckIntervalMinute=0\r\n"
                                 "[Action]\r\n"
                                 "IpFixLimitDay=4\r\n"
                                 "IpFixLimitHour=0\r\n"
                                 "IpFixLimitMinute=0\r\n"
                                 "IpFixLimitConfirm=0\r\n"
                                 "IpFixLimitExec=0\r\n"
                                 "IpFixLimitExecLine=\r\n"
                                 "IpFixLimitMessage=1\r\n"
                                 "IpNewConfirm=0\r\n"
                                 "IpNewExec=0\r\n"
                                 "IpNewExecLine=\r\n"
                                 "IpNewMessage=1\r\n"
                                 "ClickExec=\r\n"
                                 "IpNewNotify=0\r\n"
                                 "IpFixNotify=0\r\n"
                                 "[IP]\r\n"
                                 "DummyTarget=8.8.8.8\r\n"
                                 "RouterSubnet=192.168.1.*\r\n"
                                 "HopMax=5\r\n"
                                 "HopTimeout=400\r\n";

using Watch = wanolog::test::CheckingEngine;

// What the engine's signals told, in order.
class Told : public QObject {
public:
    // Passing this as the context ties the connection to the lifetime of Told, so the lambda
    // cannot run on a destroyed recorder. Engine and recorder live in the test's thread, so the
    // lambda runs inside the emit, and a test can read the lists directly after the call that
    // caused the event.
    explicit Told(WatchEngine* engine) {
        connect(engine, &WatchEngine::Event, this, [this](const WatchEvent& event) {
            if (event.Counted())
                return;
            // A RecordFailed event adds no list line, but it still goes on to the next test, so
            // its record is kept if it has one and is marked as reacted.
            if (event.kind != WatchEvent::Kind::RecordFailed)
                lines << test::ListLineOf(event);
            // The line is kept for an event whether reacted is set or not, the record only when it
            // is set. The two lists can therefore differ in length: unwritableFileReachesCaller
            // expects one line and no record, because the save fails in the middle of the
            // reaction.
            if (event.HasRecord() && event.reacted)
                records << event.record;
        });
    }
    // The list's lines as the window shows them: newest first.
    QStringList NewestFirst() const {
        // Builds a reversed copy and leaves the recorded order alone. With nothing recorded the
        // result is empty, and the value(0) of a caller then gives an empty string instead of
        // failing an assertion.
        QStringList r;
        for (const QString& l : lines)
            r.prepend(l);
        return r;
    }
    QStringList lines;            // the list's lines, oldest first
    QList<HistoryRecord> records; // the events' records
};

// Every stored value of the engine as text, by key (a shared key: both fields).
QMap<QString, QString> StoredValues(const WatchOptions& o, const WatchState& s) {
    // Booleans become 1 or 0, the same text the rows of KeyChanges() give in their expected
    // values, so the maps can be compared as plain strings.
    const auto b = [](bool v) { return QString::number(v ? 1 : 0); };
    const auto n = [](int v) { return QString::number(v); };
    // A time is compared as a day count with six decimals. One second is 1/86400 of a day, about
    // 0.0000116, so two times one second apart still give different texts.
    const auto x = [](Moment d) { return QString::number(DayCountOf(d), 'f', 6); };
    // The map is wider than the file: ConstantLast has no key there, and RouterSubnet has two
    // entries because two fields share one key. The keys that a default save leaves out, such as
    // ConfirmChange, are here as well, so a load that changes one of them by mistake shows up. The
    // fields with read-only keys are not here; keyOfEveryField compares those through the whole
    // options.
    return {{"Minimize", b(o.minimizeAfterFirstCheck)},
            {"IpAddress", s.address},
            {"ChangedLast", x(s.changedLast)},
            {"ConstantLast", x(s.constantLast)},
            {"RunLast", x(s.runLast)},
            {"Ipv6Prefix", s.prefix6},
            {"Ipv6ChangedLast", x(s.prefix6ChangedLast)},
            {"Ipv6RunLast", x(s.prefix6RunLast)},
            {"CheckDaily", b(o.checkDaily)},
            {"CheckInterval", b(o.checkInterval)},
            {"CheckStartup", b(o.checkStartup)},
            {"CheckDailyHour", n(o.dailyHour)},
            {"CheckDailyMinute", n(o.dailyMinute)},
            {"CheckNetChange", b(o.checkNetChange)},
            {"CheckIntervalHou", n(o.intervalHours)},
            {"CheckIntervalMinute", n(o.intervalMinutes)},
            {"ConfirmChange", b(o.confirmChange)},
            {"WatchIpv6", b(o.watchIpv6)},
            {"Ipv6PrefixLength", n(o.ipv6PrefixLength)},
            {"AskRouter", b(o.askRouter)},
            {"IpFixLimitDay", n(o.constantLimitDays)},
            {"IpFixLimitHour", n(o.constantLimitHours)},
            {"IpFixLimitMinute", n(o.constantLimitMinutes)},
            {"IpFixLimitConfirm", b(o.constantConfirm)},
            {"IpFixLimitExec", b(o.constantRunLine)},
            {"IpFixLimitExecLine", o.constantLine},
            {"IpFixLimitMessage", b(o.constantShowMessage)},
            {"IpNewConfirm", b(o.newConfirm)},
            {"IpNewExec", b(o.newRunLine)},
            {"IpNewExecLine", o.newLine},
            {"IpNewMessage", b(o.newShowMessage)},
            {"ClickExec", o.clickLine},
            {"IpNewNotify", b(o.newNotify)},
            {"IpFixNotify", b(o.constantNotify)},
            {"DummyTarget", o.dummyTarget},
            {"RouterSubnet box", b(o.routerSubnetOnly)},
            {"RouterSubnet text", o.routerSubnet},
            {"HopMax", n(o.hopMax)},
            {"HopTimeout", n(o.hopTimeout)}};
}

// Takes both halves from one engine, so that the values before a restart and after it are built by
// the same code.
QMap<QString, QString> StoredValues(const WatchEngine& e) {
    return StoredValues(e.Options(), e.State());
}

// One key of the round trip: how the options or the state change, the line that must
// replace the key's design-value line in the file, and the values that come back in a new
// engine.
struct TKeyChange {
    // Name of the test row. It is mostly the key, but a key with several rows, such as
    // RouterSubnet, needs a different name for each.
    const char* sRow;
    // Gets copies of the options and of the state and changes one of them. Which of the two it
    // touched decides later how the test saves.
    std::function<void(WatchOptions&, WatchState&)> fnSet;
    // The whole line as it stands in kDesignValues, without its line break. The test requires it
    // to occur there exactly once.
    QByteArray baDesignLine;
    QByteArray baLine;
    // Names from StoredValues, not from the file, with the text expected after a reload. An empty
    // map means that the change is lost on the way through the file. ChangedLast lists two names,
    // because a load sets the constant reference from it too.
    QMap<QString, QString> back;
};

// The list is built at the first call and then stays, so the index a data row carries and the
// reference the test takes from it remain valid for the whole run.
const QList<TKeyChange>& KeyChanges() {
    using O = WatchOptions;
    using S = WatchState;
    static const QList<TKeyChange> a = [] {
        // Formats a time just as StoredValues does, six decimals included; any other precision
        // would make equal times compare as different strings.
        const auto at = [](int y, int mo, int d, int h, int mi) {
            return QString::number(DayCountOf(EngineFixture::At(y, mo, d, h, mi)), 'f', 6);
        };
        // The numbers lie inside the ranges that numberValues checks, for otherwise the load would
        // clamp them and the row would fail: 72 limit hours fit 0 to 99, a HopMax of 201 fits 1 to
        // 255. No two rows use the same number, so a value that ends up in the wrong field can be
        // told by its number.
        return QList<TKeyChange>{
            {"Minimize",
             [](O& o, S&) { o.minimizeAfterFirstCheck = false; },
             "Minimize=1",
             "Minimize=0",
             {{"Minimize", "0"}}},
            {"IpAddress",
             [](O&, S& s) { s.address = "198.51.100.77"; },
             "IpAddress=0.0.0.0",
             "IpAddress=198.51.100.77",
             {{"IpAddress", "198.51.100.77"}}},
            {"ChangedLast",
             [](O&, S& s) { s.changedLast = EngineFixture::At(2026, 2, 20, 18, 15); },
             "ChangedLast=12/30/1899",
             "ChangedLast=2/20/2026 6:15:00 PM",
             {{"ChangedLast", at(2026, 2, 20, 18, 15)}, {"ConstantLast", at(2026, 2, 20, 18, 15)}}},
            {"RunLast",
             [](O&, S& s) { s.runLast = EngineFixture::At(2026, 2, 28, 9, 30); },
             "RunLast=12/30/1899",
             "RunLast=2/28/2026 9:30:00 AM",
             {{"RunLast", at(2026, 2, 28, 9, 30)}}},
            {"CheckDaily",
             [](O& o, S&) { o.checkDaily = true; },
             "CheckDaily=0",
             "CheckDaily=1",
             {{"CheckDaily", "1"}}},
            {"CheckInterval",
             [](O& o, S&) { o.checkInterval = true; },
             "CheckInterval=0",
             "CheckInterval=1",
             {{"CheckInterval", "1"}}},
            {"CheckStartup",
             [](O& o, S&) { o.checkStartup = false; },
             "CheckStartup=1",
             "CheckStartup=0",
             {{"CheckStartup", "0"}}},
            {"CheckDailyHour",
             [](O& o, S&) { o.dailyHour = 21; },
             "CheckDailyHour=0",
             "CheckDailyHour=21",
             {{"CheckDailyHour", "21"}}},
            {"CheckDailyMinute",
             [](O& o, S&) { o.dailyMinute = 47; },
             "CheckDailyMinute=0",
             "CheckDailyMinute=47",
             {{"CheckDailyMinute", "47"}}},
            {"CheckNetChange",
             [](O& o, S&) { o.checkNetChange = false; },
             "CheckNetChange=1",
             "CheckNetChange=0",
             {{"CheckNetChange", "0"}}},
            {"CheckIntervalHou",
             [](O& o, S&) { o.intervalHours = 13; },
             "CheckIntervalHou=4",
             "CheckIntervalHou=13",
             {{"CheckIntervalHou", "13"}}},
            {"CheckIntervalMinute",
             [](O& o, S&) { o.intervalMinutes = 38; },
             "CheckIntervalMinute=0",
             "CheckIntervalMinute=38",
             {{"CheckIntervalMinute", "38"}}},
            {"IpFixLimitDay",
             [](O& o, S&) { o.constantLimitDays = 61; },
             "IpFixLimitDay=4",
             "IpFixLimitDay=61",
             {{"IpFixLimitDay", "61"}}},
            {"IpFixLimitHour",
             [](O& o, S&) { o.constantLimitHours = 72; },
             "IpFixLimitHour=0",
             "IpFixLimitHour=72",
             {{"IpFixLimitHour", "72"}}},
            {"IpFixLimitMinute",
             [](O& o, S&) { o.constantLimitMinutes = 53; },
             "IpFixLimitMinute=0",
             "IpFixLimitMinute=53",
             {{"IpFixLimitMinute", "53"}}},
            {"IpFixLimitConfirm",
             [](O& o, S&) { o.constantConfirm = true; },
             "IpFixLimitConfirm=0",
             "IpFixLimitConfirm=1",
             {{"IpFixLimitConfirm", "1"}}},
            {"IpFixLimitExec",
             [](O& o, S&) { o.constantRunLine = true; },
             "IpFixLimitExec=0",
             "IpFixLimitExec=1",
             {{"IpFixLimitExec", "1"}}},
            {"IpFixLimitExecLine",
             [](O& o, S&) { o.constantLine = "/opt/fix.sh"; },
             "IpFixLimitExecLine=",
             "IpFixLimitExecLine=/opt/fix.sh",
             {{"IpFixLimitExecLine", "/opt/fix.sh"}}},
            {"IpFixLimitMessage",
             [](O& o, S&) { o.constantShowMessage = false; },
             "IpFixLimitMessage=1",
             "IpFixLimitMessage=0",
             {{"IpFixLimitMessage", "0"}}},
            {"IpNewConfirm",
             [](O& o, S&) { o.newConfirm = true; },
             "IpNewConfirm=0",
             "IpNewConfirm=1",
             {{"IpNewConfirm", "1"}}},
            {"IpNewExec",
             [](O& o, S&) { o.newRunLine = true; },
             "IpNewExec=0",
             "IpNewExec=1",
             {{"IpNewExec", "1"}}},
            {"IpNewExecLine",
             [](O& o, S&) { o.newLine = "/opt/new.sh"; },
             "IpNewExecLine=",
             "IpNewExecLine=/opt/new.sh",
             {{"IpNewExecLine", "/opt/new.sh"}}},
            {"IpNewMessage",
             [](O& o, S&) { o.newShowMessage = false; },
             "IpNewMessage=1",
             "IpNewMessage=0",
             {{"IpNewMessage", "0"}}},
            {"ClickExec",
             [](O& o, S&) { o.clickLine = "/opt/click.sh"; },
             "ClickExec=",
             "ClickExec=/opt/click.sh",
             {{"ClickExec", "/opt/click.sh"}}},
            {"IpNewNotify",
             [](O& o, S&) { o.newNotify = true; },
             "IpNewNotify=0",
             "IpNewNotify=1",
             {{"IpNewNotify", "1"}}},
            {"IpFixNotify",
             [](O& o, S&) { o.constantNotify = true; },
             "IpFixNotify=0",
             "IpFixNotify=1",
             {{"IpFixNotify", "1"}}},
            {"DummyTarget",
             [](O& o, S&) { o.dummyTarget = "192.0.2.53"; },
             "DummyTarget=8.8.8.8",
             "DummyTarget=192.0.2.53",
             {{"DummyTarget", "192.0.2.53"}}},
            // One key for the box and the text: the text is what the file keeps, and the box
            // comes back ticked only when that text is a whole number other than 0.
            {"RouterSubnet text",
             [](O& o, S&) { o.routerSubnet = "10.0.0.*"; },
             "RouterSubnet=192.168.1.*",
             "RouterSubnet=10.0.0.*",
             {{"RouterSubnet text", "10.0.0.*"}}},
            {"RouterSubnet box",
             [](O& o, S&) { o.routerSubnetOnly = true; },
             "RouterSubnet=192.168.1.*",
             "RouterSubnet=192.168.1.*",
             {}},
            {"RouterSubnet box and a number",
             [](O& o, S&) {
                 // The tick alone is lost, as the row before shows: the file then still says
                 // 192.168.1.*, which is no number. With 7 as the text, the single line
                 // RouterSubnet=7 brings back both fields.
                 o.routerSubnetOnly = true;
                 o.routerSubnet = "7";
             },
             "RouterSubnet=192.168.1.*",
             "RouterSubnet=7",
             {{"RouterSubnet box", "1"}, {"RouterSubnet text", "7"}}},
            {"HopMax",
             [](O& o, S&) { o.hopMax = 201; },
             "HopMax=5",
             "HopMax=201",
             {{"HopMax", "201"}}},
            {"HopTimeout",
             [](O& o, S&) { o.hopTimeout = 7300; },
             "HopTimeout=400",
             "HopTimeout=7300",
             {{"HopTimeout", "7300"}}},
        };
    }();
    return a;
}

// The number of fields of an aggregate: the most initializers its braces take. A field
// added to the options without a row below changes it.
struct AnyField {
    // Declared without a body. It converts to whatever type a field has, which is enough for the
    // compiler to judge the braces in FieldCount; it is not called at run time.
    template <class T> operator T() const;
};
// Counts by trying one more initializer at a time. For a struct of three fields the braces accept
// one, two and three AnyField, the fourth makes the expression ill-formed, and the pack then holds
// three. T must stay an aggregate: with a constructor of its own, the count would follow the
// constructor's parameters and not the fields.
template <class T, class... A> constexpr int FieldCount() {
    // The requires expression turns a brace list with too many initializers into false instead of
    // a compile error, and if constexpr drops the branch not taken, which ends the recursion.
    if constexpr (requires { T{A{}..., AnyField{}}; })
        return FieldCount<T, A..., AnyField>();
    else
        return int(sizeof...(A));
}

// One field of the options or of the state and its place in the file: the key it must have
// and whether that key is written by every program, by the window alone, or never.
struct TField {
    const char* sRow;
    // The pointer to the member, in the same variant type the key table uses. Rows and keys are
    // matched by comparing these, not by name, so a table entry that points at the wrong field is
    // found.
    SettingsKey::Field field;
    std::function<void(WatchOptions&, WatchState&)> fnSet; // a value other than the default
    const char* sSection;
    // The key's spelling in the file, without the equals sign. It need not match the field's name:
    // intervalHours is stored as CheckIntervalHou, and that spelling must stay for existing files
    // to be read.
    const char* sKey;
    // Compared after masking the table's flags with these two bits. Further bits a key may have in
    // the table are not looked at here.
    int iFlags; // SettingsKey::ReadOnly and WindowOnly only
};

// One row for each field that has a key. A new option needs a row here as well as an entry in the
// key table: keyTableHasEveryField compares the number of rows with the number of fields, and then
// looks for the row of each key. The order of the rows is not tested.
const QList<TField>& Fields() {
    using O = WatchOptions;
    using S = WatchState;
    using K = SettingsKey;
    static const QList<TField> a{
        {"minimizeAfterFirstCheck", &O::minimizeAfterFirstCheck,
         [](O& o, S&) { o.minimizeAfterFirstCheck = false; }, "General", "Minimize", K::WindowOnly},
        {"echoUrls", &O::echoUrls, [](O& o, S&) { o.echoUrls = "http://127.0.0.1:8080/ip"; },
         "General", "IpEchoUrl", K::ReadOnly},
        {"checkStartup", &O::checkStartup, [](O& o, S&) { o.checkStartup = false; }, "Check",
         "CheckStartup", K::None},
        {"checkInterval", &O::checkInterval, [](O& o, S&) { o.checkInterval = true; }, "Check",
         "CheckInterval", K::None},
        {"intervalHours", &O::intervalHours, [](O& o, S&) { o.intervalHours = 13; }, "Check",
         "CheckIntervalHou", K::None},
        {"intervalMinutes", &O::intervalMinutes, [](O& o, S&) { o.intervalMinutes = 38; }, "Check",
         "CheckIntervalMinute", K::None},
        {"checkDaily", &O::checkDaily, [](O& o, S&) { o.checkDaily = true; }, "Check", "CheckDaily",
         K::None},
        {"dailyHour", &O::dailyHour, [](O& o, S&) { o.dailyHour = 21; }, "Check", "CheckDailyHour",
         K::None},
        {"dailyMinute", &O::dailyMinute, [](O& o, S&) { o.dailyMinute = 47; }, "Check",
         "CheckDailyMinute", K::None},
        {"checkNetChange", &O::checkNetChange, [](O& o, S&) { o.checkNetChange = false; }, "Check",
         "CheckNetChange", K::None},
        {"confirmChange", &O::confirmChange, [](O& o, S&) { o.confirmChange = false; }, "Check",
         "ConfirmChange", K::None},
        {"watchIpv6", &O::watchIpv6, [](O& o, S&) { o.watchIpv6 = true; }, "Check", "WatchIpv6",
         K::None},
        {"ipv6PrefixLength", &O::ipv6PrefixLength, [](O& o, S&) { o.ipv6PrefixLength = 56; },
         "Check", "Ipv6PrefixLength", K::None},
        {"askRouter", &O::askRouter, [](O& o, S&) { o.askRouter = true; }, "Check", "AskRouter",
         K::None},
        {"echoUrls6", &O::echoUrls6, [](O& o, S&) { o.echoUrls6 = "http://[::1]:8080/ip"; },
         "General", "IpEchoUrl6", K::ReadOnly},
        {"metricsFile", &O::metricsFile,
         [](O& o, S&) { o.metricsFile = "/var/lib/prometheus/node-exporter/wanolog.prom"; },
         "General", "MetricsFile", K::ReadOnly},
        {"heartbeatUrl", &O::heartbeatUrl,
         [](O& o, S&) { o.heartbeatUrl = "https://hc-ping.example/0000"; }, "General",
         "HeartbeatUrl", K::ReadOnly},
        {"heartbeatFailUrl", &O::heartbeatFailUrl,
         [](O& o, S&) { o.heartbeatFailUrl = "https://hc-ping.example/0000/fail"; }, "General",
         "HeartbeatFailUrl", K::ReadOnly},
        {"newShowMessage", &O::newShowMessage, [](O& o, S&) { o.newShowMessage = false; }, "Action",
         "IpNewMessage", K::WindowOnly},
        {"newConfirm", &O::newConfirm, [](O& o, S&) { o.newConfirm = true; }, "Action",
         "IpNewConfirm", K::WindowOnly},
        {"newRunLine", &O::newRunLine, [](O& o, S&) { o.newRunLine = true; }, "Action", "IpNewExec",
         K::None},
        {"newLine", &O::newLine, [](O& o, S&) { o.newLine = "/opt/new.sh"; }, "Action",
         "IpNewExecLine", K::None},
        {"newAddressName", &O::newAddressName, [](O& o, S&) { o.newAddressName = "Neue Adresse"; },
         "Action", "IpNewMessageText", K::ReadOnly},
        {"constantLimitDays", &O::constantLimitDays, [](O& o, S&) { o.constantLimitDays = 61; },
         "Action", "IpFixLimitDay", K::None},
        {"constantLimitHours", &O::constantLimitHours, [](O& o, S&) { o.constantLimitHours = 72; },
         "Action", "IpFixLimitHour", K::None},
        {"constantLimitMinutes", &O::constantLimitMinutes,
         [](O& o, S&) { o.constantLimitMinutes = 53; }, "Action", "IpFixLimitMinute", K::None},
        {"constantShowMessage", &O::constantShowMessage,
         [](O& o, S&) { o.constantShowMessage = false; }, "Action", "IpFixLimitMessage",
         K::WindowOnly},
        {"constantConfirm", &O::constantConfirm, [](O& o, S&) { o.constantConfirm = true; },
         "Action", "IpFixLimitConfirm", K::WindowOnly},
        {"constantRunLine", &O::constantRunLine, [](O& o, S&) { o.constantRunLine = true; },
         "Action", "IpFixLimitExec", K::None},
        {"constantLine", &O::constantLine, [](O& o, S&) { o.constantLine = "/opt/fix.sh"; },
         "Action", "IpFixLimitExecLine", K::None},
        {"constantAddressName", &O::constantAddressName,
         [](O& o, S&) { o.constantAddressName = "Fest seit"; }, "Action", "IpFixLimitMessageText",
         K::ReadOnly},
        {"clickLine", &O::clickLine, [](O& o, S&) { o.clickLine = "/opt/click.sh"; }, "Action",
         "ClickExec", K::WindowOnly},
        {"newNotify", &O::newNotify, [](O& o, S&) { o.newNotify = true; }, "Action", "IpNewNotify",
         K::WindowOnly},
        {"constantNotify", &O::constantNotify, [](O& o, S&) { o.constantNotify = true; }, "Action",
         "IpFixNotify", K::WindowOnly},
        {"dummyTarget", &O::dummyTarget, [](O& o, S&) { o.dummyTarget = "192.0.2.53"; }, "IP",
         "DummyTarget", K::WindowOnly},
        // The box shares its key with the text, which is written after it: the box comes back
        // only from a text that is a number.
        {"routerSubnetOnly", &O::routerSubnetOnly,
         [](O& o, S&) {
             // Both fields are set because the tick alone would not survive: the save would write
             // the default text, and the load would then leave the box off. The row still stands
             // for the box, as its member pointer says.
             o.routerSubnetOnly = true;
             o.routerSubnet = "7";
         },
         "IP", "RouterSubnet", K::WindowOnly},
        {"routerSubnet", &O::routerSubnet, [](O& o, S&) { o.routerSubnet = "10.0.0.*"; }, "IP",
         "RouterSubnet", K::WindowOnly},
        {"hopMax", &O::hopMax, [](O& o, S&) { o.hopMax = 201; }, "IP", "HopMax", K::WindowOnly},
        {"hopTimeout", &O::hopTimeout, [](O& o, S&) { o.hopTimeout = 7300; }, "IP", "HopTimeout",
         K::WindowOnly},
        {"address", &S::address, [](O&, S& s) { s.address = "198.51.100.77"; }, "General",
         "IpAddress", K::None},
        {"changedLast", &S::changedLast,
         [](O&, S& s) { s.changedLast = EngineFixture::At(2026, 2, 20, 18, 15); }, "General",
         "ChangedLast", K::None},
        {"runLast", &S::runLast,
         [](O&, S& s) { s.runLast = EngineFixture::At(2026, 2, 28, 9, 30); }, "General", "RunLast",
         K::None},
        {"prefix6", &S::prefix6, [](O&, S& s) { s.prefix6 = "2001:db8:1:2::/64"; }, "General",
         "Ipv6Prefix", K::None},
        {"prefix6ChangedLast", &S::prefix6ChangedLast,
         [](O&, S& s) { s.prefix6ChangedLast = EngineFixture::At(2026, 2, 21, 7, 5); }, "General",
         "Ipv6ChangedLast", K::None},
        {"prefix6RunLast", &S::prefix6RunLast,
         [](O&, S& s) { s.prefix6RunLast = EngineFixture::At(2026, 2, 27, 23, 59); }, "General",
         "Ipv6RunLast", K::None},
    };
    return a;
}

// Tells an option from a state field by the type of the member pointer. The options shown here are
// bool, int or QString; an option of a fourth type would be counted with the state until its type
// is added to this list.
bool IsOptionsField(const SettingsKey::Field& field) {
    return std::holds_alternative<bool WatchOptions::*>(field) ||
           std::holds_alternative<int WatchOptions::*>(field) ||
           std::holds_alternative<QString WatchOptions::*>(field);
}

// A file that is missing or cannot be opened gives an empty array, the same as an empty file. A
// test that expects a key to be absent therefore needs another check that the file was written at
// all, where that matters.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opened without the text flag, so the \r\n in the bytes reaches the disk unchanged. The QFile
// closes and flushes at the end of the function, so the next reader sees the complete content.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

// Splits at \n and drops one \r before it, so files with either line end compare alike. Text that
// ends with a line break yields an empty last entry: "A\r\nB\r\n" becomes A, B and an empty line.
QList<QByteArray> LinesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// Counts the lines that begin with the prefix. Callers put the equals sign into it to mean exactly
// one key: IpNewExec= does not count IpNewExecLine=, while IpNewExec without the sign would count
// both.
int CountLines(const QByteArray& bytes, const QByteArray& prefix) {
    int n = 0;
    for (const QByteArray& l : LinesOf(bytes))
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

// The integer options by name, for the rows of the number tests.
int WatchOptions::*IntField(const QString& name) {
    // Test rows carry a field's name as text and the test turns it into a member pointer here. The
    // table is built once, at the first call.
    static const QHash<QString, int WatchOptions::*> fields{
        {"intervalHours", &WatchOptions::intervalHours},
        {"intervalMinutes", &WatchOptions::intervalMinutes},
        {"dailyHour", &WatchOptions::dailyHour},
        {"dailyMinute", &WatchOptions::dailyMinute},
        {"constantLimitDays", &WatchOptions::constantLimitDays},
        {"constantLimitHours", &WatchOptions::constantLimitHours},
        {"constantLimitMinutes", &WatchOptions::constantLimitMinutes},
        {"hopMax", &WatchOptions::hopMax},
        {"hopTimeout", &WatchOptions::hopTimeout},
    };
    // An unknown name gives a null member pointer. The caller must test it before use, because
    // reading through a null member pointer is undefined.
    return fields.value(name);
}

// The same lookup for the three options that hold a command line, the ones longLineCutOnLoad
// expects to be cut when they are read.
QString WatchOptions::*LineField(const QString& name) {
    static const QHash<QString, QString WatchOptions::*> fields{
        {"newLine", &WatchOptions::newLine},
        {"constantLine", &WatchOptions::constantLine},
        {"clickLine", &WatchOptions::clickLine},
    };
    return fields.value(name);
}

} // namespace

// Qt Test calls initTestCase first, then the slots in the order declared here, each one once per
// row of its _data slot. The tests share no file: each builds its own fixture or temporary folder,
// so they can be run singly and in any order.
class TstSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void firstRunCreatesGoldenFileAtFirstSave();
    void everyKeyRoundTrips_data();
    void everyKeyRoundTrips();
    void keyTableHasEveryField();
    void keyOfEveryField_data();
    void keyOfEveryField();
    void saveWithoutWindowKeysLeavesThem();
    void booleanValues_data();
    void booleanValues();
    void numberValues_data();
    void numberValues();
    void addressTrimmed();
    void dateTimes_data();
    void dateTimes();
    void unparsableChangedLastIsFoundAgain();
    void newerKeysWrittenOnceSet();
    void longLineCutOnLoad_data();
    void longLineCutOnLoad();
    void kindNamesFromFile_data();
    void kindNamesFromFile();
    void oldNewIpLineKept_data();
    void oldNewIpLineKept();
    void newIpBoxAndLineSurviveRestart();
    void lineBreaksNeverMakeLines_data();
    void lineBreaksNeverMakeLines();
    void echoUrlReadNeverWritten();
    void unwritableFileReachesCaller();
    void failedSaveKeepsOldBytes();
    void missingFolderThrowsNamingFile();
    void saveReplacesTheFileOnce_data();
    void saveReplacesTheFileOnce();
    void fifoAsSettingsFileIsNeverWaitedOn();
};

// Dates in the file are expected in the US form, such as 2/20/2026 6:15:00 PM. Without a fixed
// default locale the expected bytes and the parsed dates would depend on the machine the test runs
// on. It has to come before the first engine is made.
void TstSettings::initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Follows a first run from a missing file to the first write. The test does not call Save itself:
// the file appears because the engine saves after the first check has its answer.
void TstSettings::firstRunCreatesGoldenFileAtFirstSave() {
    Watch f;
    // Reading a missing file creates nothing and leaves the design values.
    QVERIFY(!QFile::exists(f.IniPath()));
    // These are the values a load leaves when there is nothing to read: the placeholder address,
    // both times unknown and the default interval. They are checked before the check starts, since
    // its reply changes the first three.
    QCOMPARE(f.engine->State().address, QStringLiteral("0.0.0.0"));
    QCOMPARE(f.engine->State().changedLast, kNever);
    QCOMPARE(f.engine->State().runLast, kNever);
    QCOMPARE(f.engine->Options().intervalHours, 4);

    QVERIFY(f.StartCheck(CheckCause::Startup));
    f.Reply("203.0.113.7");
    // The whole file is compared, so the order of keys and sections and the line ends count too.
    // It differs from kDesignValues in three lines: the address and the two times, which both take
    // the moment of this first reply.
    QCOMPARE(f.ReadFile(f.IniPath()), kGoldenFirstSave);
}

// A row carries just the position in KeyChanges(); the test fetches the entry itself. Row names
// come from the entries, so a failure names the key.
void TstSettings::everyKeyRoundTrips_data() {
    QTest::addColumn<int>("change");
    for (int i = 0; i < KeyChanges().size(); ++i)
        QTest::newRow(KeyChanges().at(i).sRow) << i;
}

// One value away from its design value at a time: the save changes that key's line alone,
// and a new engine reads that value back and nothing else changed. A writer or a reader
// that mixes two keys up fails the row of either.
void TstSettings::everyKeyRoundTrips() {
    QFETCH(int, change);
    const TKeyChange& c = KeyChanges().at(change);
    EngineFixture f;
    // Taken before anything changes. It is the base of the comparison after the restart, on which
    // just the values named in the row are replaced.
    const QMap<QString, QString> design = StoredValues(*f.engine);
    // Both are copies, so the row's change does not reach the engine by itself. The options are
    // handed over with SetOptions; a changed state goes straight to the file further down.
    WatchOptions o = f.engine->Options();
    WatchState s = f.engine->State();
    c.fnSet(o, s);
    f.engine->SetOptions(o);
    const WatchState& st = f.engine->State();
    // These three fields are the ones the state rows change, so comparing them tells an option row
    // from a state row. A new row for another state field must be added to this condition, or the
    // engine would save its own unchanged state and the row would fail.
    if (s.address == st.address && s.changedLast == st.changedLast && s.runLast == st.runLast)
        f.engine->Save();
    else // the state changes only by checks: written as the engine's save writes it
        SettingsFile(f.engine->SettingsFileName()).Save(f.engine->Options(), s);
    QByteArray expected = kDesignValues;
    // The line breaks on both sides make the match a complete line, so a key or value that merely
    // contains the text is left alone. It works for every row because the first line of the file
    // is the section header, which no row replaces.
    const QByteArray from = "\r\n" + c.baDesignLine + "\r\n";
    // Without this count a mistyped design line would go unnoticed here: replace would do nothing,
    // and the later comparison would blame the writer for an error in the row.
    QCOMPARE(expected.count(from), 1);
    expected.replace(from, "\r\n" + c.baLine + "\r\n");
    QCOMPARE(f.ReadFile(f.IniPath()), expected);

    // Destroy and Create exchange the engine but keep the folder, so the new engine can know the
    // changed value from the file alone.
    f.Destroy();
    f.Create();
    QMap<QString, QString> back = design;
    for (auto it = c.back.cbegin(); it != c.back.cend(); ++it) {
        // The assignment below would add a name it does not find. This check stops at a misspelled
        // name and prints it, where the comparison of the two maps would fail without saying why.
        QVERIFY2(back.contains(it.key()), qPrintable(it.key()));
        back[it.key()] = it.value();
    }
    // Compares all values, the untouched ones too. For the row of the box alone nothing is
    // replaced, so the reloaded engine must equal a new one.
    QCOMPARE(StoredValues(*f.engine), back);
}

// The rows below name every field: the options', and the state's kept in the file (the
// constant span starts at ChangedLast; whether the latest attempts failed is the
// session's). Every key of the table is one of theirs.
void TstSettings::keyTableHasEveryField() {
    int optionRows = 0;
    int stateRows = 0;
    // The conditional yields the counter itself and not a copy, as both sides are int variables,
    // so the increment reaches the one chosen.
    for (const TField& r : Fields())
        ++(IsOptionsField(r.field) ? optionRows : stateRows);
    // The compiler's count of the fields against the rows written by hand. Adding an option
    // without a row makes the two differ and fails here, before a missing key could go unnoticed.
    QCOMPARE(optionRows, FieldCount<WatchOptions>());
    // address, changedLast, runLast and the prefix's three kept; constantLast and the sessions
    // (failing, failingSince, noRoute) not.
    QCOMPARE(stateRows + 3, FieldCount<WatchState>());
    // The other direction, from the table to the rows. No match means a key without a row, two
    // matches mean a field listed twice; the message is the key's name. RouterSubnet passes
    // because its two table entries point at different fields.
    for (const SettingsKey& k : SettingsKeys()) {
        int rows = 0;
        for (const TField& r : Fields())
            rows += r.field == k.field ? 1 : 0;
        QVERIFY2(rows == 1, k.key);
    }
}

// As in everyKeyRoundTrips_data, the row is an index into the static list.
void TstSettings::keyOfEveryField_data() {
    QTest::addColumn<int>("field");
    for (int i = 0; i < Fields().size(); ++i)
        QTest::newRow(Fields().at(i).sRow) << i;
}

// Each field has one key. A value other than the default comes back through a save and a
// load, unless the key is read-only: that is read, and never written. A save without the
// window's keys writes every key but those.
void TstSettings::keyOfEveryField() {
    QFETCH(int, field);
    const TField& r = Fields().at(field);
    // The search runs on after a match, so that a second table entry for the same field is found
    // instead of hidden behind the first. Still null after the loop means that the field has no
    // key at all.
    const SettingsKey* key = nullptr;
    for (const SettingsKey& k : SettingsKeys())
        if (k.field == r.field) {
            QVERIFY2(!key, "a second key");
            key = &k;
        }
    QVERIFY(key);
    QCOMPARE(QByteArray(key->section), QByteArray(r.sSection));
    QCOMPARE(QByteArray(key->key), QByteArray(r.sKey));
    // Just the two flags that decide who writes the key are compared; other flags of the entry are
    // masked away.
    QCOMPARE(key->flags & (SettingsKey::ReadOnly | SettingsKey::WindowOnly), r.iFlags);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wanolog.ini"));
    // Uses the reader and writer directly on a new folder, with no engine between, so what comes
    // back is the work of SettingsFile alone.
    const SettingsFile file(path);
    WatchOptions o;
    WatchState s;
    r.fnSet(o, s);
    file.Save(o, s);
    // The equals sign keeps similar keys apart when lines are counted: IpEchoUrl= does not match a
    // line that starts with IpEchoUrl6=.
    const QByteArray line = QByteArray(r.sKey) + '=';
    WatchOptions oBack;
    WatchState sBack;
    file.Load(oBack, sBack);
    if (r.iFlags & SettingsKey::ReadOnly) {
        QCOMPARE(CountLines(ReadAll(path), line), 0);
        // The changed value was not written, so a load of that file has to leave every option at
        // its default, this one included.
        QCOMPARE(oBack, WatchOptions());
        // ...but read when the file has it.
        QVERIFY(std::holds_alternative<QString WatchOptions::*>(r.field));
        // The keys marked read-only belong to text options, so the value can go into a file as it
        // is, without formatting. The check before it matters because std::get throws if the
        // variant holds another type.
        const QString value = o.*std::get<QString WatchOptions::*>(r.field);
        // Guards the row itself: with a value equal to the default, the comparison after the load
        // would succeed even if the key were ignored.
        QVERIFY(value != WatchOptions().*std::get<QString WatchOptions::*>(r.field));
        WriteAll(path, "[" + QByteArray(r.sSection) + "]\r\n" + line + value.toUtf8() + "\r\n");
        WatchOptions oRead;
        WatchState sRead;
        file.Load(oRead, sRead);
        // Comparing the complete options shows two things: the key reached its field, and no other
        // field moved.
        QCOMPARE(oRead, o);
        return;
    }
    // Makes sure that the row changed something. Either the options differ from the defaults or,
    // with the same options on both sides, the state does; a setter that assigned the default
    // would make the comparisons below say nothing.
    QVERIFY(!(o == WatchOptions()) || StoredValues(o, s) != StoredValues(o, WatchState()));
    QCOMPARE(oBack, o);
    // The state is compared field by field because the loaded one may rightly differ elsewhere: a
    // load sets constantLast from ChangedLast, while the setter left it untouched in s.
    QCOMPARE(sBack.address, s.address);
    QCOMPARE(sBack.changedLast, s.changedLast);
    QCOMPARE(sBack.runLast, s.runLast);
    QCOMPARE(sBack.prefix6, s.prefix6);
    QCOMPARE(sBack.prefix6ChangedLast, s.prefix6ChangedLast);
    QCOMPARE(sBack.prefix6RunLast, s.prefix6RunLast);

    // The file has to go first. A save keeps the lines it does not write, so a window key from the
    // first save would still be there and count as one.
    QVERIFY(QFile::remove(path));
    file.Save(o, s, false);
    // In a new file a window key must be absent and any other key present once. That includes the
    // newer keys, which are written here because their value is not the default.
    QCOMPARE(CountLines(ReadAll(path), line), (r.iFlags & SettingsKey::WindowOnly) ? 0 : 1);
}

// The service writes its settings into the window's file: the keys only the window uses
// stay as they were, byte for byte, and the others take the service's values.
void TstSettings::saveWithoutWindowKeysLeavesThem() {
    // Values chosen to differ from those the service gets below, apart from RunLast, so a line
    // that wrongly stays or wrongly changes is visible. The note among the keys checks that
    // foreign lines keep their place.
    const QByteArray before = "[General]\r\n"
                              "Minimize=0\r\n"
                              "; the user's note\r\n"
                              "IpAddress=198.51.100.1\r\n"
                              "ChangedLast=2/20/2026 6:15:00 PM\r\n"
                              "RunLast=2/28/2026 9:30:00 AM\r\n"
                              "[Check]\r\n"
                              "CheckDaily=1\r\n"
                              "CheckInterval=1\r\n"
                              "CheckStartup=0\r\n"
                              "CheckDailyHour=21\r\n"
                              "CheckDailyMinute=47\r\n"
                              "CheckNetChange=0\r\n"
                              "CheckIntervalHou=13\r\n"
                              "CheckIntervalMinute=38\r\n"
                              "[Action]\r\n"
                              "IpFixLimitDay=61\r\n"
                              "IpFixLimitHour=72\r\n"
                              "IpFixLimitMinute=53\r\n"
                              "IpFixLimitConfirm=1\r\n"
                              "IpFixLimitExec=1\r\n"
                              "IpFixLimitExecLine=/opt/fix.sh\r\n"
                              "IpFixLimitMessage=0\r\n"
                              "IpNewConfirm=1\r\n"
                              "IpNewExec=1\r\n"
                              "IpNewExecLine=/opt/new.sh\r\n"
                              "IpNewMessage=0\r\n"
                              "ClickExec=/opt/click.sh\r\n"
                              "IpNewNotify=1\r\n"
                              "IpFixNotify=1\r\n"
                              "[IP]\r\n"
                              "DummyTarget=192.0.2.53\r\n"
                              "RouterSubnet=10.0.0.*\r\n"
                              "HopMax=201\r\n"
                              "HopTimeout=7300\r\n";
    // Lines for window keys, such as Minimize, IpNewMessage and the whole [IP] section, equal
    // those above. ChangedLast moves to the old RunLast, 2/28/2026 9:30, because the old address
    // was still seen then. ConfirmChange does not appear: the file did not have it and its value
    // is the default.
    const QByteArray after = "[General]\r\n"
                             "Minimize=0\r\n"
                             "; the user's note\r\n"
                             "IpAddress=203.0.113.7\r\n"
                             "ChangedLast=2/28/2026 9:30:00 AM\r\n"
                             "RunLast=2/28/2026 9:30:00 AM\r\n"
                             "[Check]\r\n"
                             "CheckDaily=0\r\n"
                             "CheckInterval=0\r\n"
                             "CheckStartup=1\r\n"
                             "CheckDailyHour=3\r\n"
                             "CheckDailyMinute=4\r\n"
                             "CheckNetChange=1\r\n"
                             "CheckIntervalHou=5\r\n"
                             "CheckIntervalMinute=6\r\n"
                             "[Action]\r\n"
                             "IpFixLimitDay=7\r\n"
                             "IpFixLimitHour=8\r\n"
                             "IpFixLimitMinute=9\r\n"
                             "IpFixLimitConfirm=1\r\n"
                             "IpFixLimitExec=0\r\n"
                             "IpFixLimitExecLine=/srv/fix\r\n"
                             "IpFixLimitMessage=0\r\n"
                             "IpNewConfirm=1\r\n"
                             "IpNewExec=0\r\n"
                             "IpNewExecLine=/srv/new\r\n"
                             "IpNewMessage=0\r\n"
                             "ClickExec=/opt/click.sh\r\n"
                             "IpNewNotify=1\r\n"
                             "IpFixNotify=1\r\n"
                             "[IP]\r\n"
                             "DummyTarget=192.0.2.53\r\n"
                             "RouterSubnet=10.0.0.*\r\n"
                             "HopMax=201\r\n"
                             "HopTimeout=7300\r\n";
    EngineFixture f(before);
    // The fixture is used to create the folder, the file and the clock. Its own engine goes before
    // the service starts, so that a single engine works on this file.
    f.Destroy();
    WatchEngine::Env env;
    env.dataFolder = f.DataFolder();
    // The switch under test: with it off, the engine's saves leave out the keys that belong to the
    // window alone.
    env.windowKeys = false;
    // The service borrows the fixture's clock by pointer. It is declared after the fixture and so
    // destroyed before it, which keeps the pointer valid for the service's whole life.
    env.clock = &f.clock;
    WatchEngine service(env);
    service.Start();
    // With the timer stopped no scheduled check can start in between and save something else; what
    // follows is driven by the test's own calls.
    service.TickTimer()->stop();
    // Every option the other way: the window's must not reach the file.
    WatchOptions o = service.Options();
    o.minimizeAfterFirstCheck = true;
    o.checkDaily = false;
    o.checkInterval = false;
    o.checkStartup = true;
    // The seven numbers the service must write run from 3 to 9 without a repeat, so two keys
    // swapped by the writer would show in the comparison.
    o.dailyHour = 3;
    o.dailyMinute = 4;
    o.checkNetChange = true;
    o.intervalHours = 5;
    o.intervalMinutes = 6;
    o.constantLimitDays = 7;
    o.constantLimitHours = 8;
    o.constantLimitMinutes = 9;
    o.constantConfirm = false;
    o.constantRunLine = false;
    o.constantLine = "/srv/fix";
    o.constantShowMessage = true;
    o.newConfirm = false;
    o.newRunLine = false;
    o.newLine = "/srv/new";
    o.newShowMessage = true;
    o.clickLine = "/srv/click";
    o.newNotify = false;
    o.constantNotify = false;
    o.dummyTarget = "8.8.4.4";
    o.routerSubnetOnly = false;
    o.routerSubnet = "172.16.*";
    o.hopMax = 9;
    o.hopTimeout = 900;
    service.SetOptions(o);
    // A new address saves: it is known since the latest reply.
    service.SimulateNewAddress(QStringLiteral("203.0.113.7"));
    // A comparison of the complete file covers both halves at once: the service's values arrived,
    // and the rest stayed as the user had it.
    QCOMPARE(f.ReadFile(f.IniPath()), after);
}

void TstSettings::booleanValues_data() {
    // The same text goes to two keys with opposite defaults. A value that is no number leaves both
    // at their defaults, off and on; a number gives the same answer for both. One key alone could
    // not tell "read as off" from "not read".
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("daily");   // design value: off
    QTest::addColumn<bool>("startup"); // design value: on
    QTest::newRow("yes") << QByteArray("yes") << false << true;
    QTest::newRow("true") << QByteArray("true") << false << true;
    QTest::newRow("empty") << QByteArray("") << false << true;
    // Any whole number other than 0 means on, so 2 counts like 1. Words such as yes and true are
    // not numbers and fall back to the default.
    QTest::newRow("2") << QByteArray("2") << true << true;
    // Hexadecimal with the 0x prefix is accepted for boxes too, and 0x0 is off just as 0 is.
    QTest::newRow("0x1") << QByteArray("0x1") << true << true;
    QTest::newRow("0") << QByteArray("0") << false << false;
    QTest::newRow("0x0") << QByteArray("0x0") << false << false;
}

void TstSettings::booleanValues() {
    QFETCH(QByteArray, value);
    QFETCH(bool, daily);
    QFETCH(bool, startup);
    // Writes the value into both keys of one file, so the two results come from the same load.
    EngineFixture f("[Check]\r\nCheckDaily=" + value + "\r\nCheckStartup=" + value + "\r\n");
    QCOMPARE(f.engine->Options().checkDaily, daily);
    QCOMPARE(f.engine->Options().checkStartup, startup);
}

void TstSettings::numberValues_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("expected");
    QTest::newRow("interval hours")
        << QByteArray("[Check]\r\nCheckIntervalHou=7\r\n") << "intervalHours" << 7;
    // The key in the file has no r at its end. The longer spelling is an unknown key, so the
    // option keeps its default of 4.
    QTest::newRow("CheckIntervalHour ignored")
        << QByteArray("[Check]\r\nCheckIntervalHour=7\r\n") << "intervalHours" << 4;
    // 0x1E is 16 + 14, hence 30 minutes.
    QTest::newRow("hex minutes") << QByteArray("[Check]\r\nCheckDailyMinute=0x1E\r\n")
                                 << "dailyMinute" << 30;
    // Text that is no number gives the default 4, not 0. A limit of 0 days would be a valid value
    // with another meaning.
    QTest::newRow("no number") << QByteArray("[Action]\r\nIpFixLimitDay=four\r\n")
                               << "constantLimitDays" << 4;
    QTest::newRow("limit hours up to 99")
        << QByteArray("[Action]\r\nIpFixLimitHour=50\r\n") << "constantLimitHours" << 50;
    // A readable number outside the range is moved to the nearer end, 255 here. That differs from
    // unreadable text, which gives the default.
    QTest::newRow("HopMax above range") << QByteArray("[IP]\r\nHopMax=999\r\n") << "hopMax" << 255;
    QTest::newRow("CheckDailyHour below range")
        << QByteArray("[Check]\r\nCheckDailyHour=-5\r\n") << "dailyHour" << 0;
    QTest::newRow("HopTimeout below range")
        << QByteArray("[IP]\r\nHopTimeout=50\r\n") << "hopTimeout" << 100;
    QTest::newRow("limit minutes above range")
        << QByteArray("[Action]\r\nIpFixLimitMinute=75\r\n") << "constantLimitMinutes" << 59;
    // Every number, one past either end of its range.
    struct Range {
        const char* section;
        const char* key;
        const char* field;
        // Both ends belong to the range: the rows below expect lo and hi themselves to come back
        // unchanged.
        int lo, hi;
    };
    for (const Range& r : {Range{"Check", "CheckIntervalHou", "intervalHours", 0, 23},
                           Range{"Check", "CheckIntervalMinute", "intervalMinutes", 0, 59},
                           Range{"Check", "CheckDailyHour", "dailyHour", 0, 23},
                           Range{"Check", "CheckDailyMinute", "dailyMinute", 0, 59},
                           Range{"Action", "IpFixLimitDay", "constantLimitDays", 0, 99},
                           Range{"Action", "IpFixLimitHour", "constantLimitHours", 0, 99},
                           Range{"Action", "IpFixLimitMinute", "constantLimitMinutes", 0, 59},
                           Range{"IP", "HopMax", "hopMax", 1, 255},
                           Range{"IP", "HopTimeout", "hopTimeout", 100, 10000}}) {
        // Everything up to the value, for example [IP], a line break and HopMax=, so that the five
        // rows of a key differ in the number alone.
        const QByteArray head = "[" + QByteArray(r.section) + "]\r\n" + r.key + '=';
        // One below the lower end: HopMax=0 must read as 1, and where the range begins at 0 the
        // file says -1, which covers the minus sign as well.
        QTest::addRow("%s below %d", r.key, r.lo) << head + QByteArray::number(r.lo - 1) + "\r\n"
                                                  << r.field << r.lo;
        QTest::addRow("%s at %d", r.key, r.lo) << head + QByteArray::number(r.lo) + "\r\n"
                                               << r.field << r.lo;
        QTest::addRow("%s at %d", r.key, r.hi) << head + QByteArray::number(r.hi) + "\r\n"
                                               << r.field << r.hi;
        QTest::addRow("%s above %d", r.key, r.hi) << head + QByteArray::number(r.hi + 1) + "\r\n"
                                                  << r.field << r.hi;
        // The largest int still parses as a number, so this row expects clamping and not the
        // fallback to the default. For HopTimeout, 2147483647 becomes 10000.
        QTest::addRow("%s far above", r.key) << head + QByteArray::number(INT_MAX) + "\r\n"
                                             << r.field << r.hi;
    }
}

void TstSettings::numberValues() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, field);
    QFETCH(int, expected);
    EngineFixture f(ini);
    const WatchOptions& o = f.engine->Options();
    // A wrong field name in a row stops here, before the null member pointer would be used.
    QVERIFY(IntField(field));
    QCOMPARE(o.*IntField(field), expected);
    // Clamping once more must change nothing. This covers all options of the engine, not just the
    // one the row names.
    QCOMPARE(o, o.Clamped());
    // The file's reader clamps too, not only the engine.
    WatchOptions loaded;
    WatchState state;
    // Reads the same file a second time without an engine. If the clamping happened in the engine
    // alone, the first comparison would pass and this one fail.
    SettingsFile(f.IniPath()).Load(loaded, state);
    QCOMPARE(loaded.*IntField(field), expected);
}

void TstSettings::addressTrimmed() {
    // Control characters too, not only blanks.
    EngineFixture f("[General]\r\nIpAddress=\x01\t 203.0.113.7 \x1f\r\n");
    // Codes 1, 9 and 32 stand before the address, and 32 and 31 after it. A trim that knows just
    // white space would stop at the \x01 and leave it in the address.
    QCOMPARE(f.engine->State().address, QStringLiteral("203.0.113.7"));
}

void TstSettings::dateTimes_data() {
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<double>("xChanged");
    QTest::addColumn<double>("xRun");
    // The expected values are computed from the same calendar times the texts name, so the rows
    // contain no day counts written by hand.
    const double changed = DayCountOf(EngineFixture::At(2026, 2, 20, 18, 15));
    const double run = DayCountOf(EngineFixture::At(2026, 2, 28, 9, 30));
    QTest::newRow("both") << QByteArray("2/20/2026 6:15:00 PM")
                          << QByteArray("2/28/2026 9:30:00 AM") << changed << run;
    // A date without a time is complete: it means 0:00 of that day and is not treated as
    // unreadable.
    QTest::newRow("midnight, date alone")
        << QByteArray("2/20/2026") << QByteArray("2/28/2026 9:30:00 AM")
        << DayCountOf(EngineFixture::At(2026, 2, 20)) << run;
    // Day before month with dots does not fit the US form. Only that value becomes 0, the day
    // count of an unknown time; the run time beside it is still read, so one bad line does not
    // spoil the other.
    QTest::newRow("other regional format")
        << QByteArray("20.02.2026 18:15:00") << QByteArray("2/28/2026 9:30:00 AM") << 0.0 << run;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << 0.0 << 0.0;
    QTest::newRow("garbage run") << QByteArray("2/20/2026 6:15:00 PM") << QByteArray("soon")
                                 << changed << 0.0;
}

void TstSettings::dateTimes() {
    QFETCH(QByteArray, changed);
    QFETCH(QByteArray, run);
    QFETCH(double, xChanged);
    QFETCH(double, xRun);
    EngineFixture f("[General]\r\nChangedLast=" + changed + "\r\nRunLast=" + run + "\r\n");
    QCOMPARE(DayCountOf(f.engine->State().changedLast), xChanged);
    QCOMPARE(DayCountOf(f.engine->State().runLast), xRun);
    // The reference of the constant limit is the change time, not the run time.
    QCOMPARE(DayCountOf(f.engine->State().constantLast), xChanged);
}

// A since-time that cannot be read is unknown: the reply that says the known address sets
// it, and no constant address since 1899 is told.
void TstSettings::unparsableChangedLastIsFoundAgain() {
    // The stored address equals the coming reply, while the date is in a form the load cannot
    // read. Taken literally, a start in 1899 would put the constant span at over 126 years, far
    // beyond the default limit of 4 days.
    Watch f("[General]\r\nIpAddress=203.0.113.7\r\nChangedLast=20.02.2026 18:15:00\r\n");
    Told told(f.engine.get());
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.7");
    // The reply brings neither a new address, as it is the known one, nor a constant one, as the
    // span starts now.
    QVERIFY(told.lines.isEmpty());
    // The unknown time is replaced by the moment of the reply. The constant limit is counted from
    // the same moment, which the next line checks.
    QCOMPARE(f.engine->State().changedLast, f.clock.Now());
    QCOMPARE(f.engine->State().constantLast, f.clock.Now());
}

// The keys of confirmation and of the IPv6 watch are not in the files of users who never
// set them; once set, they stay, whatever value they come back to.
void TstSettings::newerKeysWrittenOnceSet() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("wanolog.ini"));
    const SettingsFile file(path);
    WatchOptions o;
    WatchState s;
    // All values are at their defaults and no file exists yet, the one case in which the newer
    // keys stay out. The saves that follow go into this same file, so their order matters.
    file.Save(o, s);
    for (const char* key : {"ConfirmChange=", "WatchIpv6=", "Ipv6PrefixLength=", "Ipv6Prefix=",
                            "Ipv6ChangedLast=", "Ipv6RunLast=", "AskRouter="})
        QCOMPARE(CountLines(ReadAll(path), key), 0);

    // The default is on, so turning it off is what first writes the key. It goes to the end of
    // [Check], behind CheckIntervalMinute, and leaves the older lines in their order.
    o.confirmChange = false;
    file.Save(o, s);
    QVERIFY(ReadAll(path).contains("\r\nCheckIntervalMinute=0\r\nConfirmChange=0\r\n[Action]"));
    // Back at the default, the key is already in the file and is therefore updated to 1, not
    // removed. The two checks after the save also show that writing one newer key does not bring
    // in the others.
    o.confirmChange = true;
    file.Save(o, s);
    QCOMPARE(CountLines(ReadAll(path), "ConfirmChange=1"), 1);
    QCOMPARE(CountLines(ReadAll(path), "WatchIpv6="), 0);
    // "Ask the router first" goes after the section's older keys, and stays once set.
    o.askRouter = true;
    file.Save(o, s);
    QVERIFY(ReadAll(path).contains("\r\nConfirmChange=1\r\nAskRouter=1\r\n[Action]"));
    // The default again, after the key was written once: the line must now say 0. If it were
    // skipped for being the default, the old 1 would stay and come back at the next load.
    o.askRouter = false;
    file.Save(o, s);
    QCOMPARE(CountLines(ReadAll(path), "AskRouter=0"), 1);
}

void TstSettings::longLineCutOnLoad_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("new IP") << "newLine" << QByteArray("IpNewExecLine");
    QTest::newRow("constant IP") << "constantLine" << QByteArray("IpFixLimitExecLine");
    QTest::newRow("tray click") << "clickLine" << QByteArray("ClickExec");
}

void TstSettings::longLineCutOnLoad() {
    QFETCH(QString, field);
    QFETCH(QByteArray, key);
    // The line is filled with counting numbers, 0 1 2 and so on, and then brought to exactly 3000
    // characters. Since the text does not repeat itself, a cut at the wrong end or in the middle
    // would give another string than the expected first part.
    QString line = QStringLiteral("/opt/reset.sh");
    for (int i = 0; line.size() < 3000; ++i)
        line += QLatin1Char(' ') + QString::number(i);
    line.truncate(3000);

    EngineFixture f;
    QString WatchOptions::*member = LineField(field);
    QVERIFY(member);
    f.Options([&](WatchOptions& o) { o.*member = line; });
    // The parentheses are needed, because a member call binds tighter than the member pointer
    // operator. The size shows that setting the option does not shorten the line.
    QCOMPARE((f.engine->Options().*member).size(), 3000);
    f.engine->Save();
    // All 3000 characters are in the file, so the save does not cut either. The line is plain
    // ASCII and has the same bytes in any local encoding.
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\n" + key + '=' + line.toLocal8Bit() + "\r\n"));

    f.Destroy();
    f.Create();
    // The cut happens on the way in: of the 3000 characters stored, the first 2047 come back.
    QCOMPARE(f.engine->Options().*member, line.left(2047));
}

void TstSettings::kindNamesFromFile_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("new IP") << QByteArray("[Action]\r\nIpNewMessageText=Neue Adresse\r\n")
                            << int(HistoryKind::NewAddress) << "Neue Adresse: ";
    // Here the reply equals the stored address, held since 1 February 8:00. At the fixture's time,
    // 1 March 8:00, that is 28 days, above the default limit of 4, so the same check reports a
    // constant address.
    QTest::newRow("constant IP") << QByteArray("[General]\r\nIpAddress=203.0.113.7\r\n"
                                               "ChangedLast=2/1/2026 8:00:00 AM\r\n"
                                               "[Action]\r\nIpFixLimitMessageText=Fest seit\r\n")
                                 << int(HistoryKind::ConstantAddress) << "Fest seit: ";
}

void TstSettings::kindNamesFromFile() {
    QFETCH(QByteArray, ini);
    QFETCH(int, kind);
    QFETCH(QString, prefix);
    Watch f(ini);
    Told told(f.engine.get());
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.7");

    // The newest line is parsed back into a record. If the check told nothing, value(0) is an
    // empty string and the comparison of the kind reports it without a crash.
    const HistoryRecord top = HistoryRecord::FromLine(told.NewestFirst().value(0));
    QCOMPARE(int(top.kind), kind);
    // The names the faces show come from the engine's options.
    const HistoryKindNames names = f.engine->Options().KindNames();
    // The name comes from the options at the moment of display and is followed by a colon and a
    // blank, as the expected prefix says.
    QVERIFY2(top.DisplayText(names).startsWith(prefix), qPrintable(top.DisplayText(names)));
    // What the popup shows.
    QCOMPARE(told.records.size(), 1);
    QVERIFY2(told.records.at(0).DisplayText(names).startsWith(prefix),
             qPrintable(told.records.at(0).DisplayText(names)));

    // Only read: a save into an empty file writes neither name.
    QVERIFY(QFile::remove(f.IniPath()));
    // The old file was removed first, since a save would otherwise leave its name line standing
    // and the test could not tell that from writing it.
    f.engine->Save();
    const QByteArray saved = f.ReadFile(f.IniPath());
    // Shows that the save did write a file. Without it the absence of the names would also hold
    // for an empty one.
    QVERIFY(saved.contains("IpAddress=203.0.113.7"));
    QVERIFY(!saved.contains("MessageText"));
}

void TstSettings::oldNewIpLineKept_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("a path") << QByteArray("/opt/reset.sh") << false;
    QTest::newRow("the number 1") << QByteArray("1") << true;
}

void TstSettings::oldNewIpLineKept() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, ticked);
    // A file from before the line had its own key.
    EngineFixture f("[Action]\r\nIpNewConfirm=0\r\nIpNewExec=" + stored + "\r\nIpNewMessage=1\r\n");
    QCOMPARE(f.engine->Options().newLine, QString::fromLatin1(stored));
    QCOMPARE(f.engine->Options().newRunLine, ticked);

    f.engine->Save(); // gives the line its own key (new keys go to the section's end)
    f.Destroy();
    const QList<QByteArray> lines = LinesOf(f.ReadFile(f.IniPath()));
    // After the save the two meanings are apart: for the path the file says IpNewExec=0 and
    // IpNewExecLine=/opt/reset.sh.
    QVERIFY(lines.contains("IpNewExec=" + QByteArray(ticked ? "1" : "0")));
    QVERIFY(lines.contains("IpNewExecLine=" + stored));
    // The old line must have been replaced where it stood. A second IpNewExec line beside it would
    // leave the meaning to whichever the reader takes.
    QCOMPARE(CountLines(f.ReadFile(f.IniPath()), "IpNewExec="), 1);
    f.Create();
    // Now both keys exist, and reading them must give the same pair as the old single key did.
    // Otherwise the box or the line would change at the restart after the conversion.
    QCOMPARE(f.engine->Options().newLine, QString::fromLatin1(stored));
    QCOMPARE(f.engine->Options().newRunLine, ticked);
}

// Box and line are stored under two keys, and a new address runs the line only when both come
// back. The test follows them from the options through the file to the runner.
void TstSettings::newIpBoxAndLineSurviveRestart() {
    EngineFixture f;
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/opt/reset.sh");
    });
    f.engine->Save();
    f.Destroy();
    f.Create();
    QVERIFY(f.engine->Options().newRunLine);
    QCOMPARE(f.engine->Options().newLine, QStringLiteral("/opt/reset.sh"));
    // ...so the next new address still runs it.
    f.engine->SimulateNewAddress(QStringLiteral("127.0.0.9"));
    // The fixture's runner keeps the lines it is given. Comparing the complete list also rules out
    // a second start of the same line.
    QCOMPARE(f.runner.lines, QStringList{QStringLiteral("/opt/reset.sh")});
}

void TstSettings::lineBreaksNeverMakeLines_data() {
    QTest::addColumn<bool>("viaReply");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("injected");
    // Written as it is, this address would end its own line, open another [General] section and
    // name an echo service there for the next load to read.
    QTest::newRow("address") << false << QByteArray("1.2.3.4\r\n[General]\r\nIpEchoUrl=http://evil")
                             << QByteArray("IpEchoUrl");
    QTest::newRow("echo reply") << true << QByteArray("1\r\n[General]\nA=b") << QByteArray("A=");
}

void TstSettings::lineBreaksNeverMakeLines() {
    QFETCH(bool, viaReply);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, injected);
    Watch f;
    if (viaReply) {
        // The text is 16 bytes long. A longer one would be turned down for its length, and the
        // test would then say nothing about line breaks.
        QVERIFY(text.size() < IpProbe::kMaxReply); // a reply is evaluated only below 20 bytes
        QVERIFY(f.StartCheck(CheckCause::Interval));
        f.Reply(text);
        // No address: the state keeps its address; the save writes none of the reply.
        QCOMPARE(f.engine->State().address, QStringLiteral("0.0.0.0"));
        f.engine->Save();
    } else {
        // An address from elsewhere (the test button) is taken as it is.
        f.engine->SimulateNewAddress(QString::fromLatin1(text));
        f.engine->Save();
        // The state keeps the line break in memory, so it must be the writer that keeps it out of
        // the file's structure.
        QVERIFY(f.engine->State().address.contains(QLatin1Char('\n')));
    }

    const QByteArray saved = f.ReadFile(f.IniPath());
    QCOMPARE(CountLines(saved, "IpAddress="), 1);
    QCOMPARE(CountLines(saved, "[General]"), 1);
    QCOMPARE(CountLines(saved, injected), 0);
    // Each \n has to belong to a \r\n. A single \n from the text would raise the left count alone,
    // which the prefix counts above might miss.
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));

    f.Destroy();
    f.Create();
    // The check after a restart: the next engine must not have picked up the name from the address
    // text, whatever form the address took in the file.
    QVERIFY(!f.engine->Options().echoUrls.contains(QStringLiteral("evil")));
    // The file names no echo service: the built-in list is used.
    WatchOptions loaded;
    WatchState state;
    SettingsFile(f.IniPath()).Load(loaded, state);
    QVERIFY(loaded.echoUrls.isEmpty());
}

void TstSettings::echoUrlReadNeverWritten() {
    EngineFixture f("[General]\r\nIpEchoUrl= http://127.0.0.1:8080/ip \r\n");
    // Blanks around the value are removed on reading; kept, they would become part of the address
    // that is requested.
    QCOMPARE(f.engine->Options().echoUrls, QStringLiteral("http://127.0.0.1:8080/ip"));
    // Removed so that the save starts from nothing. In an existing file the line would stay,
    // because a save leaves alone the keys it does not write.
    QVERIFY(QFile::remove(f.IniPath()));
    f.engine->Save();
    QVERIFY(f.ReadFile(f.IniPath()).size() > 0);
    QVERIFY(!f.ReadFile(f.IniPath()).contains("IpEchoUrl"));
}

void TstSettings::unwritableFileReachesCaller() {
    EngineFixture f;
    Told told(f.engine.get());
    // The engine has already loaded when the folder takes the file's place, so just the save meets
    // it.
    QVERIFY(QDir().mkpath(f.IniPath())); // the settings path is taken by a folder
    // The new-address reaction saves; its error goes to the caller (the window's handler
    // shows it), naming the file.
    QString message;
    // No extra check for a missing exception is needed: the message then stays empty and the
    // comparison after the block fails.
    try {
        f.engine->SimulateNewAddress(QStringLiteral("127.0.0.9"));
    } catch (const EFileError& e) {
        message = e.Message();
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(f.IniPath())), qPrintable(message));
    // The record was listed and logged before the save failed.
    QCOMPARE(told.lines.size(), 1);
    QCOMPARE(HistoryRecord::FromLine(told.lines.at(0)).kind, HistoryKind::NewAddress);
    QCOMPARE(f.ReadFile(f.HistoryPath()), told.lines.at(0).toLatin1() + "\r\n");
    // The reaction stopped at the save, so no event marked as reacted followed and no popup record
    // was kept. The list line and the history line were there already.
    QVERIFY(told.records.isEmpty());
    // The save must not have removed the folder to put its file there.
    QVERIFY(QFileInfo(f.IniPath()).isDir());
}

void TstSettings::failedSaveKeepsOldBytes() {
    QByteArray old = "[General]\r\nMinimize=1\r\nIpAddress=203.0.113.7\r\n"
                     "; a note of the user's\r\n[Action]\r\nClickExec=/opt/click.sh";
    // Lengthens the value of ClickExec, as the text above ends without a line break. The file
    // comes to 505 bytes, of which the long line is by far the largest part.
    old += QByteArray(400, 'x') + "\r\n";
    EngineFixture f(old);
    QString message;
    {
        // Room for the history line, not for a copy of the settings file.
        FileSizeLimit limit(static_cast<rlim_t>(old.size() / 2));
        QVERIFY(limit.fOk);
        try {
            f.engine->SimulateNewAddress(QStringLiteral("127.0.0.9"));
        } catch (const EFileError& e) {
            message = e.Message();
        }
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(f.IniPath())), qPrintable(message));
    // The old file is unchanged to the byte. That holds only if the new content is first written
    // elsewhere; writing into the file directly would have left it cut at the limit.
    QCOMPARE(f.ReadFile(f.IniPath()), old);
    // No temporary file left behind.
    QCOMPARE(QDir(f.DataFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({QStringLiteral("history.log"), QStringLiteral("wanolog.ini")}));
}

void TstSettings::missingFolderThrowsNamingFile() {
    EngineFixture f;
    // Removed while the engine is running, so the save finds no place even for its temporary file.
    QVERIFY(QDir(f.DataFolder()).removeRecursively());
    QString message;
    try {
        f.engine->Save();
    } catch (const EFileError& e) {
        message = e.Message();
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(f.IniPath())), qPrintable(message));
    // A save does not create the data folder again; it reports the error and leaves the disk as it
    // is.
    QVERIFY(!QFileInfo::exists(f.DataFolder()));
}

void TstSettings::saveReplacesTheFileOnce_data() {
    QTest::addColumn<QByteArray>("before"); // empty: no file
    QTest::addColumn<QString>("how");
    // Besides its keys the file has a note before the first section and a section the program does
    // not know, the parts a rewrite from the options alone would lose.
    const QByteArray file = "; the user's\r\n[General]\r\nIpAddress=198.51.100.1\r\n"
                            "[Check]\r\nCheckInterval=1\r\n[Other]\r\nKeep=1\r\n";
    QTest::newRow("first save") << QByteArray() << "Save";
    QTest::newRow("save") << file << "Save";
    // The test compares this text only with Save and SaveState. Any other word takes the path that
    // leaves out the window's keys.
    QTest::newRow("save without the window's keys") << file << "Save without window keys";
    QTest::newRow("the state only") << file << "SaveState";
}

void TstSettings::saveReplacesTheFileOnce() {
    // One new file put in the old one's place (a temporary file renamed over it, or linked
    // in when there was none), whatever the number of keys: a crash leaves either the old
    // file or the new one.
    QFETCH(QByteArray, before);
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("wanolog.ini"));
    if (!before.isEmpty())
        WriteAll(path, before);
    // Non-blocking, so that the read loop ends with an error when the queue is empty, where a
    // blocking read would wait for an event that does not come. An existing file was written
    // before this point, so its creation is not counted.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // A failing check returns from the function at once; the guard closes the descriptor on that
    // path too.
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    // Two events suffice: a file that appears under a new name is a create, and a rename onto the
    // settings file arrives as moved-to with the final name.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                IN_CREATE | IN_MOVED_TO) >= 0);

    WatchOptions options;
    // Not the default of 4, so the load at the end can tell whether the options were written.
    options.intervalHours = 7;
    WatchState state;
    state.address = QStringLiteral("203.0.113.7");
    const SettingsFile settings(path);
    if (how == "SaveState")
        settings.SaveState(state);
    else
        settings.Save(options, state, how == "Save");

    int created = 0; // files made in the folder
    int placed = 0;  // files that became wanolog.ini
    // The kernel writes structures into this buffer and the loop reads them in place, hence the
    // alignment. One read can return many events.
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
        for (ssize_t i = 0; i < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
            created += (e->mask & IN_CREATE) ? 1 : 0;
            // An event about the folder itself has no name and a length of 0, so the name is read
            // only when there is one.
            placed += e->len && qstrcmp(e->name, "wanolog.ini") == 0;
            // Events vary in size: the fixed part is followed by len bytes of name, padding
            // included. Stepping by the fixed part alone would land inside the name.
            i += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    // With an old file, the temporary file is the one creation and the rename counts as placed.
    // Without one, linking the finished file in is a creation under the final name and raises both
    // counts. A save that rewrote the file per key would give more than one.
    QCOMPARE(created, 1);
    QCOMPARE(placed, 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("wanolog.ini")});
    WatchOptions loaded;
    WatchState loadedState;
    settings.Load(loaded, loadedState);
    QCOMPARE(loadedState.address, state.address);
    // SaveState must not touch the options: the file has no CheckIntervalHou line, so the load
    // gives the default 4. The other ways write 7.
    QCOMPARE(loaded.intervalHours, how == "SaveState" ? WatchOptions().intervalHours : 7);
    // The note and the section header stay in front, and the address is changed in its old line
    // instead of being added at the end.
    if (!before.isEmpty())
        QVERIFY(ReadAll(path).startsWith("; the user's\r\n[General]\r\nIpAddress=203.0.113.7\r\n"));
}

void TstSettings::fifoAsSettingsFileIsNeverWaitedOn() {
    // A FIFO in the settings' place: the start goes on with the defaults, a reload and a save
    // are refused naming the file, all at once (in a child, so a wait cannot hang the test).
    EngineFixture f;
    // The fixture has started an engine already; it goes away so that the next start meets the
    // FIFO. The check after it confirms that no file is in the way of mkfifo.
    f.Destroy();
    QVERIFY(!QFile::exists(f.IniPath()));
    QCOMPARE(::mkfifo(QFile::encodeName(f.IniPath()).constData(), 0600), 0);
    // Opening a FIFO for reading normally waits until someone writes, and here nobody does. What
    // the engine does in the child changes the child's memory only, so the results come back as
    // one string.
    const QString seen = wanolog::test::InChildWithin(1000, [&] {
        QStringList told;
        // Stands outside the try block because a start must not throw here. The address then
        // recorded is the default, which shows that the engine runs without its file.
        f.Create();
        told << f.engine->State().address;
        // Reload and save go through the same try block one after the other, so the refusal of the
        // first does not keep the second from being tried. A step that succeeds would leave the
        // word done.
        for (const auto& step : {std::function<void()>([&] { f.engine->ReloadOptions(); }),
                                 std::function<void()>([&] { f.engine->Save(); })}) {
            try {
                step();
                told << QStringLiteral("done");
            } catch (const EFileError& e) {
                told << e.Message();
            }
        }
        return told.join('|');
    });
    // The three parts in their order: the default address from the start, the reload's refusal
    // with its reason, the save's refusal. The save's message shows the path with native
    // separators, the reload's as it is.
    QCOMPARE(seen, QStringList({QStringLiteral("0.0.0.0"),
                                "Cannot read " + f.IniPath() + ": Not a regular file",
                                "Unable to write to " + QDir::toNativeSeparators(f.IniPath())})
                       .join('|'));
    // The word struct is required, because a function of the same name hides the type. The FIFO
    // must still be there: a save that renamed a new file over it would leave a regular file.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(f.IniPath()).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// Runs the tests with a core application, so no display is needed. The moc file has to be included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstSettings)
#include "tst_settings.moc"
