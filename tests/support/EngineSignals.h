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

// The line the window's list shows for an event; empty for a record that could not be
// written, which the window tells as an error.
inline QString ListLineOf(const WatchEvent& event) {
    if (event.HasRecord())
        return event.record.ToLine();
    return event.Text();
}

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
        QObject::connect(engine, &WatchEngine::Event, r, [this](const WatchEvent& event) {
            // What the list and the journal tell; the counted kinds are the metrics' tests'.
            if (event.Counted())
                return;
            watchEvents << event;
            if (event.kind != WatchEvent::Kind::RecordFailed)
                lines << ListLineOf(event);
            if (event.HasRecord() && event.reacted)
                events << event.record.ToLine();
        });
        QObject::connect(engine, &WatchEngine::AddressKnownChanged, r,
                         [this](bool isKnown) { known << isKnown; });
        QObject::connect(engine, &WatchEngine::Failed, r,
                         [this](std::exception_ptr error) { failures << ErrorMessage(error); });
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
    QList<WatchEvent> watchEvents;    // every event told (not counted), as it came
    QList<bool> known;
    QStringList failures; // the messages of Failed()
};

} // namespace wanolog::test
