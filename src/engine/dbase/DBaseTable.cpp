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
    if (m_headerLength < descriptorStart + descriptorSize)
        failTable(m_path, QStringLiteral("неверная длина заголовка (%1)").arg(m_headerLength));
    if (m_headerLength > fileSize)
        failTable(m_path, QStringLiteral("файл усечён: заголовок длиной %1 байт, файл %2 байт")
                              .arg(m_headerLength)
                              .arg(fileSize));
    file.seek(0);
    const QByteArray header = file.read(m_headerLength);
    if (header.size() != m_headerLength) failTable(m_path, QStringLiteral("ошибка чтения"));
    const auto* hd = reinterpret_cast<const unsigned char*>(header.constData());

    const int declared = codePageOfLanguageDriver(ldid);
    // Until the code page is chosen, text is read with its bytes kept as they are.
    m_codec = &rawTextCodec();

    int offset = 1;  // the deletion flag
    int nextBit = 0;
    int descriptors = 0;
    const int maxFields = v7 ? kMaxFieldsDBase7 : kMaxFields + 1;  // + VFP's _NullFlags
    for (qint64 pos = descriptorStart; pos + descriptorSize <= m_headerLength;
         pos += descriptorSize) {
        const unsigned char* d = hd + pos;
        if (d[0] == 0x0D || d[0] == 0x00) break;
        if (++descriptors > maxFields)
            failTable(m_path,
                      QStringLiteral("полей больше, чем допускает формат (%1)").arg(maxFields));
        if (v7)
            addField(d, 32, 32, 33, 34, offset, nextBit);
        else
            addField(d, 11, 11, 16, 17, offset, nextBit);
    }
    if (m_defs.isEmpty()) failTable(m_path, QStringLiteral("в таблице нет полей"));
    if (m_nullFlagsOffset >= 0 && (nextBit + 7) / 8 > m_nullFlagsLength)
        failTable(m_path, QStringLiteral("поле _NullFlags короче, чем нужно"));

    // The header's count is the table's; a file too short for it fails the read when its end
    // is reached, so that a cut-off table is never taken for a whole one.
    m_recordsInFile = (fileSize - m_headerLength) / m_recordLength;
    m_recordCount = headerCount;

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
        declared, setting, [&] { return sampleTableText(*this, rawNames); }, m_path);
    if (fromCpg && m_text.origin == CodePageOrigin::Header)
        m_text.origin = CodePageOrigin::Companion;
    m_codec = &Codec::require(m_text.codePage, m_path);
    for (int i = 0; i < m_defs.size(); ++i) m_defs[i].name = m_codec->decode(rawNames[i]);
    makeFieldNamesUnique(m_defs, isDBase7(m_version) ? 31 : 10);
}

void DBaseTable::addField(const unsigned char* d, int nameLength, int typeAt, int lengthAt,
                          int decimalsAt, int& offset, int& nextBit) {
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
    int length = d[lengthAt];
    const int decimals = d[decimalsAt];
    const bool v7 = isDBase7(m_version);
    const bool vfp = isVisualFoxPro(m_version);
    const unsigned char flags = v7 ? 0 : d[18];
    // FoxPro and Clipper keep long character fields' high length byte in the decimals byte.
    // Spreadsheet programs put other things there: a length that would leave the record is
    // read as the length byte alone, as other readers do.
    if (type == 'C' && decimals > 0 && !v7 && offset + length + decimals * 256 <= m_recordLength)
        length += decimals * 256;
    if (length == 0) failTable(m_path, QStringLiteral("поле «%1» имеет длину 0").arg(name));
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
            if (decimals == 0 && length <= 9) {
                column.decode = Decode::NumberInteger;
                fieldType = ftInteger;
            } else {
                column.decode = Decode::NumberFloat;
                fieldType = ftFloat;
            }
            size = 0;
            break;
        case 'F':
            column.decode = Decode::NumberFloat;
            fieldType = ftFloat;
            size = 0;
            break;
        case 'D':
            requireLength(8);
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
    if (vfp) {
        // _NullFlags bits go to the fields in order: a varying-length bit, then a null bit.
        if (type == 'V' || type == 'Q') column.varBit = nextBit++;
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
