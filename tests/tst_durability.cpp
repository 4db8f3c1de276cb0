// A power cut must never keep the settings of a change whose record it lost: the record is
// on the disk (fdatasync) before the settings are replaced, and the folder is synced after
// the rename, so the new settings' name is on the disk too. The test watches the calls the
// program makes (this executable's fdatasync, fsync and rename stand in front of the C
// library's and hand every call on).
#include "support/EngineFixture.h"

#include <QFileInfo>
#include <QtTest>

#include <dlfcn.h>
#include <unistd.h>

using namespace wanolog;
using namespace wanolog::test;

namespace {

bool recording = false;
QStringList calls; // "sync <path>", "rename <path>", in order

template <class F> F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void Note(const char* what, const QString& path) {
    if (recording)
        calls << QLatin1String(what) + QLatin1Char(' ') + path;
}

QString PathOf(int fd) {
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

} // namespace

extern "C" {
int fdatasync(int fd) {
    Note("sync", PathOf(fd));
    return Real<int (*)(int)>("fdatasync")(fd);
}
int fsync(int fd) {
    Note("sync", PathOf(fd));
    return Real<int (*)(int)>("fsync")(fd);
}
int rename(const char* from, const char* to) {
    Note("rename", QFile::decodeName(to));
    return Real<int (*)(const char*, const char*)>("rename")(from, to);
}
}

class TstDurability : public QObject {
    Q_OBJECT
private slots:
    void recordSyncedBeforeTheSave_data();
    void recordSyncedBeforeTheSave();
};

void TstDurability::recordSyncedBeforeTheSave_data() {
    QTest::addColumn<bool>("historyExists");
    QTest::newRow("history.log there") << true;
    QTest::newRow("history.log made by the record") << false;
}

void TstDurability::recordSyncedBeforeTheSave() {
    QFETCH(bool, historyExists);
    EngineFixture f("[General]\r\nIpAddress=203.0.113.7\r\n");
    if (historyExists)
        f.WriteFile(f.HistoryPath(), "20260301070000;1;203.0.113.7;Startup check\r\n");
    const QString folder = QFileInfo(f.DataFolder()).canonicalFilePath();
    const QString history = folder + QStringLiteral("/history.log");
    const QString ini = folder + QStringLiteral("/wanolog.ini");

    calls.clear();
    recording = true;
    f.engine->SimulateNewAddress(QStringLiteral("198.51.100.9"));
    recording = false;

    QVERIFY(f.ReadFile(f.IniPath()).contains("IpAddress=198.51.100.9\r\n"));
    const qsizetype record = calls.indexOf(QStringLiteral("sync ") + history);
    const qsizetype renamed = calls.indexOf(QStringLiteral("rename ") + ini);
    QVERIFY2(record >= 0, qPrintable(calls.join(QLatin1String(" | "))));
    QVERIFY2(renamed > record, qPrintable(calls.join(QLatin1String(" | "))));
    // A new log's name is in its folder before the save; the save's name after the rename.
    const qsizetype folderBefore = calls.indexOf(QStringLiteral("sync ") + folder, record);
    if (!historyExists)
        QVERIFY2(folderBefore > record && folderBefore < renamed,
                 qPrintable(calls.join(QLatin1String(" | "))));
    QVERIFY2(calls.indexOf(QStringLiteral("sync ") + folder, renamed) > renamed,
             qPrintable(calls.join(QLatin1String(" | "))));
}

QTEST_GUILESS_MAIN(TstDurability)
#include "tst_durability.moc"
