#pragma once
// What a watch engine's signals said, in order: the record the engine tests' rigs keep.

#include "engine/WatchEngine.h"
#include "history/HistoryData.h"
#include "util/AppEvents.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>

namespace wanolog::test {

struct EngineSignals {
    // Records every signal of `engine` from now on, for as long as the recorder lives.
    void Record(WatchEngine* engine) {
        QObject* r = &receiver;
        QObject::connect(engine, &WatchEngine::CheckStarted, r,
                         [this](const QString& cause) { started << cause; });
        QObject::connect(engine, &WatchEngine::CheckEnded, r, [this] { ++ended; });
        QObject::connect(engine, &WatchEngine::StatusChanged, r,
                         [this](const QString& text) { statuses << text; });
        QObject::connect(engine, &WatchEngine::AddressChanged, r,
                         [this](const QString& address) { addresses << address; });
        QObject::connect(engine, &WatchEngine::PrefixChanged, r,
                         [this](const QString& prefix) { prefixes << prefix; });
        QObject::connect(
            engine, &WatchEngine::ReplyEvaluated, r,
            [this](bool manual, bool startup) { replies << qMakePair(manual, startup); });
        QObject::connect(
            engine, &WatchEngine::AddressEvent, r,
            [this](const HistoryRecord& record, bool, bool) { events << record.ToLine(); });
        QObject::connect(engine, &WatchEngine::ListLine, r,
                         [this](const QString& line) { lines << line; });
        QObject::connect(engine, &WatchEngine::AddressKnownChanged, r,
                         [this](bool isKnown) { known << isKnown; });
        QObject::connect(engine, &WatchEngine::Failed, r,
                         [this](std::exception_ptr error) { failures << ErrorMessageF(error); });
    }

    QObject receiver;
    QStringList started;
    int ended = 0;
    QStringList statuses;
    QStringList addresses;
    QStringList prefixes;
    QList<QPair<bool, bool>> replies; // (manual, start-up check)
    QStringList events;               // the records' lines
    QStringList lines;                // the session's list, oldest first
    QList<bool> known;
    QStringList failures; // the messages of Failed()
};

} // namespace wanolog::test
