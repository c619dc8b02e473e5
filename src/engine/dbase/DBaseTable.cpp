#include "engine/dbase/DBaseTable.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "engine/ByteOrder.h"
#include "engine/Error.h"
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

}  // namespace

void failTable(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Таблица dBase «%1»: %2").arg(QDir::toNativeSeparators(path), what));
}

DBaseTable::DBaseTable(const QString& path, const CodePageSetting& setting) : m_path(path) {
    load();
    chooseCodePage(setting);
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
    qint64 terminator = -1;
    for (qint64 pos = descriptorStart; pos < header.size() && terminator < 0; pos += descriptorSize)
        if (hd[pos] == 0x0D) terminator = pos;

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

    std::vector<qint64> at;
    if (terminator >= 0 && terminator < m_headerLength) {
        const int length = collect(terminator, at);
        if (length != declaredLength) {
            // The file's size says which of the two lengths its records have.
            if (!fits(m_headerLength, length) || fits(m_headerLength, declaredLength))
                failTable(m_path, QStringLiteral("поля занимают %1 байт записи, а в заголовке "
                                                 "длина записи %2")
                                      .arg(length)
                                      .arg(declaredLength));
            addNote(QStringLiteral("в заголовке длина записи %1, поля занимают %2 байт: записи "
                                   "прочитаны по описаниям полей и размеру файла")
                        .arg(declaredLength)
                        .arg(length));
            m_recordLength = length;
        }
    } else {
        // No terminator before the header's end: either the descriptors fill the header
        // without one, or the header length points inside them.
        std::vector<qint64> before;
        const int beforeLength = collect(m_headerLength, before);
        bool decided = false;
        if (beforeLength == declaredLength && fits(m_headerLength, declaredLength)) {
            at = before;
            decided = true;
            addNote(
                QStringLiteral("нет признака конца описаний полей: поля прочитаны по длине "
                               "заголовка"));
        } else if (terminator >= 0) {
            std::vector<qint64> all;
            const int length = collect(terminator, all);
            QList<qint64> starts{terminator + 1};
            if (isVisualFoxPro(m_version)) starts.append(terminator + 1 + 263);
            for (const qint64 startAt : starts) {
                if (decided || length != declaredLength || !fits(startAt, declaredLength)) continue;
                addNote(QStringLiteral("длина заголовка %1 указывает внутрь описаний полей: "
                                       "записи прочитаны с байта %2")
                            .arg(m_headerLength)
                            .arg(startAt));
                m_headerLength = startAt;
                at = all;
                decided = true;
            }
        }
        if (!decided)
            failTable(m_path,
                      terminator >= 0
                          ? QStringLiteral("длина заголовка %1 указывает внутрь описаний полей, "
                                           "которые кончаются на байте %2")
                                .arg(m_headerLength)
                                .arg(terminator + 1)
                          : QStringLiteral("нет признака конца описаний полей, а поля и размер "
                                           "файла не сходятся с заголовком"));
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
                const char flag = chunk[i * m_recordLength];
                more = flag == ' ' || flag == '*';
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
    switch (type) {
        case 'C':
            column.decode = Decode::Char;
            fieldType = ftString;
            break;
        case 'V':
            column.decode = Decode::VarChar;
            fieldType = ftString;
            break;
        case 'Q':
            column.decode = Decode::VarBinary;
            fieldType = ftVarBytes;
            break;
        case 'N':
        case 'F':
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
            break;
        case 'D':
            // Some writers declare 10; the date is in the first 8 bytes.
            if (length < 8) requireLength(8);
            column.decode = Decode::Date;
            fieldType = ftDate;
            size = 0;
            break;
        case 'L':
            column.decode = Decode::Logical;
            fieldType = ftBoolean;
            size = 0;
            break;
        case 'M':
            column.decode = (vfp && (flags & 0x04)) ? Decode::MemoBinary : Decode::MemoText;
            fieldType = column.decode == Decode::MemoText ? ftMemo : ftBlob;
            size = 0;
            break;
        case 'G':
            column.decode = Decode::MemoBinary;
            fieldType = ftDBaseOle;
            size = 0;
            break;
        case 'W':  // VFP blob
            column.decode = Decode::MemoBinary;
            fieldType = ftBlob;
            size = 0;
            break;
        case 'P':
            column.decode = Decode::MemoBinary;
            fieldType = ftGraphic;
            size = 0;
            break;
        case 'B':
            if (vfp) {
                requireLength(8);
                column.decode = Decode::DoubleLE;
                fieldType = ftFloat;
            } else {
                column.decode = Decode::MemoBinary;
                fieldType = ftBlob;
            }
            size = 0;
            break;
        case 'I':
        case '+':
            requireLength(4);
            column.decode = v7 ? Decode::LongSortable : Decode::LongLE;
            fieldType = type == '+' ? ftAutoInc : ftInteger;
            size = 0;
            break;
        case 'Y':
            requireLength(8);
            column.decode = Decode::CurrencyLE;
            fieldType = ftCurrency;
            size = 0;
            break;
        case 'T':
            requireLength(8);
            column.decode = Decode::DateTimeJulian;
            fieldType = ftDateTime;
            size = 0;
            break;
        case '@':
            requireLength(8);
            column.decode = v7 ? Decode::TimestampDBase7 : Decode::DateTimeJulian;
            fieldType = ftDateTime;
            size = 0;
            break;
        case '=':  // Harbour's modification time, a timestamp held as '@' holds it
            if (v7 || length != 8) {
                column.decode = Decode::Raw;
                fieldType = ftBytes;
                break;
            }
            column.decode = Decode::DateTimeJulian;
            fieldType = ftDateTime;
            size = 0;
            break;
        case 'O':
            requireLength(8);
            column.decode = v7 ? Decode::DoubleSortable : Decode::DoubleLE;
            fieldType = ftFloat;
            size = 0;
            break;
        default:
            column.decode = Decode::Raw;
            fieldType = ftBytes;
            break;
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
