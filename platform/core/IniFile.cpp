#include "platform/core/IniFile.h"

#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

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
    qint64 Offset() const { return bufferStart + position; }

    QIODevice& device;
    QByteArray buffer;
    qsizetype position = 0;
    qint64 bufferStart = 0;
    bool failed = false;
};

bool LineReader::Fill() {
    bufferStart += buffer.size();
    position = 0;
    buffer.resize(kChunk);
    const qint64 n = device.read(buffer.data(), kChunk);
    if (n < 0)
        failed = true;
    buffer.resize(n > 0 ? n : 0);
    return n > 0;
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
        const char* b = buffer.constData();
        qsizetype i = position;
        while (i < buffer.size() && b[i] != '\r' && b[i] != '\n')
            ++i;
        const qsizetype room = kLineCap - line.text.size();
        if (room > 0)
            line.text.append(b + position, qMin(room, i - position));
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
QString DecodeF(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom);
    return decoder(bytes);
}

bool SameName(QByteArrayView stored, const QString& name) {
    return DecodeF(stored).compare(name, Qt::CaseInsensitive) == 0;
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
bool Copy(QFile& in, QIODevice& out, qint64 from, qint64 to) {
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

} // namespace

IniFile::IniFile(const QString& fileName) : fileName_(fileName) {}

bool IniFile::FindValue(const QString& section, const QString& key, QString& value) const {
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly))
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
            QString v = DecodeF(p.value);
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
    return TryStrToDateTimeF(value, out) ? out : 0;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const {
    QString value;
    return FindValue(section, key, value);
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sec = Name(section);
    const QString name = Name(key);
    const QByteArray text = Safe(value).toLocal8Bit();

    QFile old(fileName_);
    const bool hasOld = old.open(QIODevice::ReadOnly);
    if (!hasOld && QFileInfo(fileName_).exists())
        WriteFailed(); // we could not keep what it holds

    WritePlan plan;
    if (hasOld && !Plan(old, sec, name, plan))
        WriteFailed();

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

    // Unbuffered: a buffered flush that runs out of room part-way reports success for what
    // it wrote, and the file would be committed cut short. Here every short write shows.
    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        WriteFailed();
    if (hasOld && !Copy(old, out, 0, plan.from))
        WriteFailed();
    if (out.write(insert) != insert.size())
        WriteFailed();
    if (hasOld) {
        if (!Copy(old, out, plan.to, -1))
            WriteFailed();
        old.close(); // the rename must not meet an open handle on every platform
    }
    if (!out.commit())
        WriteFailed();
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::WriteDateTime(const QString& section, const QString& key, TDateTime value) {
    WriteString(section, key, DateTimeToStrF(value));
}

void IniFile::WriteFailed() const {
    throw EFileError(
        QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(fileName_)));
}

} // namespace wanolog
