#pragma once
// Helpers shared by the fuzz targets: a failed invariant or an unexpected error ends the
// run with a message, so libFuzzer keeps the input that caused it.

#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const QString& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, what, qPrintable(detail));
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::Fail(__FILE__, __LINE__, #cond, (detail));                                     \
    } while (0)

// Runs f; true when it returned, false when it raised EConvertError (a stamp that names
// no real date or time). Anything else escaping is a finding.
template <class F> bool ParsesF(F&& f) {
    try {
        f();
        return true;
    } catch (const wanolog::EConvertError&) {
        return false;
    } catch (const std::exception& e) {
        Fail(__FILE__, __LINE__, typeid(e).name(), QString::fromUtf8(e.what()));
    } catch (...) {
        Fail(__FILE__, __LINE__, "unknown exception", QString());
    }
}

// A private folder under TMPDIR for the whole run, removed when the process exits normally.
inline const QString& TempDirF() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wanolog-fuzz-XXXXXX"));
    if (!dir.isValid())
        Fail(__FILE__, __LINE__, "temporary folder", dir.errorString());
    static const QString path = dir.path();
    return path;
}

// Replaces the file with the input bytes.
inline void WriteFileP(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        Fail(__FILE__, __LINE__, "write input file", f.errorString());
}

inline QString Hex(const QString& s) {
    return QString::fromLatin1(s.toUtf8().toHex(' '));
}

} // namespace fuzz
