#pragma once
// What happened in the watch, as one value. The engine sends every event through one
// signal; the window's list, the popup, the desktop notification, the service's journal and
// the user's line all read its fields, none reads a text back.

#include "history/HistoryData.h"
#include "util/Moment.h"

#include <QString>

#include <exception>

namespace wanolog {

struct WatchEvent {
    enum class Kind {
        NewAddress,      // a new address (family 4): its record
        NewPrefix,       // a new IPv6 prefix (family 6): its record, whose detail is the prefix
        ConstantAddress, // the address stayed past the limit: its record
        Unconfirmed,     // another source said something else of a new address: no record
        CheckFailed,     // the first failed check in a row: no record
        LineFailed,      // the user's line of an event could not run
        RecordFailed,    // an event's record could not be written to history.log
        Notice,          // a word of the watch itself (reason): what it goes on without
        // The two below are counted, not told (Counted()): the metrics file and the
        // heartbeats read them, the list, the popup and the journal pass over them.
        Checked,      // a watch's check is over (outcome, at), with what the watch knows now
        SourceFailed, // one source got no address in an attempt (source, reason)
    };
    // How a check ended: with an address, with none, or with a change another source denied.
    enum class Outcome { Address, Failed, Unconfirmed };

    Kind kind = Kind::NewAddress;
    int family = 4; // the watch: 4, or 6 for the IPv6 prefix (then the addresses are prefixes)
    HistoryRecord record; // where HasRecord()
    QString address;      // the address (or prefix) now known
    QString previous;     // the one before a new one; empty or "0.0.0.0": none was known
    Moment since;         // since when the address is known; kNever: unknown
    QString duration;     // how long it stayed, for a constant address
    QString cause;        // the check's cause
    // Why: CheckFailed "<service>: <reason>", Unconfirmed "<host> says <a>, <host> says <b>",
    // LineFailed the runner's message, Notice its text.
    QString reason;
    QString line;                       // LineFailed: the line that could not run
    Outcome outcome = Outcome::Address; // Checked
    Moment at;                          // Checked: when the check ended
    QString source; // SourceFailed: the source as the metrics name it (AddressSource::Label)
    std::exception_ptr error; // RecordFailed: the EFileError
    // How to show an event with a record: the popup, and whether it waits to be clicked.
    bool showMessage = false;
    bool confirm = false;
    // False when the save after the record failed: the record stands (the list shows it),
    // nothing else reacts to it.
    bool reacted = true;

    // Only the outputs that count read it; the faces that tell pass over it.
    bool Counted() const { return kind == Kind::Checked || kind == Kind::SourceFailed; }
    bool HasRecord() const {
        return kind == Kind::NewAddress || kind == Kind::NewPrefix || kind == Kind::ConstantAddress;
    }
    // "new" or "constant" (WANOLOG_EVENT, the journal's field); empty for the others.
    QString Name() const;
    // The list's line of an event without a record ("Error getting IP address: ...");
    // empty for the others. A ";" shows as ",", as it always has.
    QString Text() const;
};

} // namespace wanolog
