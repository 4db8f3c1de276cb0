#pragma once
// The settings file: a plain INI file read and written straight through, with no cache.
// Every read opens the file; every write replaces it whole (temporary file, synced, and
// rename, then the folder synced), so a crash, a power cut or a full disk never leaves half
// a file behind. Only a regular file (or a symlink to one) is read or replaced: a FIFO or
// device in its place is refused without waiting on it, so it can neither hang the program
// nor swallow the settings.

#include "util/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class QSaveFile;

namespace wanolog {

class IniFile {
public:
    // Neither opens nor creates the file.
    explicit IniFile(const QString& fileName);

    const QString& FileName() const { return fileName_; }

    // At most 2047 characters; an empty value is an empty string, a missing key the default.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x"; the default when missing, empty or no number.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // Any number other than 0 is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // Regional date-time text; the default when missing or empty, 0 when it does not parse.
    TDateTime ReadDateTime(const QString& section, const QString& key, TDateTime def) const;
    bool ValueExists(const QString& section, const QString& key) const;

    // Each write raises EFileError naming the file when the file cannot be written;
    // the file from before is then left as it was.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteDateTime(const QString& section, const QString& key, TDateTime value);

    // Writes gathered to be made at once.
    class Batch {
    public:
        void WriteString(const QString& section, const QString& key, const QString& value);
        void WriteInteger(const QString& section, const QString& key, int value);
        void WriteBool(const QString& section, const QString& key, bool value);
        void WriteDateTime(const QString& section, const QString& key, TDateTime value);
        bool IsEmpty() const { return entries.empty(); }

        struct Entry {
            QString section; // as a header names it
            QString key;     // as a key line names it
            QByteArray value;
        };

    private:
        friend class IniFile;
        std::vector<Entry> entries;
    };
    // The batch's writes in their order, with one read of the file and one replacement
    // of it: the file ends up byte for byte as the same writes one at a time leave it.
    // Fails like a single write, and then the file from before is left as it was.
    void Write(const Batch& batch);

    // Removes what a replacement cut short (a crash between the temporary file and the
    // rename) left beside the file: the file's name, a dot and six letters, as the
    // replacement names its temporary file; regular files of this user only, nothing else.
    // Returns why a leftover could not be removed, one line each.
    QStringList RemoveLeftovers() const;

    // Why the file cannot be read ("Not a regular file", the system's words), or an empty
    // text when it can be or is not there at all.
    QString ReadProblem() const;

private:
    // The stored value (trimmed, unquoted, cut to 2047); false when the key is not there.
    bool FindValue(const QString& section, const QString& key, QString& value) const;
    // Renames the written temporary file over the file, and syncs the folder.
    void Commit(QSaveFile& out) const;
    [[noreturn]] void WriteFailed() const;

    QString fileName_;
};

} // namespace wanolog
