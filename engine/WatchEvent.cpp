#include "engine/WatchEvent.h"

namespace wanolog {

namespace {

// The list has always shown a message's ";" as ",".
QString Commas(QString text) {
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    return text;
}

} // namespace

QString WatchEvent::Name() const {
    switch (kind) {
    case Kind::NewAddress:
    case Kind::NewPrefix:
        return QStringLiteral("new");
    case Kind::ConstantAddress:
        return QStringLiteral("constant");
    default:
        return {};
    }
}

QString WatchEvent::Text() const {
    switch (kind) {
    case Kind::Unconfirmed:
        return Commas(QStringLiteral("Unconfirmed change: ") + reason);
    case Kind::CheckFailed:
        return (family == 6 ? QStringLiteral("Error getting IPv6 prefix: ")
                            : QStringLiteral("Error getting IP address: ")) +
               Commas(reason);
    case Kind::LineFailed:
        return QStringLiteral("Cannot run ") + line + QStringLiteral(": ") + reason;
    case Kind::Notice:
        return Commas(reason);
    default:
        return {};
    }
}

} // namespace wanolog
