// "Ask the router first": the router as the engine's first source, through a fake helper
// (a script that keeps each request and gives the answer the test wrote), the echo service
// a loopback server of the test's own. Nothing is sent to any router.
#include "engine/StatusReport.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonObject>
#include <QtTest>

using namespace wanolog;
using namespace wanolog::test;

namespace {

const QString kKnown = QStringLiteral("81.2.69.142");

// The helper's stand-in: each request on a line of `requests`; the answer is `answer`, or
// with a `fail` file the helper's failure with that reason.
struct FakeHelper {
    explicit FakeHelper(const QString& folder) : folder(folder) {
        QFile script(Path());
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "cd '%1' || exit 2\n"
                                    "cat >>requests; echo >>requests\n"
                                    "if [ -e fail ]; then echo \"wanolog-fetch: $(cat fail)\" >&2; "
                                    "exit 1; fi\n"
                                    "cat answer\n")
                         .arg(folder)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Path() const { return folder + QStringLiteral("/fake-helper"); }
    void Answer(const QByteArray& line) {
        QFile::remove(folder + QStringLiteral("/fail"));
        Write(QStringLiteral("answer"), line + "\n");
    }
    void Fail(const QByteArray& reason) { Write(QStringLiteral("fail"), reason); }
    QStringList Requests() const {
        QFile f(folder + QStringLiteral("/requests"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(folder + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
    }
    QString folder;
};

// An engine that knows kKnown and asks the router first, through the fake helper; the echo
// service says what the test sets.
struct Rig : EngineFixture {
    Rig() : EngineFixture("[General]\r\nIpAddress=81.2.69.142\r\n"), helper(dir.path()) {
        engine->Router().Client().helper = helper.Path();
        Options([&](WatchOptions& o) {
            o.askRouter = true;
            o.echoUrls = server.url(QStringLiteral("/ip"));
        });
        signals_.Record(engine.get());
    }
    void Echo(const QByteArray& address) { server.reply(QStringLiteral("/ip"), 200, address); }
    int EchoRequests() const { return server.requestCount(QStringLiteral("/ip")); }
    // One check by the user, to its end.
    bool Check() {
        const int before = signals_.ended;
        engine->CheckNow();
        // To its very end: the helpers' last events come after the check's own.
        return QTest::qWaitFor(
            [&] {
                return signals_.ended > before && !engine->Probe().Client().Busy() &&
                       !engine->Router().Busy();
            },
            20000);
    }
    QStringList Notices() const {
        QStringList r;
        for (const WatchEvent& e : signals_.watchEvents)
            if (e.kind == WatchEvent::Kind::Notice)
                r << e.Text();
        return r;
    }
    LoopbackHttpServer server;
    FakeHelper helper;
    EngineSignals signals_;
};

} // namespace

class TestRouterSource : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void offByDefault();
    void sameAddressAsksNoEchoService();
    void newAddressCountsAsTheEchoServiceSays_data();
    void newAddressCountsAsTheEchoServiceSays();
    void notUsedToldOnce_data();
    void notUsedToldOnce();
    void echoFailureDecidesNothing();
    void pollWhileUsed();
    void controlUrlKeptUntilItFails();
    void status();
};

// Without the box no check runs the helper for the router.
void TestRouterSource::offByDefault() {
    QVERIFY(!WatchOptions().askRouter);
    Rig rig;
    rig.Options([](WatchOptions& o) { o.askRouter = false; });
    rig.helper.Answer("natpmp 81.2.69.142");
    rig.Echo("81.2.69.142");
    QVERIFY(rig.Check());
    QCOMPARE(rig.helper.Requests(), QStringList());
    QCOMPARE(rig.EchoRequests(), 1);
    QVERIFY(!rig.engine->RouterTimer()->isActive());
}

// The router says the known address: the check ends there, no echo service is asked, and
// its word is used from now on: the poll is armed.
void TestRouterSource::sameAddressAsksNoEchoService() {
    Rig rig;
    rig.helper.Answer("natpmp 81.2.69.142");
    rig.Echo("81.2.69.142");
    QVERIFY(rig.Check());
    QVERIFY(rig.Check());
    QCOMPARE(rig.helper.Requests(), (QStringList{"router", "router"}));
    QCOMPARE(rig.EchoRequests(), 0);
    QCOMPARE(rig.engine->Router().State(), RouterSource::Word::Used);
    QVERIFY(rig.engine->RouterTimer()->isActive());
    QCOMPARE(rig.engine->RouterTimer()->interval(), 60000);
    QVERIFY(rig.signals_.events.isEmpty());
    QVERIFY(rig.Notices().isEmpty());
    QCOMPARE(rig.signals_.statuses.last().left(27), QStringLiteral("WAN IP is [81.2.69.142] for"));
}

void TestRouterSource::newAddressCountsAsTheEchoServiceSays_data() {
    QTest::addColumn<QByteArray>("router");
    QTest::addColumn<QByteArray>("echo");
    QTest::addColumn<bool>("used");
    QTest::newRow("the echo service agrees")
        << QByteArray("81.2.70.7") << QByteArray("81.2.70.7") << true;
    QTest::newRow("the echo service sees another")
        << QByteArray("81.2.70.7") << QByteArray("203.0.113.7") << false;
    QTest::newRow("the echo service sees the known one")
        << QByteArray("81.2.70.7") << QByteArray("81.2.69.142") << false;
}

// A new address from the router is asked of the echo service, whose answer is what is
// recorded; the router's word is used only when the two agree.
void TestRouterSource::newAddressCountsAsTheEchoServiceSays() {
    QFETCH(QByteArray, router);
    QFETCH(QByteArray, echo);
    QFETCH(bool, used);
    Rig rig;
    rig.helper.Answer("natpmp " + router);
    rig.Echo(echo);
    QVERIFY(rig.Check());
    QCOMPARE(rig.EchoRequests(), 1);
    QCOMPARE(rig.engine->State().address, QString::fromLatin1(echo));
    const bool changed = echo != kKnown.toLatin1();
    QCOMPARE(rig.signals_.events, changed ? QStringList{"20260301080000;1;" +
                                                        QString::fromLatin1(echo) + ";Manual check"}
                                          : QStringList());
    QCOMPARE(rig.engine->Router().State(),
             used ? RouterSource::Word::Used : RouterSource::Word::Contradicted);
    QCOMPARE(rig.engine->RouterTimer()->isActive(), used);
    QCOMPARE(rig.Notices(),
             used ? QStringList()
                  : QStringList{QStringLiteral("The router's address 81.2.70.7 is not the one the "
                                               "internet sees (%1): the echo services decide")
                                    .arg(QString::fromLatin1(echo))});
}

void TestRouterSource::notUsedToldOnce_data() {
    QTest::addColumn<QByteArray>("answer"); // empty: the helper fails with `reason`
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QString>("notice"); // empty: none
    QTest::newRow("contradicted")
        << QByteArray("natpmp 81.2.70.7") << QByteArray()
        << QString(
               "The router's address 81.2.70.7 is not the one the internet sees (81.2.69.142): the "
               "echo services decide");
    QTest::newRow("carrier-grade NAT")
        << QByteArray("natpmp 100.64.1.2") << QByteArray()
        << "The router has no public address (100.64.1.2: shared, carrier-grade NAT): the echo "
           "services decide";
    QTest::newRow("a second NAT over UPnP")
        << QByteArray("upnp 192.168.178.20 http://10.77.0.1:5000/ctl "
                      "urn:schemas-upnp-org:service:WANIPConnection:1")
        << QByteArray()
        << "The router has no public address (192.168.178.20: private): the echo services "
           "decide";
    QTest::newRow("NAT-PMP's network failure")
        << QByteArray() << QByteArray(kRouterNetworkFailure)
        << "The router has no public address (network failure): the echo services decide";
    QTest::newRow("no router") << QByteArray() << QByteArray(kNoRouter) << QString();
}

// A router whose word is not used is told once; the checks ask the echo services alone
// until the network changes, when the router is asked again (and the same reason is not
// told again).
void TestRouterSource::notUsedToldOnce() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, reason);
    QFETCH(QString, notice);
    Rig rig;
    if (answer.isEmpty())
        rig.helper.Fail(reason);
    else
        rig.helper.Answer(answer);
    rig.Echo(kKnown.toLatin1());
    QVERIFY(rig.Check());
    QVERIFY(rig.Check());
    QCOMPARE(rig.helper.Requests().size(), 1);
    QCOMPARE(rig.EchoRequests(), 2);
    QCOMPARE(rig.engine->State().address, kKnown);
    QVERIFY(rig.signals_.events.isEmpty());
    QVERIFY(!rig.engine->RouterTimer()->isActive());
    const QStringList told = notice.isEmpty() ? QStringList() : QStringList{notice};
    QCOMPARE(rig.Notices(), told);
    QVERIFY(!rig.engine->Router().WhyNot().isEmpty());

    rig.engine->NetworkChanged(CheckCause::NetChange);
    QVERIFY(rig.Check());
    QCOMPARE(rig.helper.Requests().size(), 2);
    QCOMPARE(rig.EchoRequests(), 3);
    QCOMPARE(rig.Notices(), told);
}

// The router's new address with no echo service answering: nothing is recorded, the check
// failed as without the box, and the router is neither used nor set aside.
void TestRouterSource::echoFailureDecidesNothing() {
    Rig rig;
    rig.helper.Answer("natpmp 81.2.70.7");
    rig.server.reply(QStringLiteral("/ip"), 503, "busy");
    QVERIFY(rig.Check());
    QCOMPARE(rig.EchoRequests(), 1);
    QCOMPARE(rig.engine->State().address, kKnown);
    QVERIFY(rig.signals_.events.isEmpty());
    QCOMPARE(rig.signals_.lines,
             QStringList{"Error getting IP address: 127.0.0.1:" +
                         QString::number(rig.server.port()) + ": HTTP status 503"});
    QCOMPARE(rig.engine->Router().State(), RouterSource::Word::Untried);
    QVERIFY(rig.Notices().isEmpty());
}

// While its word is used the router alone is asked at the poll: the same address asks
// nobody else and arms the poll again; another starts a check by router, which the echo
// service decides.
void TestRouterSource::pollWhileUsed() {
    Rig rig;
    rig.helper.Answer("natpmp 81.2.69.142");
    rig.Echo("81.2.70.7");
    QVERIFY(rig.Check());
    QVERIFY(rig.engine->RouterTimer()->isActive());

    rig.engine->RouterTimer()->stop();
    rig.engine->PollRouter();
    QVERIFY(QTest::qWaitFor([&] { return rig.engine->RouterTimer()->isActive(); }, 20000));
    QCOMPARE(rig.helper.Requests().size(), 2);
    QVERIFY(rig.signals_.started == QStringList{CheckCause::Manual});
    QCOMPARE(rig.EchoRequests(), 0);

    rig.helper.Answer("natpmp 81.2.70.7");
    rig.engine->RouterTimer()->stop();
    rig.engine->PollRouter();
    QVERIFY(QTest::qWaitFor([&] { return rig.signals_.ended == 2; }, 20000));
    QCOMPARE(rig.signals_.started, (QStringList{CheckCause::Manual, CheckCause::Router}));
    QCOMPARE(rig.EchoRequests(), 1);
    QCOMPARE(rig.signals_.events, QStringList{"20260301080000;1;81.2.70.7;Check by router"});
    QVERIFY(rig.engine->RouterTimer()->isActive());
}

// The UPnP service that answered is asked directly the next time; once it fails, the
// router is found afresh.
void TestRouterSource::controlUrlKeptUntilItFails() {
    Rig rig;
    const QByteArray service = "http://10.77.0.1:5000/ctl urn:schemas-upnp-org:service:"
                               "WANIPConnection:1";
    rig.helper.Answer("upnp 81.2.69.142 " + service);
    rig.Echo("81.2.69.142");
    QVERIFY(rig.Check());
    QCOMPARE(rig.engine->Router().Protocol(), QStringLiteral("UPnP"));
    QVERIFY(rig.Check());
    rig.helper.Fail(kNoRouter);
    QVERIFY(rig.Check());
    rig.engine->NetworkChanged(CheckCause::NetChange);
    QVERIFY(rig.Check());
    QCOMPARE(rig.helper.Requests(),
             (QStringList{"router", "router upnp " + service, "router upnp " + service, "router"}));
}

// --status tells the router's address, its protocol, and whether its word is used.
void TestRouterSource::status() {
    Rig rig;
    QCOMPARE(LiveStatus(*rig.engine, "f").ToJson().value("router").toObject().value("whyNot"),
             QJsonValue(QStringLiteral("not asked yet")));
    rig.helper.Answer("natpmp 100.64.1.2");
    rig.Echo("81.2.69.142");
    QVERIFY(rig.Check());
    const StatusReport report = LiveStatus(*rig.engine, QStringLiteral("/data/"));
    const QJsonObject router = report.ToJson().value(QStringLiteral("router")).toObject();
    QCOMPARE(router.value(QStringLiteral("address")).toString(), QStringLiteral("100.64.1.2"));
    QCOMPARE(router.value(QStringLiteral("protocol")).toString(), QStringLiteral("NAT-PMP"));
    QCOMPARE(router.value(QStringLiteral("used")).toBool(), false);
    const QString why =
        QStringLiteral("The router has no public address (100.64.1.2: shared, carrier-grade NAT)");
    QCOMPARE(router.value(QStringLiteral("whyNot")).toString(), why);
    QVERIFY(
        report.ToText(rig.clock.Now())
            .endsWith(QStringLiteral("router:     100.64.1.2 (NAT-PMP), its word is not used: ") +
                      why + "\n"));
    QCOMPARE(StatusReport::FromJson(report.ToJson()).router, report.router);

    rig.Options([](WatchOptions& o) { o.askRouter = false; });
    const StatusReport off = LiveStatus(*rig.engine, QStringLiteral("/data/"));
    QVERIFY(off.ToJson().value(QStringLiteral("router")).isNull());
    QVERIFY(!off.ToText(rig.clock.Now()).contains(QStringLiteral("router:")));
}

QTEST_GUILESS_MAIN(TestRouterSource)
#include "tst_routersource.moc"
