#pragma once
// A temporary folder for a test's data files, and the few ways the tests read and write them.

#include "util/DateTime.h"
#include "util/Moment.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace wanolog::test {

// A date-time key of the settings file, in the program's own date text: "Key=<date>\r\n".
inline QByteArray DateLine(const char* key, Moment x) {
    return QByteArray(key) + '=' + DateTimeToStr(DayCountOf(x)).toLocal8Bit() + "\r\n";
}

struct DataFiles {
    QByteArray ReadFile(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void WriteFile(const QString& path, const QByteArray& bytes) const {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
    }
    // A local time as the program's date-time value.
    static Moment At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return MomentOf(QDateTime(QDate(y, mo, d), QTime(h, mi, s)));
    }

    QTemporaryDir dir;
};

} // namespace wanolog::test
