// Fuzzes the INI reader and writer: the input is the settings file. The reads must never
// fail, and a written value must read back as written (CR and LF as blanks, surrounding
// blanks and one pair of matching quotes dropped, cut to 2047) without changing other keys.
// A batch of writes must leave the file byte for byte as the same writes one at a time.

#include "FuzzCheck.h"

#include "platform/core/IniFile.h"

#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace wanolog;
using fuzz::Hex;

namespace {

struct Name {
    QString section;
    QString key;
};

// A value never holds a line break when read, so this can never be a stored value.
const QString kMissing = QStringLiteral("\n(missing)\n");

// Every read opens and parses the file, so a few names keep the runs fast: a number and
// a date-time that the program stores.
const std::vector<Name>& FixedNamesF() {
    static const std::vector<Name> names = {
        {QStringLiteral("General"), QStringLiteral("Minimize")},
        {QStringLiteral("IP"), QStringLiteral("ChangedLast")},
    };
    return names;
}

QString OneLine(QString s) {
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// The name the file stores for a section or key.
QString StoredName(const QString& s) {
    return OneLine(s).trimmed();
}

bool SameName(const Name& a, const Name& b) {
    return StoredName(a.section).compare(StoredName(b.section), Qt::CaseInsensitive) == 0 &&
           StoredName(a.key).compare(StoredName(b.key), Qt::CaseInsensitive) == 0;
}

// A key line "key=value" reads back only when the key holds no "=" and does not look like
// a comment or a section header.
bool KeyWritable(const QString& key) {
    const QString k = StoredName(key);
    return !k.contains(QLatin1Char('=')) && !k.startsWith(QLatin1Char(';')) &&
           !k.startsWith(QLatin1Char('['));
}

bool IsAsciiBlank(QChar c) {
    return c == QLatin1Char(' ') || (c >= QLatin1Char('\t') && c <= QLatin1Char('\r'));
}

QString ExpectedReadBack(const QString& value) {
    // Through the file's encoding and back; a leading U+FEFF is text here, not a mark.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom);
    QString v = decoder(OneLine(value).toLocal8Bit());
    qsizetype b = 0, e = v.size();
    while (b < e && IsAsciiBlank(v[b]))
        ++b;
    while (e > b && IsAsciiBlank(v[e - 1]))
        --e;
    v = v.mid(b, e - b);
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    v.truncate(2047);
    return v;
}

// The first section header of the text and the first key line after it, as a reader sees
// them, so the fuzzer steers the names as well as the file.
Name DerivedNameF(const QStringList& lines) {
    Name n{QStringLiteral("Fuzz"), QStringLiteral("Key")};
    bool inSection = false;
    for (const QString& raw : lines) {
        const QString t = raw.trimmed();
        if (!inSection) {
            const qsizetype close = t.lastIndexOf(QLatin1Char(']'));
            if (t.startsWith(QLatin1Char('[')) && close > 0) {
                n.section = t.mid(1, close - 1);
                inSection = true;
            }
        } else if (const qsizetype eq = t.indexOf(QLatin1Char('='));
                   eq >= 0 && !t.startsWith(QLatin1Char(';'))) {
            n.key = t.left(eq);
            break;
        }
    }
    return n;
}

void CheckReadsP(const IniFile& ini, const Name& n) {
    const QString value = ini.ReadString(n.section, n.key, kMissing);
    const bool exists = ini.ValueExists(n.section, n.key);
    FUZZ_CHECK(exists == (value != kMissing), n.section + QLatin1Char('/') + n.key);
    if (exists) {
        FUZZ_CHECK(value.size() <= 2047, n.section + QLatin1Char('/') + n.key);
        FUZZ_CHECK(!value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')),
                   Hex(value));
    }
    const int i = ini.ReadInteger(n.section, n.key, -7);
    const bool b = ini.ReadBool(n.section, n.key, true);
    const TDateTime x = ini.ReadDateTime(n.section, n.key, -3.5);
    FUZZ_CHECK(std::isfinite(x), Hex(value));
    if (!exists)
        FUZZ_CHECK(i == -7 && b && x == -3.5, n.section + QLatin1Char('/') + n.key);
}

// Writes value under n and checks that it reads back and that the watched names, other
// than n, still read as before.
void CheckWriteP(IniFile& ini, const Name& n, const QString& value,
                 const std::vector<Name>& watched) {
    std::vector<QString> before;
    for (const Name& w : watched)
        before.push_back(ini.ReadString(w.section, w.key, kMissing));

    ini.WriteString(n.section, n.key, value);

    // A key with "=" or one that looks like a comment or a section cannot read back.
    if (!KeyWritable(n.key))
        return;
    FUZZ_CHECK(ini.ValueExists(n.section, n.key), Hex(n.section) + QLatin1Char('/') + Hex(n.key));
    const QString got = ini.ReadString(n.section, n.key, kMissing);
    FUZZ_CHECK(got == ExpectedReadBack(value),
               QStringLiteral("wrote %1, read %2").arg(Hex(value), Hex(got)));
    for (std::size_t k = 0; k < watched.size(); ++k) {
        const Name& w = watched[k];
        if (SameName(w, n))
            continue;
        FUZZ_CHECK(ini.ReadString(w.section, w.key, kMissing) == before[k],
                   w.section + QLatin1Char('/') + w.key + QStringLiteral(" after writing ") +
                       Hex(n.section) + QLatin1Char('/') + Hex(n.key));
    }
}

QByteArray ReadAllF(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

struct Write {
    Name name;
    QString value;
};

// The writes as one batch on one copy of the input and one at a time on another: the two
// files must be the same bytes.
void CheckBatchP(const std::uint8_t* data, std::size_t size, const std::vector<Write>& writes) {
    static const QString batchPath = fuzz::TempDirF() + QStringLiteral("/batch.ini");
    static const QString singlePath = fuzz::TempDirF() + QStringLiteral("/single.ini");
    fuzz::WriteFileP(batchPath, data, size);
    fuzz::WriteFileP(singlePath, data, size);
    IniFile::Batch batch;
    IniFile single(singlePath);
    for (const Write& w : writes) {
        batch.WriteString(w.name.section, w.name.key, w.value);
        single.WriteString(w.name.section, w.name.key, w.value);
    }
    IniFile(batchPath).Write(batch);
    const QByteArray one = ReadAllF(singlePath);
    const QByteArray all = ReadAllF(batchPath);
    FUZZ_CHECK(all == one, QStringLiteral("batch %1, one by one %2")
                               .arg(QString::fromLatin1(all.right(200).toHex(' ')),
                                    QString::fromLatin1(one.right(200).toHex(' '))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString path = fuzz::TempDirF() + QStringLiteral("/fuzz.ini");
    fuzz::WriteFileP(path, data, size);
    const QString text =
        QString::fromLocal8Bit(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    const Name derived = DerivedNameF(lines);

    try {
        IniFile ini(path);
        for (const Name& n : FixedNamesF())
            CheckReadsP(ini, n);
        CheckReadsP(ini, derived);
        // A key the file may already hold, given the file's own last line.
        std::vector<Name> watched = FixedNamesF();
        CheckWriteP(ini, derived, lines.last(), watched);
        // A fixed key given the whole input, line breaks and all; the first write must stay.
        watched.push_back(derived);
        CheckWriteP(ini, {QStringLiteral("Action"), QStringLiteral("IpFixLimitExecLine")}, text,
                    watched);
        // The file's own names among the program's, a new section between, one name again.
        CheckBatchP(data, size,
                    {{FixedNamesF()[0], QStringLiteral("1")},
                     {derived, lines.last()},
                     {{QStringLiteral("Fuzz new"), QStringLiteral("K")}, lines.first()},
                     {FixedNamesF()[1], text},
                     {{derived.section.toUpper(), derived.key.toLower()}, QStringLiteral("x")},
                     {{QStringLiteral("General"), QStringLiteral("IpAddress")},
                      QStringLiteral("203.0.113.7")}});
    } catch (const std::exception& e) {
        fuzz::Fail(__FILE__, __LINE__, typeid(e).name(), QString::fromUtf8(e.what()));
    }
    return 0;
}
