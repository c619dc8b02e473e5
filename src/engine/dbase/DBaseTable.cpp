#include "engine/dbase/DBaseTable.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "engine/ReadableFile.h"
#include "engine/dbase/DBaseCursor.h"
#include "engine/dbase/DBaseFormat.h"
#include "engine/dbase/DBaseIndex.h"

namespace engine {

std::unique_ptr<TableFile> openDBaseTable(const QString& path, const CodePageSetting& setting) {
    return std::make_unique<dbase::DBaseTable>(path, setting);
}

namespace dbase {

namespace {

constexpr int kMaxFields = 255;
constexpr int kMaxFieldsDBase7 = 1024;

// Which tables a row of the descriptor types is for.
enum class When {
    Always,
    DBase7,
    VisualFoxPro,
    BinaryMemoFlag,           // Visual FoxPro, the field flagged binary
    EightBytesOutsideDBase7,  // a field of 8 bytes, in a table other than dBase 7
};

// How a field descriptor's type letter is read: the decoding of its bytes and the field type it
// gives, the length it must have (exactly, or at least), and whether the field's size is its
// length. The first row of the letter whose `when` holds counts; a letter of no row is read as
// raw bytes. Numbers (N, F) depend on their digits and are settled apart (addField).
struct DescriptorType {
    char letter;
    When when;
    Decode decode;
    TFieldType fieldType;
    int length = 0;  // 0: any
    bool atLeast = false;
    bool sized = false;
};

const DescriptorType kDescriptorTypes[] = {
    {'C', When::Always, Decode::Char, ftString, 0, false, true},
    {'V', When::Always, Decode::VarChar, ftString, 0, false, true},
    {'Q', When::Always, Decode::VarBinary, ftVarBytes, 0, false, true},
    // Some writers declare 10; the date is in the first 8 bytes.
    {'D', When::Always, Decode::Date, ftDate, 8, true},
    {'L', When::Always, Decode::Logical, ftBoolean},
    {'M', When::BinaryMemoFlag, Decode::MemoBinary, ftBlob},
    {'M', When::Always, Decode::MemoText, ftMemo},
    {'G', When::Always, Decode::MemoBinary, ftDBaseOle},
    {'W', When::Always, Decode::MemoBinary, ftBlob},  // VFP blob
    {'P', When::Always, Decode::MemoBinary, ftGraphic},
    {'B', When::VisualFoxPro, Decode::DoubleLE, ftFloat, 8},
    {'B', When::Always, Decode::MemoBinary, ftBlob},
    {'I', When::DBase7, Decode::LongSortable, ftInteger, 4},
    {'I', When::Always, Decode::LongLE, ftInteger, 4},
    {'+', When::DBase7, Decode::LongSortable, ftAutoInc, 4},
    {'+', When::Always, Decode::LongLE, ftAutoInc, 4},
    {'Y', When::Always, Decode::CurrencyLE, ftCurrency, 8},
    {'T', When::Always, Decode::DateTimeJulian, ftDateTime, 8},
    {'@', When::DBase7, Decode::TimestampDBase7, ftDateTime, 8},
    {'@', When::Always, Decode::DateTimeJulian, ftDateTime, 8},
    // Harbour's modification time, a timestamp held as '@' holds it; else raw bytes.
    {'=', When::EightBytesOutsideDBase7, Decode::DateTimeJulian, ftDateTime},
    {'O', When::DBase7, Decode::DoubleSortable, ftFloat, 8},
    {'O', When::Always, Decode::DoubleLE, ftFloat, 8},
};

const DescriptorType* descriptorType(char letter, bool v7, bool vfp, unsigned char flags,
                                     int length) {
    for (const DescriptorType& t : kDescriptorTypes) {
        if (t.letter != letter) continue;
        switch (t.when) {
            case When::Always:
                return &t;
            case When::DBase7:
                if (v7) return &t;
                break;
            case When::VisualFoxPro:
                if (vfp) return &t;
                break;
            case When::BinaryMemoFlag:
                if (vfp && (flags & 0x04)) return &t;
                break;
            case When::EightBytesOutsideDBase7:
                if (!v7 && length == 8) return &t;
                break;
        }
    }
    return nullptr;
}

}  // namespace

void failTable(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Таблица dBase «%1»: %2").arg(QDir::toNativeSeparators(path), what));
}

DBaseTable::DBaseTable(const QString& path, const CodePageSetting& setting) : m_path(path) {
    load();
    chooseCodePage(setting);
    if (setting.withDeleted) addDeletionFlag();
}

void DBaseTable::addDeletionFlag() {
    QSet<QString> taken;
    for (const FieldDef& def : m_defs) taken.insert(def.name.toUpper());
    QString name = QStringLiteral("DELETED");
    for (int n = 1; taken.contains(name); ++n) name = QStringLiteral("DELETED%1").arg(n);
    for (FieldDef& def : m_defs) ++def.number;
    m_defs.prepend(FieldDef{1, name, ftBoolean, 0, false});
    Column flag;
    flag.offset = 0;
    flag.length = 1;
    flag.decode = Decode::DeletionFlag;
    m_columns.insert(m_columns.begin(), flag);
    m_withDeleted = true;
}

std::unique_ptr<TableCursor> DBaseTable::openCursor() const {
    return std::make_unique<DBaseCursor>(*this);
}

bool DBaseTable::dBase3() const {
    return m_version == kDBase3Memo;
}

void DBaseTable::load() {
    QFile file;
    QString reason;
    if (!openRegularFile(file, m_path, reason))
        failTable(m_path, QStringLiteral("не удалось открыть файл (%1)").arg(reason));
    const qint64 fileSize = file.size();
    QByteArray head = file.read(32);
    if (head.size() < 32) failTable(m_path, QStringLiteral("файл усечён (нет заголовка)"));
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    m_version = h[0];
    if (!isKnownVersion(m_version))
        failTable(m_path, QStringLiteral("файл не является таблицей dBase (версия 0x%1)")
                              .arg(m_version, 2, 16, QLatin1Char('0')));
    const bool v7 = isDBase7(m_version);
    const qint64 headerCount = le32(h + 4);
    m_headerLength = le16(h + 8);
    m_recordLength = le16(h + 10);
    const unsigned char mdxFlag = h[28];
    const unsigned char ldid = h[29];
    const int descriptorStart = v7 ? 68 : 32;
    const int descriptorSize = v7 ? 48 : 32;

    if (m_recordLength == 0) failTable(m_path, QStringLiteral("размер записи равен 0"));
    if (m_headerLength > fileSize)
        failTable(m_path, QStringLiteral("файл усечён: заголовок длиной %1 байт, файл %2 байт")
                              .arg(m_headerLength)
                              .arg(fileSize));
    // The descriptors are read up to their terminator wherever the header length points, so
    // that a header length that disagrees with them is found out.
    const int maxFields = v7 ? kMaxFieldsDBase7 : kMaxFields + 1;  // + VFP's _NullFlags
    const qint64 wanted =
        std::min<qint64>(fileSize, descriptorStart + qint64(maxFields + 1) * descriptorSize + 1);
    file.seek(0);
    const QByteArray header = file.read(wanted);
    if (header.size() != wanted) failTable(m_path, QStringLiteral("ошибка чтения"));
    const auto* hd = reinterpret_cast<const unsigned char*>(header.constData());
    // Some writers (and line-ending conversions) leave a line feed where the header length
    // puts the terminator.
    qint64 terminator = -1;
    for (qint64 pos = descriptorStart; pos < header.size() && terminator < 0; pos += descriptorSize)
        if (hd[pos] == 0x0D || (hd[pos] == 0x0A && pos == m_headerLength - 1)) terminator = pos;

    const int declaredLength = m_recordLength;
    // The descriptors before `end`: every whole one, up to the first of an empty name once the
    // fields fill the declared record (an unnamed field inside the record is a field). Returns
    // the record length they make, the deletion flag included.
    auto collect = [&](qint64 end, std::vector<qint64>& at) {
        int length = 1;
        for (qint64 pos = descriptorStart; pos + descriptorSize <= end; pos += descriptorSize) {
            if (hd[pos] == 0 && length >= declaredLength) break;
            if (int(at.size()) >= maxFields)
                failTable(m_path,
                          QStringLiteral("полей больше, чем допускает формат (%1)").arg(maxFields));
            at.push_back(pos);
            length += descriptorLength(hd + pos, length);
        }
        return length;
    };
    // Whether the records after a header of `headerLength` bytes, `stride` bytes each, fill the
    // file exactly as the header's count says (an end mark after them or not).
    auto fits = [&](qint64 headerLength, qint64 stride) {
        const qint64 body = fileSize - headerLength;
        return body >= 0 && (body == headerCount * stride || body == headerCount * stride + 1);
    };

    // Whether the records of a layout look like records where they are looked at (the first
    // and the last ones): each begins with a deletion flag, ' ' or '*' (or 0, which some
    // writers leave in a live record).
    auto flagsOk = [&](qint64 headerLength, qint64 stride) {
        const qint64 records = std::min(headerCount, (fileSize - headerLength) / stride);
        constexpr qint64 kLooked = 512;
        for (const qint64 first : {qint64(0), std::max(kLooked, records - kLooked)}) {
            const qint64 n = std::min(kLooked, records - first);
            if (n <= 0) continue;
            if (!file.seek(headerLength + first * stride)) return false;
            const QByteArray bytes = file.read((n - 1) * stride + 1);
            if (bytes.size() != (n - 1) * stride + 1) return false;
            for (qint64 i = 0; i < n; ++i) {
                const char flag = bytes[i * stride];
                if (flag != ' ' && flag != '*' && flag != 0) return false;
            }
        }
        return true;
    };
    // A layout the file agrees with, and only with that record length: when the header's
    // length fits as well, the file cannot tell which of the two the records have.
    auto sound = [&](qint64 headerLength, qint64 stride) {
        return fits(headerLength, stride) && flagsOk(headerLength, stride) &&
               (stride == declaredLength || !fits(headerLength, declaredLength));
    };

    std::vector<qint64> at;
    bool decided = false;
    if (terminator >= 0) {
        std::vector<qint64> fields;
        const int length = collect(terminator, fields);
        // Where the records start after the terminator: at once, after a NUL (Harbour), after
        // the 263-byte backlink of Visual FoxPro (and of FoxPro tables some writers make);
        // dBase 7 keeps field properties there.
        QList<qint64> starts{terminator + 1};
        if (terminator + 1 < header.size() && hd[terminator + 1] == 0)
            starts.append(terminator + 2);
        if (isFoxPro(m_version)) starts.append(terminator + 1 + 263);
        const bool natural = starts.contains(m_headerLength) ||
                             (v7 && m_headerLength > terminator && flagsOk(m_headerLength, length));
        qint64 start = -1;
        if (natural && (length == declaredLength || sound(m_headerLength, length)))
            start = m_headerLength;
        for (qsizetype i = 0; start < 0 && i < starts.size(); ++i)
            if (sound(starts[i], length)) start = starts[i];
        if (start < 0 && m_headerLength > terminator && sound(m_headerLength, length))
            start = m_headerLength;
        if (start >= 0) {
            decided = true;
            at = fields;
            if (start != m_headerLength)
                addNote(QStringLiteral("длина заголовка %1 %2: записи прочитаны с байта %3")
                            .arg(m_headerLength)
                            .arg(m_headerLength <= terminator
                                     ? QStringLiteral("указывает внутрь описаний полей")
                                     : QStringLiteral("не сходится с концом описаний полей"))
                            .arg(start));
            if (length != declaredLength)
                addNote(QStringLiteral("в заголовке длина записи %1, поля занимают %2 байт: "
                                       "записи прочитаны по описаниям полей и размеру файла")
                            .arg(declaredLength)
                            .arg(length));
            m_headerLength = start;
            m_recordLength = length;
        } else if (length != declaredLength) {
            failTable(m_path,
                      QStringLiteral("поля занимают %1 байт записи, а в заголовке длина записи %2")
                          .arg(length)
                          .arg(declaredLength));
        }
    }
    if (!decided) {
        // No terminator, or one that no layout agrees with (a byte of a record): the
        // descriptors that fill the header, when the file agrees with them.
        std::vector<qint64> before;
        const int length = collect(m_headerLength, before);
        if (length == declaredLength && sound(m_headerLength, declaredLength)) {
            at = before;
            addNote(
                QStringLiteral("нет признака конца описаний полей: поля прочитаны по длине "
                               "заголовка"));
        } else if (terminator >= 0 && m_headerLength <= terminator) {
            failTable(m_path, QStringLiteral("длина заголовка %1 указывает внутрь описаний полей, "
                                             "которые кончаются на байте %2")
                                  .arg(m_headerLength)
                                  .arg(terminator + 1));
        } else if (terminator >= 0) {
            failTable(m_path, QStringLiteral("длина заголовка %1 не сходится с концом описаний "
                                             "полей (байт %2) и размером файла")
                                  .arg(m_headerLength)
                                  .arg(terminator + 1));
        } else {
            failTable(m_path, QStringLiteral("нет признака конца описаний полей, а поля и размер "
                                             "файла не сходятся с заголовком"));
        }
    }

    const int declared = codePageOfLanguageDriver(ldid);
    // Until the code page is chosen, text is read with its bytes kept as they are.
    m_codec = &rawTextCodec();

    int offset = 1;  // the deletion flag
    int nextBit = 0;
    for (const qint64 pos : at) m_nullFlagsField |= hd[pos + (v7 ? 32 : 11)] == '0';
    for (const qint64 pos : at) {
        const unsigned char* d = hd + pos;
        if (v7)
            addField(d, 32, 32, 34, offset, nextBit);
        else
            addField(d, 11, 11, 17, offset, nextBit);
    }
    if (m_defs.isEmpty()) failTable(m_path, QStringLiteral("в таблице нет полей"));
    if (m_nullFlagsOffset >= 0 && (nextBit + 7) / 8 > m_nullFlagsLength)
        failTable(m_path, QStringLiteral("поле _NullFlags короче, чем нужно"));

    // The header's count is the table's; a file too short for it fails the read when its end
    // is reached, so that a cut-off table is never taken for a whole one. Whole records after
    // the count (a program that ended before it wrote the count) are the table's too, as far
    // as each starts with a deletion flag; what follows them is not.
    m_recordsInFile = (fileSize - m_headerLength) / m_recordLength;
    m_recordCount = headerCount;
    if (m_recordsInFile > headerCount) {
        const qint64 perChunk = std::max<qint64>(1, (256 * 1024) / m_recordLength);
        bool more = true;
        while (more && m_recordCount < m_recordsInFile) {
            const qint64 n = std::min(perChunk, m_recordsInFile - m_recordCount);
            if (!file.seek(m_headerLength + m_recordCount * m_recordLength))
                failTable(m_path, QStringLiteral("ошибка чтения"));
            const QByteArray chunk = file.read(n * m_recordLength);
            if (chunk.size() != n * m_recordLength)
                failTable(m_path, QStringLiteral("ошибка чтения"));
            for (qint64 i = 0; i < n && more; ++i) {
                // A record of zeros is padding, not a record.
                const char flag = chunk[i * m_recordLength];
                const QByteArrayView record(chunk.constData() + i * m_recordLength, m_recordLength);
                more = flag == ' ' || flag == '*' ||
                       (flag == 0 && record.count('\0') < m_recordLength);
                if (more) ++m_recordCount;
            }
        }
        if (m_recordCount > headerCount)
            addNote(QStringLiteral("в заголовке %1 записей, в файле %2: прочитаны все %2")
                        .arg(headerCount)
                        .arg(m_recordCount));
    }

    m_properties.fields = int(m_defs.size());
    m_properties.recordSize = m_recordLength;
    m_properties.codePage = declared;
    m_properties.tableLevel = tableLevel(m_version, ldid, mdxFlag);
    if (mdxFlag & 1) {
        if (isFoxPro(m_version)) {
            const QString cdx = findCompanion(m_path, QStringLiteral(".CDX"));
            if (!cdx.isEmpty()) m_properties.indexes = countCdxTags(cdx);
        } else {
            const QString mdx = findCompanion(m_path, QStringLiteral(".MDX"));
            if (!mdx.isEmpty()) m_properties.indexes = countMdxTags(mdx);
        }
    }

    if (m_hasMemo) {
        const bool fox = isFoxPro(m_version);
        const QString first = fox ? QStringLiteral(".FPT") : QStringLiteral(".DBT");
        const QString second = fox ? QStringLiteral(".DBT") : QStringLiteral(".FPT");
        m_memoPath = findCompanion(m_path, first);
        if (m_memoPath.isEmpty()) m_memoPath = findCompanion(m_path, second);
        if (m_memoPath.isEmpty()) m_missingMemoPath = companionPath(m_path, first);
        m_memoLayout = m_memoPath.endsWith(QStringLiteral(".fpt"), Qt::CaseInsensitive)
                           ? MemoFile::Layout::FoxPro
                           : MemoFile::Layout::DBase;
    }
}

void DBaseTable::chooseCodePage(const CodePageSetting& setting) {
    QList<QByteArray> rawNames;
    for (const FieldDef& def : m_defs) rawNames.append(def.name.toLatin1());
    // A header that names no code page leaves it to a .CPG file beside the table, when there
    // is one naming a code page.
    int declared = m_properties.codePage;
    bool fromCpg = false;
    if (declared == 0) {
        const QString cpg = findCompanion(m_path, QStringLiteral(".CPG"));
        QFile file;
        QString reason;
        if (!cpg.isEmpty() && openRegularFile(file, cpg, reason)) {
            declared = codePageOfCpgText(file.read(64));
            fromCpg = declared != 0;
        }
    }
    m_text = chooseTextCodePage(
        declared, setting, [&] { return sampleTableText(*this, rawNames, declared); }, m_path);
    if (fromCpg && m_text.origin == CodePageOrigin::Header)
        m_text.origin = CodePageOrigin::Companion;
    m_codec = &Codec::require(m_text.codePage, m_path);
    // A field without a name is named after its place, as other readers name it.
    for (int i = 0; i < m_defs.size(); ++i) {
        m_defs[i].name = m_codec->decode(rawNames[i]);
        if (m_defs[i].name.isEmpty()) m_defs[i].name = QStringLiteral("FIELD%1").arg(i + 1);
    }
    makeFieldNamesUnique(m_defs, isDBase7(m_version) ? 31 : 10);
    noteUndecodableNames(rawNames, *m_codec);
}

int DBaseTable::descriptorLength(const unsigned char* d, int offset) const {
    const bool v7 = isDBase7(m_version);
    const char type = char(d[v7 ? 32 : 11]);
    const int length = d[v7 ? 33 : 16];
    const int decimals = d[v7 ? 34 : 17];
    // FoxPro and Clipper keep long character fields' high length byte in the decimals byte.
    // Spreadsheet programs put other things there: a length that would leave the record is
    // read as the length byte alone, as other readers do.
    if (type == 'C' && decimals > 0 && !v7 && offset + length + decimals * 256 <= m_recordLength)
        return length + decimals * 256;
    return length;
}

void DBaseTable::addField(const unsigned char* d, int nameLength, int typeAt, int decimalsAt,
                          int& offset, int& nextBit) {
    int nameEnd = 0;
    while (nameEnd < nameLength && d[nameEnd] != 0) ++nameEnd;
    // Blanks around the name are ASCII bytes: bytes above 0x7F are letters in one code page or
    // another (0x85 is "Е" and 0xA0 "а" in CP866), whatever ISO 8859-1 makes of them here.
    auto blank = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
    int nameStart = 0;
    while (nameStart < nameEnd && blank(d[nameStart])) ++nameStart;
    while (nameEnd > nameStart && blank(d[nameEnd - 1])) --nameEnd;
    const QString name =
        m_codec->decode(reinterpret_cast<const char*>(d) + nameStart, nameEnd - nameStart);
    const char type = char(d[typeAt]);
    const int length = descriptorLength(d, offset);
    const int decimals = d[decimalsAt];
    const bool v7 = isDBase7(m_version);
    const bool vfp = isVisualFoxPro(m_version);
    const unsigned char flags = v7 ? 0 : d[18];
    // A character field of no bytes is empty in every record; any other type needs its bytes.
    if (length == 0 && type != 'C')
        failTable(m_path, QStringLiteral("поле «%1» имеет длину 0").arg(name));
    if (offset + length > m_recordLength)
        failTable(m_path, QStringLiteral("поле «%1» выходит за пределы записи длиной %2")
                              .arg(name)
                              .arg(m_recordLength));
    auto requireLength = [&](int wanted) {
        if (length != wanted)
            failTable(m_path, QStringLiteral("поле «%1» типа %2 имеет длину %3 вместо %4")
                                  .arg(name, QChar::fromLatin1(type))
                                  .arg(length)
                                  .arg(wanted));
    };

    Column column;
    column.offset = offset;
    column.length = length;
    offset += length;

    if (type == '0' || (vfp && (flags & 0x01))) {  // VFP system field (_NullFlags)
        if (type == '0') {
            m_nullFlagsOffset = column.offset;
            m_nullFlagsLength = length;
        }
        return;
    }

    TFieldType fieldType = ftBytes;
    int size = length;
    if (type == 'N' || type == 'F') {
        // More digits than a double keeps: ftBCD (size: the decimals), each value exact.
        if (length - (decimals > 0 ? 1 : 0) > kDoubleDigits) {
            column.decode = decimals == 0 ? Decode::NumberInteger : Decode::NumberFloat;
            fieldType = ftBCD;
            size = decimals;
        } else if (type == 'N' && decimals == 0 && length <= 9) {
            column.decode = Decode::NumberInteger;
            fieldType = ftInteger;
            size = 0;
        } else {
            column.decode = Decode::NumberFloat;
            fieldType = ftFloat;
            size = 0;
        }
    } else if (const DescriptorType* t = descriptorType(type, v7, vfp, flags, length)) {
        if (t->length > 0 && (t->atLeast ? length < t->length : length != t->length))
            requireLength(t->length);
        column.decode = t->decode;
        fieldType = t->fieldType;
        if (!t->sized) size = 0;
    } else {
        column.decode = Decode::Raw;
    }
    if (column.decode == Decode::MemoText || column.decode == Decode::MemoBinary) m_hasMemo = true;
    if (vfp || m_nullFlagsField) {
        // _NullFlags bits go to the fields in order: a varying-length bit, then a null bit.
        // Harbour keeps Q fields and their bits in tables of the other versions too, where V
        // is a field of its own kind.
        if (type == 'Q' || (vfp && type == 'V')) column.varBit = nextBit++;
        if (flags & 0x02) column.nullBit = nextBit++;
    }
    m_columns.push_back(column);
    FieldDef def{int(m_defs.size()) + 1, name, fieldType, size, false};
    if (type == 'N' || type == 'F') {
        def.numericWidth = length;
        def.numericDecimals = decimals;
        def.numericFloating = type == 'F';
    }
    m_defs.append(def);
}

}  // namespace dbase

}  // namespace engine
