#include "platform/core/IniFile.h"

#include "util/Errors.h"
#include "util/FolderSync.h"
#include "util/TextFormats.h"

#include <QBuffer>
#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wanolog {

namespace {

constexpr qint64 kChunk = 64 * 1024;
// A line longer than this is judged by its head only, so a garbage file cannot eat memory.
constexpr qsizetype kLineCap = 1024 * 1024;
constexpr qsizetype kMaxString = 2047;

struct Line {
    QByteArray text;                             // content without its line end, cut at kLineCap
    qint64 start = 0;                            // file offset of the first byte
    qint64 textEnd = 0;                          // file offset of the line end
    qint64 end = 0;                              // file offset after the line end
    bool Open() const { return textEnd == end; } // last line, no line end
};

// Reads lines ending in CR LF, LF or a lone CR, a chunk at a time.
class LineReader {
public:
    explicit LineReader(QIODevice& dev) : device(dev) {}
    bool Next(Line& line);
    bool Failed() const { return failed; }

private:
    bool Fill();
    qsizetype NextBreak(qsizetype from);
    qint64 Offset() const { return bufferStart + position; }

    QIODevice& device;
    QByteArray buffer;
    qsizetype position = 0;
    qint64 bufferStart = 0;
    bool failed = false;
    // The first CR and LF in the buffer at or after an earlier position (its size: none);
    // -1 until searched.
    qsizetype nextCr = -1;
    qsizetype nextLf = -1;
};

bool LineReader::Fill() {
    bufferStart += buffer.size();
    position = 0;
    nextCr = nextLf = -1;
    buffer.resize(kChunk);
    const qint64 n = device.read(buffer.data(), kChunk);
    if (n < 0)
        failed = true;
    buffer.resize(n > 0 ? n : 0);
    return n > 0;
}

// The first CR or LF at or after from, else the buffer's size. Each is searched for again
// only once passed, so a buffer of many short lines of one kind is read in one sweep.
qsizetype LineReader::NextBreak(qsizetype from) {
    const char* b = buffer.constData();
    const qsizetype n = buffer.size();
    const auto find = [&](char c) {
        const void* hit = std::memchr(b + from, c, size_t(n - from));
        return hit ? qsizetype(static_cast<const char*>(hit) - b) : n;
    };
    if (nextCr < from)
        nextCr = find('\r');
    if (nextLf < from)
        nextLf = find('\n');
    return qMin(nextCr, nextLf);
}

bool LineReader::Next(Line& line) {
    line.text.resize(0);
    line.start = Offset();
    bool any = false;
    for (;;) {
        if (position >= buffer.size() && !Fill()) {
            line.textEnd = line.end = Offset();
            return any;
        }
        any = true;
        const qsizetype i = NextBreak(position);
        const qsizetype room = kLineCap - line.text.size();
        if (room > 0)
            line.text.append(buffer.constData() + position, qMin(room, i - position));
        position = i;
        if (i < buffer.size()) {
            line.textEnd = Offset();
            const char c = buffer[position++];
            if (c == '\r' && (position < buffer.size() || Fill()) && buffer[position] == '\n')
                ++position;
            line.end = Offset();
            return true;
        }
    }
}

enum class LineKind { Other, Section, Key };

struct Parsed {
    LineKind kind = LineKind::Other;
    QByteArrayView name;  // section or key, blanks trimmed
    QByteArrayView value; // key lines: the value, blanks trimmed
};

Parsed Parse(const QByteArray& text, bool firstLine) {
    QByteArrayView t(text);
    if (firstLine && t.startsWith("\xEF\xBB\xBF")) // a BOM left by an editor
        t = t.sliced(3);
    t = t.trimmed();
    Parsed p;
    if (t.startsWith('[')) {
        const qsizetype close = t.lastIndexOf(']');
        if (close > 0) {
            p.kind = LineKind::Section;
            p.name = t.sliced(1, close - 1).trimmed();
        }
        return p;
    }
    if (t.startsWith(';'))
        return p;
    const qsizetype eq = t.indexOf('=');
    if (eq >= 0) {
        p.kind = LineKind::Key;
        p.name = t.first(eq).trimmed();
        p.value = t.sliced(eq + 1).trimmed();
    }
    return p;
}

// Stored bytes as text. QString::fromLocal8Bit() drops a leading U+FEFF as a byte-order
// mark, so a name or value that starts with one would never be found or read back.
QString DecodeDateTime(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool SameName(QByteArrayView stored, const QString& name) {
    return DecodeDateTime(stored).compare(name, Qt::CaseInsensitive) == 0;
}

// A value, key or section can never start a line of its own.
QString Safe(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

QString Name(const QString& s) {
    return Safe(s).trimmed();
}

enum class Opened { Yes, Missing, Refused };

// Opens the file for reading without ever waiting: open() of a FIFO waits for a writer and
// a device may never answer. Only a regular file (or a symlink to one) is taken; why gets
// the reason for a refusal.
Opened OpenRegular(const QString& fileName, QFile& file, QString* why = nullptr) {
    const QByteArray path = QFile::encodeName(fileName);
    const auto refuse = [&](int err) {
        if (why)
            *why = err ? QString::fromLocal8Bit(std::strerror(err))
                       : QStringLiteral("Not a regular file");
        return Opened::Refused;
    };
    // Looked at before the open, so a device is never opened at all.
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Opened::Missing : refuse(errno);
    if (S_ISDIR(st.st_mode))
        return refuse(EISDIR);
    if (!S_ISREG(st.st_mode))
        return refuse(0);
    int fd;
    do
        fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Opened::Missing : refuse(errno);
    // Again on what was opened: the name may have been given to a FIFO in between.
    const int statErr = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (statErr || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(statErr ? statErr : S_ISDIR(st.st_mode) ? EISDIR : 0);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(EIO);
    }
    return Opened::Yes;
}

// Where a write goes: either the content of an existing key line is replaced, or
// new text is inserted at one offset.
struct WritePlan {
    bool replace = false;
    qint64 from = 0; // start of what is replaced, or the insertion offset
    qint64 to = 0;   // end of what is replaced (== from for an insertion)
    bool sectionFound = false;
    bool needLineEnd = false; // the insertion follows a line that has no line end
    QByteArray storedKey;     // the key as the file spells it
};

// False when the file could not be read to its end.
bool Plan(QIODevice& dev, const QString& section, const QString& key, WritePlan& plan) {
    LineReader reader(dev);
    Line line;
    bool first = true;
    bool inSection = false;
    qint64 fileEnd = 0;
    bool lastOpen = false;
    while (reader.Next(line)) {
        const Parsed p = Parse(line.text, first);
        first = false;
        fileEnd = line.end;
        lastOpen = line.Open();
        if (p.kind == LineKind::Section) {
            if (inSection)
                return true; // the first matching section has ended
            if (SameName(p.name, section)) {
                inSection = plan.sectionFound = true;
                plan.from = plan.to = line.end;
                plan.needLineEnd = line.Open();
            }
        } else if (inSection && p.kind == LineKind::Key) {
            if (SameName(p.name, key)) {
                plan.replace = true;
                plan.from = line.start;
                plan.to = line.textEnd;
                plan.storedKey = p.name.toByteArray();
                return true;
            }
            plan.from = plan.to = line.end;
            plan.needLineEnd = line.Open();
        }
    }
    if (!plan.sectionFound) {
        plan.from = plan.to = fileEnd;
        plan.needLineEnd = lastOpen;
    }
    return !reader.Failed();
}

// Copies bytes [from, to) of in to out; to < 0 means up to the end of the file.
bool Copy(QIODevice& in, QIODevice& out, qint64 from, qint64 to) {
    if (!in.seek(from))
        return false;
    QByteArray buf(kChunk, Qt::Uninitialized);
    qint64 left = to < 0 ? -1 : to - from;
    while (left != 0) {
        const qint64 want = left < 0 ? kChunk : qMin(left, kChunk);
        const qint64 n = in.read(buf.data(), want);
        if (n < 0 || (n == 0 && left > 0))
            return false;
        if (n == 0)
            break;
        if (out.write(buf.constData(), n) != n)
            return false;
        if (left > 0)
            left -= n;
    }
    return true;
}

// One write: old (null when there is no file) copied to out with the key set. False when
// old could not be read or out not written.
bool WriteOne(QIODevice* old, QIODevice& out, const QString& sec, const QString& name,
              const QByteArray& text) {
    WritePlan plan;
    if (old && !Plan(*old, sec, name, plan))
        return false;
    QByteArray insert;
    if (plan.replace) {
        insert = plan.storedKey + '=' + text;
    } else {
        if (plan.needLineEnd)
            insert += "\r\n";
        if (!plan.sectionFound)
            insert += '[' + sec.toLocal8Bit() + "]\r\n";
        insert += name.toLocal8Bit() + '=' + text + "\r\n";
    }
    if (old && !Copy(*old, out, 0, plan.from))
        return false;
    if (out.write(insert) != insert.size())
        return false;
    return !old || Copy(*old, out, plan.to, -1);
}

using Entry = IniFile::Batch::Entry;

// Whether a write's names read back as themselves and its line is a key line named by its
// key: then no write of a batch changes how the others find their places, and the batch
// can be planned in one reading of the file.
bool Plain(const Entry& e) {
    const QByteArray key = e.key.toLocal8Bit();
    return DecodeDateTime(e.section.toLocal8Bit()) == e.section && DecodeDateTime(key) == e.key &&
           !key.startsWith('[') && !key.startsWith(';') && !key.contains('=');
}

// A batch of plain writes as edits of the old file: the first matching key line of the
// first matching section is replaced, a new key goes after the last key line of its
// section, a new section at the end of the file, all in the order of the writes.
class BatchPlan {
public:
    explicit BatchPlan(const std::vector<Entry>& entries);
    // False when the file could not be read to its end.
    bool Scan(QIODevice& old);
    bool Emit(QIODevice* old, QIODevice& out) const;

private:
    struct Key {
        QString name;
        QByteArray stored; // as the file spells it, else as first written
        QByteArray value;  // the last one written
        bool found = false;
        qint64 from = 0; // the line's text in the old file
        qint64 to = 0;
    };
    struct Section {
        QString name;
        bool found = false;
        bool ended = false;
        qint64 insertAt = 0; // after its last key line, else after its header
        std::vector<Key> keys;
        bool AllFound() const {
            return std::all_of(keys.begin(), keys.end(), [](const Key& k) { return k.found; });
        }
    };
    static bool Same(const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    std::vector<Section> sections;
    qint64 fileEnd = 0;
    bool lastOpen = false; // the last line has no line end
};

BatchPlan::BatchPlan(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        auto s = std::find_if(sections.begin(), sections.end(),
                              [&](const Section& x) { return Same(x.name, e.section); });
        if (s == sections.end())
            s = sections.insert(sections.end(), Section{e.section, false, false, 0, {}});
        auto k = std::find_if(s->keys.begin(), s->keys.end(),
                              [&](const Key& x) { return Same(x.name, e.key); });
        if (k == s->keys.end())
            s->keys.push_back(Key{e.key, e.key.toLocal8Bit(), e.value});
        else
            k->value = e.value;
    }
}

bool BatchPlan::Scan(QIODevice& old) {
    LineReader reader(old);
    Line line;
    bool first = true;
    Section* current = nullptr;
    while (reader.Next(line)) {
        const Parsed p = Parse(line.text, first);
        first = false;
        fileEnd = line.end;
        lastOpen = line.Open();
        bool news = false; // a section or key was found, or a section ended
        if (p.kind == LineKind::Section) {
            news = true;
            if (current)
                current->ended = true;
            current = nullptr;
            const QString name = DecodeDateTime(p.name);
            for (Section& s : sections) {
                if (!s.found && Same(name, s.name)) {
                    s.found = true;
                    s.insertAt = line.end;
                    current = &s;
                    break;
                }
            }
        } else if (current && p.kind == LineKind::Key) {
            current->insertAt = line.end;
            const QString name = DecodeDateTime(p.name);
            for (Key& k : current->keys) {
                if (!k.found && Same(name, k.name)) {
                    news = k.found = true;
                    k.from = line.start;
                    k.to = line.textEnd;
                    k.stored = p.name.toByteArray();
                    break;
                }
            }
        }
        // Once nothing further can change the plan, the rest is only copied.
        if (news && std::all_of(sections.begin(), sections.end(), [](const Section& s) {
                return s.found && (s.ended || s.AllFound());
            })) {
            lastOpen = false; // no insertion falls at the end of the file
            return true;
        }
    }
    return !reader.Failed();
}

bool BatchPlan::Emit(QIODevice* old, QIODevice& out) const {
    struct Edit {
        qint64 from;
        qint64 to;
        bool atEnd; // new sections: after what the file's last section gets
        QByteArray text;
    };
    std::vector<Edit> edits;
    QByteArray tail;
    for (const Section& s : sections) {
        QByteArray added;
        for (const Key& k : s.keys) {
            if (k.found)
                edits.push_back(Edit{k.from, k.to, false, k.stored + '=' + k.value});
            else
                added += k.stored + '=' + k.value + "\r\n";
        }
        if (!s.found)
            tail += '[' + s.name.toLocal8Bit() + "]\r\n" + added;
        else if (!added.isEmpty())
            edits.push_back(Edit{s.insertAt, s.insertAt, false, added});
    }
    if (!tail.isEmpty())
        edits.push_back(Edit{fileEnd, fileEnd, true, tail});
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.from != b.from ? a.from < b.from : !a.atEnd && b.atEnd;
    });
    // The first text put after an unterminated last line starts with its line end.
    if (lastOpen) {
        for (Edit& e : edits) {
            if (e.from == fileEnd && e.to == fileEnd) {
                e.text.prepend("\r\n");
                break;
            }
        }
    }
    qint64 pos = 0;
    for (const Edit& e : edits) {
        if (old && !Copy(*old, out, pos, e.from))
            return false;
        if (out.write(e.text) != e.text.size())
            return false;
        pos = e.to;
    }
    return !old || Copy(*old, out, pos, -1);
}

} // namespace

IniFile::IniFile(const QString& fileName) : fileName_(fileName) {}

bool IniFile::FindValue(const QString& section, const QString& key, QString& value) const {
    QFile file;
    if (OpenRegular(fileName_, file) != Opened::Yes)
        return false; // no file, or one we may not read: all defaults
    const QString sec = Name(section);
    const QString name = Name(key);
    LineReader reader(file);
    Line line;
    bool first = true;
    bool inSection = false;
    while (reader.Next(line)) {
        const Parsed p = Parse(line.text, first);
        first = false;
        if (p.kind == LineKind::Section) {
            if (inSection)
                return false;
            inSection = SameName(p.name, sec);
        } else if (inSection && p.kind == LineKind::Key && SameName(p.name, name)) {
            QString v = DecodeDateTime(p.value);
            if (v.size() >= 2 &&
                (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
                v.back() == v.front())
                v = v.mid(1, v.size() - 2);
            v.truncate(kMaxString);
            value = v;
            return true;
        }
    }
    return false;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    QString value;
    return FindValue(section, key, value) ? value : def;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    QString value;
    if (!FindValue(section, key, value))
        return def;
    if (value.size() > 2 && value[0] == QLatin1Char('0') &&
        (value[1] == QLatin1Char('x') || value[1] == QLatin1Char('X')))
        value = QLatin1Char('$') + value.mid(2);
    return StrToIntDef(value, def);
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

TDateTime IniFile::ReadDateTime(const QString& section, const QString& key, TDateTime def) const {
    QString value;
    if (!FindValue(section, key, value) || value.isEmpty())
        return def;
    TDateTime out;
    return TryStrToDateTime(value, out) ? out : 0;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    QString value;
    return FindValue(section, key, value);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    QFile old;
    const Opened opened = OpenRegular(fileName_, old);
    if (opened == Opened::Refused)
        WriteFailed(); // we could not keep what it holds
    const bool hasOld = opened == Opened::Yes;

    // Unbuffered: a buffered flush that runs out of room part-way reports success for what
    // it wrote, and the file would be committed cut short. Here every short write shows.
    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !WriteOne(hasOld ? &old : nullptr, out, Name(section), Name(key),
                  Safe(value).toLocal8Bit()))
        WriteFailed();
    old.close(); // the rename must not meet an open handle on every platform
    Commit(out);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteDateTime(const QString& section, const QString& key, TDateTime value) {
    WriteString(section, key, DateTimeToStr(value));
}

void IniFile::Batch::WriteString(const QString& section, const QString& key, const QString& value) {
    entries.push_back(Entry{Name(section), Name(key), Safe(value).toLocal8Bit()});
}

void IniFile::Batch::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::Batch::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::Batch::WriteDateTime(const QString& section, const QString& key, TDateTime value) {
    WriteString(section, key, DateTimeToStr(value));
}

void IniFile::Write(const Batch& batch) {
    if (batch.IsEmpty())
        return;
    QFile old;
    const Opened opened = OpenRegular(fileName_, old);
    if (opened == Opened::Refused)
        WriteFailed();
    const bool hasOld = opened == Opened::Yes;

    QSaveFile out(fileName_);
    if (std::all_of(batch.entries.begin(), batch.entries.end(), Plain)) {
        BatchPlan plan(batch.entries);
        if (hasOld && !plan.Scan(old))
            WriteFailed();
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            !plan.Emit(hasOld ? &old : nullptr, out))
            WriteFailed();
    } else {
        // A name that changes the lines around it: one write after the other, in memory.
        QByteArray text;
        if (hasOld) {
            text = old.readAll();
            if (old.error() != QFileDevice::NoError)
                WriteFailed();
        }
        for (const Batch::Entry& e : batch.entries) {
            QBuffer in(&text);
            QByteArray next;
            QBuffer to(&next);
            if (!in.open(QIODevice::ReadOnly) || !to.open(QIODevice::WriteOnly) ||
                !WriteOne(&in, to, e.section, e.key, e.value))
                WriteFailed();
            in.close();
            text = std::move(next);
        }
        if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            out.write(text) != text.size())
            WriteFailed();
    }
    old.close(); // the rename must not meet an open handle on every platform
    Commit(out);
}

QStringList IniFile::RemoveLeftovers() const {
    const QFileInfo info(fileName_);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder = info.absoluteDir();
    QStringList problems;
    // The name is matched here, not by a name filter: that would compile a regular
    // expression, and the service would keep half a megabyte of the regex library's pages
    // for it.
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString name = it.nextFileInfo().fileName();
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QStringView tail = QStringView(name).sliced(prefix.size());
        if (!std::all_of(tail.begin(), tail.end(), [](QChar c) {
                return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            }))
            continue;
        const QString path = folder.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            problems << QStringLiteral("Cannot remove %1: %2")
                            .arg(QDir::toNativeSeparators(path),
                                 QString::fromLocal8Bit(std::strerror(errno)));
    }
    return problems;
}

QString IniFile::ReadProblem() const {
    QFile file;
    QString why;
    return OpenRegular(fileName_, file, &why) == Opened::Refused ? why : QString();
}

void IniFile::Commit(QSaveFile& out) const {
    // The content is synced before the rename (QSaveFile), the folder after it, so a power
    // cut leaves the old file or the new one, and the new one once the save returns. A
    // folder that cannot be synced fails the save, although the new file is in place.
    if (!out.commit() || SyncFolderOf(fileName_) != 0)
        WriteFailed();
}

void IniFile::WriteFailed() const {
    throw EFileError(
        QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(fileName_)));
}

} // namespace wanolog
