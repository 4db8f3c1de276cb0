// One settings save, as a new address makes it (SettingsFile::Save with the window's keys),
// of the wanolog.ini named on the command line: the time it takes and the bytes it writes
// (wchar and write_bytes of /proc/self/io). Prints "ms=... wchar=... write_bytes=...".
// Built by bench/ini_save.sh; the same source builds against older revisions for a baseline.

#include "engine/SettingsFile.h"
#include "engine/WatchOptions.h"
#include "engine/WatchState.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// A counter of /proc/self/io ("wchar", "write_bytes"); -1 when it cannot be read.
long long IoCounter(const char* name) {
    std::FILE* f = std::fopen("/proc/self/io", "r");
    if (!f)
        return -1;
    char key[64];
    long long value = -1;
    long long found = -1;
    while (std::fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
        if (std::strcmp(key, name) == 0)
            found = value;
    }
    std::fclose(f);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s wanolog.ini\n", argv[0]);
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    wanolog::WatchOptions options;
    wanolog::WatchState state;
    state.address = QStringLiteral("203.0.113.7");
    state.changedLast = state.runLast = 45000.5;

    const long long wchar0 = IoCounter("wchar");
    const long long bytes0 = IoCounter("write_bytes");
    QElapsedTimer timer;
    timer.start();
    try {
        wanolog::SettingsFile(path).Save(options, state, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the save failed: %s\n", e.what());
        return 1;
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("ms=%.1f wchar=%lld write_bytes=%lld\n", ms, IoCounter("wchar") - wchar0,
                IoCounter("write_bytes") - bytes0);
    return 0;
}
