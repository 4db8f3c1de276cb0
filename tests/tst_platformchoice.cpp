// The platform plugin: X11 whenever an X display exists and the user chose nothing.
#include "platform/desktop/PlatformChoice.h"

#include <QtTest>

using namespace wanolog;

class TestPlatformChoice : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
};

void TestPlatformChoice::choice_data() {
    QTest::addColumn<QByteArray>("platform"); // QT_QPA_PLATFORM before; empty: unset
    QTest::addColumn<QByteArray>("display");  // DISPLAY; empty: unset
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("chosen"); // QT_QPA_PLATFORM for the application object
    QTest::newRow("X display, nothing chosen") << QByteArray() << QByteArray(":0") << QStringList()
                                               << QByteArray("xcb;wayland");
    QTest::newRow("no X display") << QByteArray() << QByteArray() << QStringList() << QByteArray();
    QTest::newRow("the user's variable") << QByteArray("wayland") << QByteArray(":0")
                                         << QStringList() << QByteArray("wayland");
    QTest::newRow("-platform") << QByteArray() << QByteArray(":0")
                               << QStringList{"-platform", "wayland"} << QByteArray();
    QTest::newRow("--platform=") << QByteArray() << QByteArray(":0")
                                 << QStringList{"--platform=wayland"} << QByteArray();
    QTest::newRow("other toolkit options") << QByteArray() << QByteArray(":1")
                                           << QStringList{"-style", "fusion"}
                                           << QByteArray("xcb;wayland");
}

void TestPlatformChoice::choice() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, chosen);
    const QByteArray oldPlatform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    const auto set = [](const char* name, const QByteArray& v) {
        if (v.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, v);
    };
    set("QT_QPA_PLATFORM", platform);
    set("DISPLAY", display);
    QList<QByteArray> store{"wanolog"};
    for (const QString& a : args)
        store << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : store)
        argv.push_back(a.data());
    const bool ours = ChoosePlatformP(int(argv.size()), argv.data());
    const QByteArray seen = qgetenv("QT_QPA_PLATFORM");
    QCOMPARE(ours, !chosen.isEmpty() && platform.isEmpty());
    // Taken out again after the application object, when it was ours; the user's stays.
    PlatformChosenP(ours);
    const QByteArray after = qgetenv("QT_QPA_PLATFORM");
    set("QT_QPA_PLATFORM", oldPlatform);
    set("DISPLAY", oldDisplay);
    QCOMPARE(seen, chosen);
    QCOMPARE(after, ours ? QByteArray() : platform);
}

QTEST_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
