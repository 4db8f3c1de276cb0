#pragma once
// The options and the remembered state in wanolog.ini, through one key table that load and
// save both walk. Its order is the order the keys are written in; keys read but never
// written (the echo list, the record names) stand after the others.

#include "engine/WatchOptions.h"
#include "engine/WatchState.h"

#include <QString>

#include <span>
#include <variant>

namespace wanolog {

class IniFile;

struct SettingsKey {
    enum Flag {
        None = 0,
        ReadOnly = 1,   // read, never written
        WindowOnly = 2, // only the tray program writes it
        Trimmed = 4,    // blanks around a string value are dropped on load
        // Newer than the file's first keys: written once it holds other than its default,
        // or when the file has it already, so files of users who never set it keep their
        // bytes.
        WhenSet = 8,
    };
    using Field = std::variant<bool WatchOptions::*, int WatchOptions::*, QString WatchOptions::*,
                               QString WatchState::*, Moment WatchState::*>;

    const char* section;
    const char* key;
    Field field;
    int flags = None;
    // Read from here instead when the key itself is missing (files from before it existed).
    const char* fallbackKey = nullptr;
};

// The table, in the order the keys are written.
std::span<const SettingsKey> SettingsKeys();

class SettingsFile {
public:
    explicit SettingsFile(QString fileName);
    const QString& FileName() const { return fileName; }

    // Every key of the table; a missing key keeps what `options` and `state` hold, numbers
    // are clamped to their ranges and a date-time that cannot be read is 0. The span the
    // constant-address limit measures starts at ChangedLast.
    void Load(WatchOptions& options, WatchState& state) const;
    // Every key that is not read-only; without the window's keys when withWindowKeys is
    // false. A write that fails raises EFileError naming the file.
    void Save(const WatchOptions& options, const WatchState& state,
              bool withWindowKeys = true) const;
    // The state's keys only: the options stay as the file has them.
    void SaveState(const WatchState& state) const;

private:
    void Write(const WatchOptions& options, const WatchState& state, bool withWindowKeys,
               bool withOptions) const;

    QString fileName;
};

} // namespace wanolog
