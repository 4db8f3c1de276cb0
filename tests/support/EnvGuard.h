#pragma once
// Sets one environment variable (or, with no value, unsets it) for the life of the object
// and puts the old state back afterwards.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace wanolog::test {

class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<QByteArray>& value)
        : sName(name), fHad(qEnvironmentVariableIsSet(name)), sOld(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvGuard() {
        if (fHad)
            qputenv(sName, sOld);
        else
            qunsetenv(sName);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* sName;
    bool fHad;
    QByteArray sOld;
};

} // namespace wanolog::test
