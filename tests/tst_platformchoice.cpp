// The platform plugin: X11 whenever an X display exists and the user chose nothing; and
// whether any display is named at all (without one the program says what to run instead).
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
    QTest::addColumn<QByteArray>("wayland"); // WAYLAND_DISPLAY; empty: unset
    QTest::addColumn<bool>("named");         // a display to try: no "run wanologd" instead
    QTest::newRow("X display, nothing chosen") << QByteArray() << QByteArray(":0") << QStringList()
                                               << QByteArray("xcb;wayland") << QByteArray()
                                               << true;
    QTest::newRow("no display") << QByteArray() << QByteArray() << QStringList() << QByteArray()
                                << QByteArray() << false;
    QTest::newRow("Wayland alone") << QByteArray() << QByteArray() << QStringList()
                                   << QByteArray() << QByteArray("wayland-0") << true;
    QTest::newRow("the user's variable") << QByteArray("wayland") << QByteArray(":0")
                                         << QStringList() << QByteArray("wayland") << QByteArray()
                                         << true;
    QTest::newRow("the user's variable, no display")
        << QByteArray("offscreen") << QByteArray() << QStringList() << QByteArray("offscreen")
        << QByteArray() << true;
    QTest::newRow("-platform") << QByteArray() << QByteArray(":0")
                               << QStringList{"-platform", "wayland"} << QByteArray()
                               << QByteArray() << true;
    QTest::newRow("--platform=") << QByteArray() << QByteArray(":0")
                                 << QStringList{"--platform=wayland"} << QByteArray()
                                 << QByteArray() << true;
    QTest::newRow("-platform, no display") << QByteArray() << QByteArray()
                                           << QStringList{"-platform", "offscreen"}
                                           << QByteArray() << QByteArray() << true;
    QTest::newRow("-display, no variable") << QByteArray() << QByteArray()
                                           << QStringList{"-display", ":3"} << QByteArray()
                                           << QByteArray() << true;
    QTest::newRow("--display=") << QByteArray() << QByteArray()
                                << QStringList{"--display=:3"} << QByteArray() << QByteArray()
                                << true;
    QTest::newRow("a word like the option") << QByteArray() << QByteArray()
                                            << QStringList{"displayx"} << QByteArray()
                                            << QByteArray() << false;
    QTest::newRow("other toolkit options") << QByteArray() << QByteArray(":1")
                                           << QStringList{"-style", "fusion"}
                                           << QByteArray("xcb;wayland") << QByteArray() << true;
    QTest::newRow("other toolkit options, no display")
        << QByteArray() << QByteArray() << QStringList{"-style", "fusion"} << QByteArray()
        << QByteArray() << false;
}

void TestPlatformChoice::choice() {
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, chosen);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, named);
    const QByteArray oldPlatform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    const QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
    const auto set = [](const char* name, const QByteArray& v) {
        if (v.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, v);
    };
    set("QT_QPA_PLATFORM", platform);
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland);
    QList<QByteArray> store{"wanolog"};
    for (const QString& a : args)
        store << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : store)
        argv.push_back(a.data());
    const bool displayNamed = DisplayNamedF(int(argv.size()), argv.data());
    const bool ours = ChoosePlatformP(int(argv.size()), argv.data());
    const QByteArray seen = qgetenv("QT_QPA_PLATFORM");
    QCOMPARE(ours, !chosen.isEmpty() && platform.isEmpty());
    // Taken out again after the application object, when it was ours; the user's stays.
    PlatformChosenP(ours);
    const QByteArray after = qgetenv("QT_QPA_PLATFORM");
    set("QT_QPA_PLATFORM", oldPlatform);
    set("DISPLAY", oldDisplay);
    set("WAYLAND_DISPLAY", oldWayland);
    QCOMPARE(displayNamed, named);
    QCOMPARE(seen, chosen);
    QCOMPARE(after, ours ? QByteArray() : platform);
}

QTEST_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
