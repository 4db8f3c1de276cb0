// What the syncs of an event's files cost: a new address appends its record to
// history.log and saves wanolog.ini. "now" is the program as it is: the record synced
// (fdatasync) before the save, the save's temporary file synced, the folder synced after
// the rename. "before" skips the record's sync and the folder's (this executable's
// fdatasync and fsync stand in front of the C library's and leave those two out), so the
// save's own sync, which was always there, stays in both. The two take turns in rounds, in
// one run on one disk, and the figures are medians per event.
//   durability_bench [folder] [events]   (folder: a disk, not tmpfs; default /var/tmp)

#include "engine/SettingsFile.h"
#include "engine/WatchOptions.h"
#include "engine/WatchState.h"
#include "history/HistoryLog.h"
#include "util/DateTime.h"
#include "util/Moment.h"
#include "util/TextFormats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <vector>

using namespace wanolog;

namespace {

bool skipAdded = false; // "before": the record's and the folder's syncs left out
ino_t historyInode = 0;
long skipped = 0;

template <class F> F Real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// One of the two syncs the program gained: the folder's, or history.log's.
bool Added(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (S_ISDIR(st.st_mode) || st.st_ino == historyInode);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

extern "C" {
int fdatasync(int fd) {
    if (skipAdded && Added(fd)) {
        ++skipped;
        return 0;
    }
    return Real<int (*)(int)>("fdatasync")(fd);
}
int fsync(int fd) {
    if (skipAdded && Added(fd)) {
        ++skipped;
        return 0;
    }
    return Real<int (*)(int)>("fsync")(fd);
}
}

int main(int argc, char** argv) {
    const QString base = argc > 1 ? QFile::decodeName(argv[1]) : QStringLiteral("/var/tmp");
    const int events = argc > 2 ? std::max(10, std::atoi(argv[2])) : 200;
    constexpr int kRound = 10;
    QTemporaryDir dir(base + QStringLiteral("/durability.XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 2;
    }
    struct statfs fs {};
    ::statfs(QFile::encodeName(dir.path()).constData(), &fs);
    const QString history = dir.filePath(QStringLiteral("history.log"));
    const QString ini = dir.filePath(QStringLiteral("wanolog.ini"));

    WatchOptions options;
    WatchState state;
    Moment at = MomentOf(FromDate(QDate(2026, 3, 1)));
    int n = 0;
    // One event's file work, as a new address does it in the window (all keys saved).
    auto event = [&] {
        state.address = QStringLiteral("203.0.113.%1").arg(n++ % 250 + 1);
        state.changedLast = state.runLast = at += kOneHour;
        AppendToHistoryLog(history, DateTimeStamp(DayCountOf(at)) + QStringLiteral(";1;") +
                                        state.address + QStringLiteral(";Check by interval"));
        SettingsFile(ini).Save(options, state, true);
    };
    event(); // the files exist from here on; the first event makes them
    struct stat st;
    ::stat(QFile::encodeName(history).constData(), &st);
    historyInode = st.st_ino;

    std::vector<double> now, before;
    QElapsedTimer t;
    for (int done = 0; done < events; done += kRound) {
        for (bool skip : {false, true}) {
            skipAdded = skip;
            for (int i = 0; i < kRound; ++i) {
                t.start();
                event();
                (skip ? before : now).push_back(double(t.nsecsElapsed()) / 1e6);
            }
        }
    }
    skipAdded = false;
    const double mNow = Median(now), mBefore = Median(before);
    std::printf("%d events each, in rounds of %d taking turns; folder %s (file system 0x%lx)\n",
                int(now.size()), kRound, qPrintable(dir.path()), long(fs.f_type));
    std::printf("%-44s %10s\n", "one event: record appended + settings saved", "median");
    std::printf("%-44s %7.2f ms\n", "before (the save's own sync only)", mBefore);
    std::printf("%-44s %7.2f ms\n", "now (+ record fdatasync, + folder fsync)", mNow);
    std::printf("%-44s %7.2f ms  (%.2fx)\n", "added per event", mNow - mBefore,
                mBefore > 0 ? mNow / mBefore : 0.0);
    std::printf("syncs left out in \"before\": %ld (two per event expected: %d)\n", skipped,
                2 * int(before.size()));
    return 0;
}
