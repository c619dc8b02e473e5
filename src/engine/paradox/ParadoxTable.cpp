/*
 * Opens a Paradox table by checking its header against the file's real size, turning the field
 * descriptions into both a byte layout and engine field definitions, and then settling the text
 * encoding. The constructor's order matters: the header supplies the raw names, layout and
 * declared code page, the directory scan supplies the blob path and index counts, and the code
 * page choice comes last because it samples the table through this same object. Structural damage
 * in the header throws, so no table object comes into being, while lesser oddities become notes.
 * Records themselves are read by cursors, which refer back to the table and must not outlive it.
 */
#include "engine/paradox/ParadoxTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/ReadableFile.h"
#include "engine/paradox/ParadoxCursor.h"
#include "engine/paradox/ParadoxFormat.h"

namespace engine {

std::unique_ptr<TableFile> openParadoxTable(const QString& path, const CodePageSetting& setting) {
    return std::make_unique<paradox::ParadoxTable>(path, setting);
}

namespace paradox {

namespace {

// Being noreturn, it lets callers go on using a value right after the check. Both texts go into
// one arg call, so a percent sign in the path is not taken for a place marker.
[[noreturn]] void damaged(const QString& path, const QString& what) {
    throw Error(QStringLiteral("Таблица Paradox '%1' повреждена: %2").arg(path, what));
}

// The limits apply to the size byte of the field description, which is the width in the record for
// every type but BCD.
struct TypeInfo {
    TFieldType type;
    int minSize;
    int maxSize;
};

// The engine type of each Paradox field type and the sizes the format allows.
bool typeInfo(unsigned char code, TypeInfo& info) {
    switch (code) {
        case pxAlpha:
            info = {ftString, 1, 255};
            return true;
        case pxDate:
            info = {ftDate, 4, 4};
            return true;
        case pxShort:
            info = {ftSmallint, 2, 2};
            return true;
        case pxLong:
            info = {ftInteger, 4, 4};
            return true;
        case pxCurrency:
            info = {ftCurrency, 8, 8};
            return true;
        case pxNumber:
            info = {ftFloat, 8, 8};
            return true;
        case pxLogical:
            info = {ftBoolean, 1, 1};
            return true;
        case pxMemo:
            // A blob field holds at least its 10-byte trailer; at exactly that size no data is
            // kept in the record itself.
            info = {ftMemo, blobTrailer, 255};
            return true;
        case pxBlob:
            info = {ftBlob, blobTrailer, 255};
            return true;
        case pxFmtMemo:
            info = {ftFmtMemo, blobTrailer, 255};
            return true;
        case pxOle:
            info = {ftParadoxOle, blobTrailer, 255};
            return true;
        case pxGraphic:
            info = {ftGraphic, blobTrailer, 255};
            return true;
        case pxTime:
            info = {ftTime, 4, 4};
            return true;
        case pxTimestamp:
            info = {ftDateTime, 8, 8};
            return true;
        case pxAutoInc:
            info = {ftAutoInc, 4, 4};
            return true;
        case pxBcd:
            info = {ftBCD, 0, bcdDigits};
            return true;  // the size byte is the scale
        case pxBytes:
            info = {ftBytes, 1, 255};
            return true;
        default:
            return false;
    }
}

// Maps the header's version byte, already limited to 3..15 by readHeader, to a table level: 4
// gives 3, 9 gives 4, 11 gives 5, and 12 upwards gives 7.
int tableLevelOf(int version) {
    if (version <= 4) return 3;
    if (version <= 9) return 4;
    if (version <= 11) return 5;
    return 7;
}

// Validity checks and referential constraints of a .VAL file. Its header holds the count of
// field checks (byte 2) and the offset of the referential-integrity section (long at 0x0D),
// which starts with the number of constraints. Anything out of bounds counts as none.
void countValidations(const QString& path, TableProperties& props) {
    // Something other than a regular file under this name is an error, but a file that merely
    // fails to open leaves both counts as they were.
    if (!isRegularFile(path))
        throw Error(QStringLiteral("Файл проверок '%1': это не обычный файл").arg(path));
    QFile f;
    QString reason;
    if (!openRegularFile(f, path, reason)) return;
    const qint64 size = f.size();
    const QByteArray head = f.read(0x35);
    // The last value taken from the head is the four-byte offset at 0x0D, so 0x11 bytes are the
    // least that can be decoded.
    if (head.size() < 0x11) return;
    props.validityChecks = std::uint8_t(head[2]);
    const std::uint32_t footer = le32(head.constData() + 0x09);
    const std::uint32_t ri = le32(head.constData() + 0x0D);
    // The section has to start after the 0x35-byte head, have room for its two-byte count, and lie
    // before the footer; a footer of 0 sets no limit. With an offset of 0x35 (53), the file needs
    // at least 55 bytes.
    if (ri >= 0x35 && ri + 2 <= size && (footer == 0 || ri < footer)) {
        f.seek(ri);
        const QByteArray count = f.read(2);
        if (count.size() == 2) props.references = le16(count.constData());
    }
}

}  // namespace

ParadoxTable::ParadoxTable(const QString& path, const CodePageSetting& setting) : m_path(path) {
    QFile file;
    if (!pathExists(path)) throw Error(QStringLiteral("Файл таблицы '%1' не найден").arg(path));
    QString reason;
    if (!openRegularFile(file, path, reason))
        throw Error(QStringLiteral("Не удалось открыть таблицу '%1': %2").arg(path, reason));
    const qint64 fileSize = file.size();
    // These 0x58 bytes are the shortest header accepted and already contain the header's own size,
    // which is checked against the file before the whole header is read.
    const QByteArray start = file.read(fieldInfoOld);
    if (start.size() < fieldInfoOld)
        throw Error(QStringLiteral("Файл '%1' не является таблицей Paradox: он слишком короткий")
                        .arg(path));
    const int headerSize = le16(start.constData() + hdrHeaderSize);
    if (headerSize < fieldInfoOld || headerSize > fileSize)
        damaged(path, QStringLiteral("неверный размер заголовка (%1)").arg(headerSize));
    file.seek(0);
    const QByteArray header = file.read(headerSize);
    if (header.size() != headerSize) damaged(path, QStringLiteral("заголовок не читается"));
    readHeader(header, fileSize);
    findCompanions();
    chooseCodePage(setting);
}

// Readies the table for decoded text. It needs m_rawNames, m_defs and m_props.codePage from
// readHeader, and leaves m_codec at the codec used from here on.
void ParadoxTable::chooseCodePage(const CodePageSetting& setting) {
    // The sample is read with the bytes kept as they are; the text is decoded from then on
    // in the code page chosen.
    m_codec = &rawTextCodec();
    m_text = chooseTextCodePage(
        m_props.codePage, setting,
        [this] { return sampleTableText(*this, m_rawNames, m_props.codePage); }, m_path);
    m_codec = &Codec::require(m_text.codePage, m_path);
    // Names are decoded only now because readHeader ran before any code page was chosen. They are
    // made unique after decoding, since it is the decoded text that must differ.
    for (int i = 0; i < m_defs.size(); ++i) m_defs[i].name = m_codec->decode(m_rawNames[i]);
    makeFieldNamesUnique(m_defs, 25);
    noteUndecodableNames(m_rawNames, *m_codec);
}

// Fills the sizes, m_layout, m_defs, m_rawNames and m_props from the header bytes. Each offset is
// checked against the header size before the bytes behind it are read, so new reads must keep to
// the order of the checks.
void ParadoxTable::readHeader(const QByteArray& header, qint64 fileSize) {
    const char* h = header.constData();
    const int fileType = std::uint8_t(h[hdrFileType]);
    if (fileType != 0 && fileType != 2)
        throw Error(QStringLiteral("Файл '%1' не является таблицей Paradox (тип файла %2)")
                        .arg(m_path)
                        .arg(fileType));
    const int version = std::uint8_t(h[hdrFileVersion]);
    if (version < 3 || version > 15)
        throw Error(QStringLiteral("Файл '%1' не является таблицей Paradox (версия %2)")
                        .arg(m_path)
                        .arg(version));
    m_headerSize = header.size();
    // Older versions start their field descriptions at 0x58, so the second encryption value and
    // the code page at 0x5C and 0x6A exist only in the newer layout; reading them from an old
    // header would pick up field data.
    const bool newLayout = version >= 5;
    if (newLayout && m_headerSize < fieldInfoNew)
        damaged(m_path, QStringLiteral("заголовок слишком короткий"));

    // Encrypted tables are refused: without the password their blocks are unreadable.
    const std::uint32_t enc1 = le32(h + hdrEncryption1);
    const std::uint32_t enc2 = newLayout ? le32(h + hdrEncryption2) : 0;
    // In the newer layout the first value may hold just the marker, which alone does not mean
    // encryption; the second value decides. In the older layout any nonzero first value does.
    const bool encrypted =
        newLayout ? (enc2 != 0 || (enc1 != 0 && enc1 != encryptionMarker)) : enc1 != 0;
    if (encrypted)
        throw Error(
            QStringLiteral("Таблица Paradox '%1' защищена паролем; без пароля её прочитать нельзя")
                .arg(m_path));

    m_recordSize = le16(h + hdrRecordSize);
    if (m_recordSize == 0) damaged(m_path, QStringLiteral("размер записи равен нулю"));
    const int maxTableSize = std::uint8_t(h[hdrMaxTableSize]);
    if (maxTableSize < 1 || maxTableSize > 32)
        damaged(m_path, QStringLiteral("неверный размер блока (%1 КБ)").arg(maxTableSize));
    m_blockSize = maxTableSize * 1024;
    // Each block gives 6 bytes to its own header, so a 1 KB block can hold a record of at most
    // 1018 bytes.
    if (m_recordSize > m_blockSize - blockHeaderSize)
        damaged(m_path, QStringLiteral("запись (%1 байт) не помещается в блок").arg(m_recordSize));
    const qint32 numRecords = qint32(le32(h + hdrNumRecords));
    if (numRecords < 0) damaged(m_path, QStringLiteral("отрицательное число записей"));
    m_numRecords = numRecords;
    m_firstBlock = le16(h + hdrFirstBlock);
    // A last block cut short still counts when it holds its block header.
    m_blocksInFile = int(std::min<qint64>(
        65535, (fileSize - m_headerSize + m_blockSize - blockHeaderSize) / m_blockSize));

    const int numFields = qint16(le16(h + hdrNumFields));
    if (numFields < 1 || numFields > 255)
        damaged(m_path, QStringLiteral("неверное число полей (%1)").arg(numFields));
    const int infoAt = newLayout ? fieldInfoNew : fieldInfoOld;
    // The space reserved for the table name depends on the version and has to be skipped exactly,
    // or the field names would be read from the wrong place.
    const int nameTableLen = version >= 12 ? 261 : 79;
    // field info, table-name pointer, field-name pointers, table name
    qint64 pos = infoAt + qint64(numFields) * 2;
    // This covers every two-byte code and size pair, so the loop below needs no bounds check of
    // its own.
    if (pos > m_headerSize) damaged(m_path, QStringLiteral("описания полей выходят за заголовок"));
    int offset = 0;
    for (int i = 0; i < numFields; ++i) {
        const auto code = std::uint8_t(h[infoAt + 2 * i]);
        const int sizeByte = std::uint8_t(h[infoAt + 2 * i + 1]);
        TypeInfo info;
        if (!typeInfo(code, info))
            damaged(m_path, QStringLiteral("поле %1 неизвестного типа 0x%2")
                                .arg(i + 1)
                                .arg(code, 2, 16, QLatin1Char('0')));
        if (sizeByte < info.minSize || sizeByte > info.maxSize)
            damaged(m_path,
                    QStringLiteral("поле %1 недопустимого размера %2").arg(i + 1).arg(sizeByte));
        // A BCD field's size byte is its number of decimals: a size of 4 still takes 17 bytes in
        // the record, while the definition below reports 4.
        const int bytes = code == pxBcd ? bcdSize : sizeByte;
        m_layout.append({code, bytes, offset});
        offset += bytes;
        FieldDef def;
        def.number = i + 1;
        def.type = info.type;
        switch (code) {
            case pxAlpha:
            case pxBytes:
            case pxBcd:
                def.size = sizeByte;
                break;
            case pxMemo:
            case pxBlob:
            case pxFmtMemo:
            case pxOle:
            case pxGraphic:
                // The reported size is the part of the blob kept in the record: a size byte of 20
                // leaves 10, and 10 leaves 0.
                def.size = sizeByte - blobTrailer;
                break;
            default:
                def.size = 0;
        }
        m_defs.append(def);
    }
    // Equality guarantees that every field in m_layout ends within the record, and catches a
    // misread description before any data is decoded with it.
    if (offset != m_recordSize)
        damaged(m_path, QStringLiteral("сумма размеров полей (%1) не равна размеру записи (%2)")
                            .arg(offset)
                            .arg(m_recordSize));
    // Skips the table-name pointer, one pointer per field and the table name. For version 12 with
    // 3 fields: 120 + 6 = 126, then 4 + 12 + 261 more gives 403.
    pos += 4 + qint64(numFields) * 4 + nameTableLen;
    if (pos > m_headerSize) damaged(m_path, QStringLiteral("имена полей выходят за заголовок"));
    m_rawNames.clear();
    for (int i = 0; i < numFields; ++i) {
        const char* s = h + pos;
        // The search is limited to what remains of the header. The terminator found lies inside
        // it, so pos can reach the header's end but not pass it; a further name would then be
        // reported as unterminated.
        const void* end = std::memchr(s, 0, size_t(m_headerSize - pos));
        if (!end) damaged(m_path, QStringLiteral("имя поля %1 не завершено").arg(i + 1));
        const auto len = static_cast<const char*>(end) - s;
        m_rawNames.append(QByteArray(s, len));
        pos += len + 1;
    }
    // After the names: field numbers, then the sort order's name.
    QByteArray sortOrderName;
    pos += qint64(numFields) * 2;
    // The sort order is optional: a header that ends early or a name without its terminator leaves
    // it empty instead of refusing the table.
    if (pos < m_headerSize) {
        const char* s = h + pos;
        if (const void* end = std::memchr(s, 0, size_t(m_headerSize - pos)))
            sortOrderName = QByteArray(s, static_cast<const char*>(end) - s);
    }

    // A code page stated in the header wins over the sort order, which is consulted for older
    // layouts or a stated 0: "ancyrr" then gives 1251. An unknown name leaves 0 for chooseCodePage
    // to deal with.
    int codePage = newLayout ? le16(h + hdrCodePage) : 0;
    if (codePage == 0) codePage = codePageOfSortOrder(sortOrderName);

    m_props.fields = numFields;
    m_props.recordSize = m_recordSize;
    m_props.codePage = codePage;
    m_props.tableLevel = tableLevelOf(version);
    const int keyFields = static_cast<unsigned char>(h[hdrPrimaryKeyFields]);
    // An impossible key count does not prevent reading the records, so the key is dropped and a
    // note added instead of an error.
    m_props.keyFields = keyFields <= numFields ? keyFields : 0;
    if (keyFields > numFields)
        addNote(QStringLiteral("в заголовке ключевых полей %1, а полей всего %2: ключ не учтён")
                    .arg(keyFields)
                    .arg(numFields));
}

// Scans the table's directory for files sharing its base name, ignoring case, and sets the blob
// path, index count and validation counts from their extensions.
void ParadoxTable::findCompanions() {
    const QFileInfo info(m_path);
    const QString base = info.completeBaseName();
    const QDir dir = info.absoluteDir();
    // This default keeps m_blobPath filled even when no blob file is found; a match in the loop
    // replaces it with the name's actual letter case.
    m_blobPath = dir.filePath(base + QStringLiteral(".MB"));
    static const QRegularExpression secondary(QStringLiteral("^(X|XG)([0-9A-F]{1,2})$"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList xs, ys;
    QString valPath;
    const QStringList files = filesIn(dir.path());
    for (const QString& name : files) {
        // Splitting at the last dot agrees with completeBaseName, so for a table "a.b.db" both
        // sides compare "a.b".
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot < 0 || name.left(dot).compare(base, Qt::CaseInsensitive) != 0) continue;
        const QString ext = name.mid(dot + 1).toUpper();
        if (ext == QLatin1String("MB")) {
            m_blobPath = dir.filePath(name);
            m_hasBlobFile = true;
        } else if (ext == QLatin1String("PX")) {
            ++m_props.indexes;
        } else if (ext == QLatin1String("VAL")) {
            valPath = dir.filePath(name);
        } else if (secondary.match(ext).hasMatch()) {
            xs.append(ext);
        } else if (ext.startsWith(u'Y')) {
            ys.append(ext);
        }
    }
    // A secondary index is a pair: .Xnn with .Ynn, .XGn with .YGn.
    for (const QString& x : xs)
        if (ys.contains(u'Y' + x.mid(1))) ++m_props.indexes;
    if (!valPath.isEmpty()) countValidations(valPath, m_props);
}

std::unique_ptr<TableCursor> ParadoxTable::openCursor() const {
    return std::make_unique<ParadoxCursor>(*this);
}

// Each arg call replaces every occurrence of the lowest marker left, so two values fill all three
// places.
QString ParadoxTable::moreRecordsNote(qint64 header, qint64 inFile) {
    return QStringLiteral("в заголовке %1 записей, в файле %2: прочитаны все %2")
        .arg(header)
        .arg(inFile);
}

QStringList ParadoxTable::notes() const {
    QStringList all = TableFile::notes();
    // A chain that cannot be followed is the walk's error, not a note.
    try {
        // The count walks the block chain afresh on each call, reading block headers only; the
        // empty function means no stop condition. With 100 records in the header and 103 in the
        // chain, the note is added; equal counts add nothing.
        const qint64 inFile = openCursor()->countToEnd({});
        if (inFile > m_numRecords) all.append(moreRecordsNote(m_numRecords, inFile));
    } catch (const Error&) {
    }
    return all;
}

}  // namespace paradox
}  // namespace engine
