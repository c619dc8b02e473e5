// The dBase writer: dBase IV tables (version 0x03, or 0x8B with a dBase IV .DBT when a field
// goes to the memo file; binary values use dBase 5's B and G memo types), text in the given
// code page, declared by the language driver byte.
// The mapping of each TFieldType is documented in DBaseFormat.h.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "core/ByteOrder.h"
#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/CodepageDetector.h"
#include "engine/TableFile.h"
#include "engine/dbase/DBaseFormat.h"

namespace engine {

namespace {

using namespace engine::dbase;

enum class Encode {
    Text,
    Integer,
    Float,
    Fixed,
    Floating,
    Logical,
    Date,
    Time,
    DateTime,
    Hex,
    Memo
};

struct OutColumn {
    char type = 'C';
    int length = 1;
    int decimals = 0;
    Encode encode = Encode::Text;
    bool binaryMemo = false;  // blob kinds: raw bytes; memo kinds: encoded text
    bool hexMemo = false;     // bytes too long for a C field: their hexadecimal in the memo
};

constexpr int kMaxCharLength = 254;
constexpr int kMaxNumberWidth = 20;
constexpr int kMemoBlock = 512;
constexpr qsizetype kFlushBytes = 256 * 1024;

QString nativeName(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool isNumber(TFieldType type) {
    switch (type) {
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            return true;
        default:
            return false;
    }
}

// The fixed-point form of a number at its 15 significant digits: characters before the point
// (sign included) and digits after it.
struct FixedShape {
    int whole = 1;
    int decimals = 0;
};

FixedShape fixedShapeOf(double v) {
    if (v == 0 || !std::isfinite(v)) return {};
    char digits[20];
    int exponent = 0;
    const int significant = significantDigits(v, digits, exponent);
    FixedShape shape;
    shape.whole = (exponent >= 0 ? exponent + 1 : 1) + (v < 0 ? 1 : 0);
    shape.decimals = std::max(0, significant - 1 - exponent);
    return shape;
}

// The declared decimals of an F field stay within its width, leaving room for "0.".
constexpr int kMaxFloatDecimals = kMaxNumberWidth - 2;

OutColumn columnFor(const FieldDef& def, const QString& path, const NumberShape* shape) {
    OutColumn c;
    const int width = def.numericWidth, decimals = def.numericDecimals;
    if (def.type == ftFloat && width == 0 && shape && shape->measured) {
        // A float without a declared width: N(20, d) with the decimals its values need, when
        // every value is held so; else F(20, d), each value in those decimals where it fits and
        // in exponent form where it does not.
        const int need = shape->wholeChars + (shape->decimals > 0 ? shape->decimals + 1 : 0);
        if (need <= kMaxNumberWidth) return {'N', kMaxNumberWidth, shape->decimals, Encode::Fixed};
        return {'F', kMaxNumberWidth, std::min(shape->decimals, kMaxFloatDecimals),
                Encode::Floating};
    }
    if (isNumber(def.type) && width >= 1 && width <= kMaxNumberWidth &&
        (decimals == 0 || (decimals >= 1 && decimals <= width - 2))) {
        // A dBase source's N(w,d) is kept as it is; its F(w,d) too, each value in the declared
        // decimals where they hold its digits, else in exponent form as the source has it
        // ("1.3945052E+02" in F(13,3)).
        if (def.numericFloating) return {'F', width, decimals, Encode::Floating};
        const bool whole =
            decimals == 0 && def.type != ftFloat && def.type != ftCurrency && def.type != ftBCD;
        return {'N', width, decimals, whole ? Encode::Integer : Encode::Fixed};
    }
    switch (def.type) {
        case ftString:
            if (def.size > kMaxCharLength)
                c = {'M', 10, 0, Encode::Memo};  // longer than a C field holds: keep it whole
            else
                c = {'C', std::max(def.size, 1), 0, Encode::Text};
            break;
        case ftSmallint:
        case ftWord:
            c = {'N', 6, 0, Encode::Integer};
            break;
        case ftInteger:
        case ftAutoInc:
            c = {'N', 11, 0, Encode::Integer};
            break;
        case ftFloat:
            c = {'N', 20, 6, Encode::Float};
            break;
        case ftCurrency:
            c = {'N', 20, 4, Encode::Fixed};
            break;
        case ftBCD:
            c = {'N', 20, std::clamp(def.size, 0, 15), Encode::Fixed};
            break;
        case ftBoolean:
            c = {'L', 1, 0, Encode::Logical};
            break;
        case ftDate:
            c = {'D', 8, 0, Encode::Date};
            break;
        case ftTime:
            c = {'C', 12, 0, Encode::Time};
            break;
        case ftDateTime:
            c = {'C', 23, 0, Encode::DateTime};
            break;
        case ftBytes:
        case ftVarBytes:
            if (def.size > 0 && def.size * 2 <= kMaxCharLength)
                c = {'C', def.size * 2, 0, Encode::Hex};
            else
                c = {'M', 10, 0, Encode::Memo, false, true};
            break;
        case ftMemo:
        case ftFmtMemo:
            c = {'M', 10, 0, Encode::Memo};
            break;
        case ftBlob:
        case ftGraphic:
        case ftTypedBinary:
            c = {'B', 10, 0, Encode::Memo, true};
            break;
        case ftParadoxOle:
        case ftDBaseOle:
            c = {'G', 10, 0, Encode::Memo, true};
            break;
        case ftUnknown:
        case ftCursor:
        default:
            throw Error(QStringLiteral("Таблица dBase «%1»: поле «%2» типа %3 не может быть "
                                       "сохранено в таблице dBase")
                            .arg(nativeName(path), def.name, fieldTypeName(def.type)));
    }
    return c;
}

constexpr int kUtf8 = 65001;

// A table's text is written in a code page its language driver byte can name, so that every
// reader finds it again, or in UTF-8, which no driver byte names: the byte is then 0 and a .CPG
// file beside the table says "UTF-8", as other programs write and read it. Text in a code page
// no byte names is written in the Windows code page that holds its letters when a byte names
// that one (858 in 1252, 862 in 1255), Baltic text (775, 1257: no byte names either) in UTF-8,
// any other in Windows-1251.
int declarable(int codePage) {
    if (codePage == kUtf8 || languageDriverOfCodePage(codePage) != 0) return codePage;
    switch (codePage) {
        case 858:
            return 1252;
        case 862:
            return 1255;
        case 775:
        case 1257:
            return kUtf8;
        default:
            return 1251;
    }
}

// Field names: at most 10 bytes of letters, digits and '_' in the table's code page, unique.
std::vector<QByteArray> fieldNames(const FieldDefs& defs, const Codec& codec) {
    std::vector<QByteArray> names;
    std::set<QByteArray> taken;
    for (const FieldDef& def : defs) {
        // Letters the code page lacks would come out as '?'.
        QString clean;
        for (QChar ch : def.name)
            clean.append(
                ch.isLetterOrNumber() && codec.canEncode(QStringView(&ch, 1)) ? ch : QChar('_'));
        if (clean.isEmpty()) clean = QStringLiteral("FIELD");
        QByteArray name = codec.encodeFitting(clean, 10);
        for (int n = 1; taken.count(name.toUpper()); ++n) {
            const QByteArray tail = QByteArray::number(n);
            name = codec.encodeFitting(clean, 10 - tail.size()) + tail;
        }
        taken.insert(name.toUpper());
        names.push_back(name);
    }
    return names;
}

// A number in the form of textForm (15 significant digits) with a decimal point.
QByteArray plainNumber(double v) {
    char buf[kMaxFormChars];
    QByteArray s(buf, floatChars(buf, v) - buf);
    s.replace(',', '.');
    return s;
}

// The text of a number for N(width, decimals). `keepDigits`: the value keeps its 15 significant
// digits even when they need more decimals than declared; otherwise it is rounded to them.
// Empty when the number cannot be written in the width.
QByteArray numberText(double v, int width, int decimals, bool keepDigits) {
    QByteArray s = plainNumber(v);
    const bool exponent = s.contains('E');
    const qsizetype point = s.indexOf('.');
    const int fraction = point < 0 ? 0 : int(s.size() - point - 1);
    if (!exponent && fraction <= decimals) {
        if (decimals > 0) s += (point < 0 ? "." : "") + QByteArray(decimals - fraction, '0');
    } else if (!keepDigits) {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        s = r.ec == std::errc() ? QByteArray(buf, r.ptr - buf) : QByteArray();
    }
    if (keepDigits) {
        // Very large or small numbers: fewer digits rather than none at all.
        for (int precision = 14; s.size() > width && precision >= 1; --precision) {
            char buf[64];
            const auto r =
                std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
            s = QByteArray(buf, r.ptr - buf).toUpper();
        }
    }
    if (s.isEmpty() || s.size() > width) return {};
    return s;
}

// The text of a number for F(width, decimals): in the declared decimals where they hold its 15
// significant digits and the width holds them, else with the decimals it needs where the width
// holds them ("-2.50000011" in F(13,3)), else in exponent form ("1.5E+25") with as many of the
// digits as the width holds.
QByteArray floatingText(double v, int width, int decimals) {
    const FixedShape shape = fixedShapeOf(v);
    if (shape.decimals <= decimals && shape.whole + (decimals > 0 ? decimals + 1 : 0) <= width)
        return numberText(v, width, decimals, false);
    if (const QByteArray plain = plainNumber(v); !plain.contains('E') && plain.size() <= width)
        return plain;
    for (int precision = 14; precision >= 0; --precision) {
        char buf[64];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
        QByteArray s(buf, r.ptr - buf);
        qsizetype e = s.indexOf('e');
        qsizetype cut = e;
        while (cut > 0 && s[cut - 1] == '0') --cut;
        if (cut > 0 && s[cut - 1] == '.') --cut;
        s = s.left(cut) + s.mid(e).toUpper();
        if (s.size() <= width) return s;
    }
    return {};
}

class DBaseSink : public TableSink {
public:
    DBaseSink(const QString& path, const FieldDefs& defs, int codePage,
              const std::vector<NumberShape>& shapes, const ShownNames& shown);
    ~DBaseSink() override;
    void append(const QList<Value>& record) override;
    void finish() override;
    QStringList files() const override { return m_files; }

private:
    // `file` failed; it is the table (m_file), the memo file (m_memo) or `other`.
    [[noreturn]] void failIo(const QFile& file, const QString& other = {}) const;
    // The name messages give `file`, one of the table's.
    QString shown(const QString& file) const { return nativeName(m_shown.of(file, m_path)); }
    void writeHeader(quint32 count);
    void flush();
    void put(char* field, const OutColumn& c, const Value& v);
    quint32 writeMemo(const QByteArray& data);

    QString m_path;
    ShownNames m_shown;
    QString m_memoPath;
    const Codec& m_codec;
    unsigned char m_ldid;
    std::vector<OutColumn> m_columns;
    std::vector<QByteArray> m_names;
    int m_recordLength = 1;
    bool m_hasMemo = false;
    QFile m_file;
    QFile m_memo;
    QByteArray m_buffer;
    quint32 m_count = 0;
    quint32 m_nextBlock = 1;
    bool m_finished = false;
    QStringList m_files;
};

DBaseSink::DBaseSink(const QString& path, const FieldDefs& defs, int codePage,
                     const std::vector<NumberShape>& shapes, const ShownNames& shown)
    : m_path(path),
      m_shown(shown),
      m_codec(Codec::require(declarable(codePage), shown.of(path, path))),
      m_ldid(languageDriverOfCodePage(declarable(codePage))) {
    if (defs.isEmpty())
        throw Error(QStringLiteral("Таблица dBase «%1»: нет полей").arg(this->shown(path)));
    if (defs.size() > 255)
        throw Error(QStringLiteral("Таблица dBase «%1»: полей больше 255 (%2)")
                        .arg(this->shown(path))
                        .arg(defs.size()));
    for (qsizetype i = 0; i < defs.size(); ++i) {
        const NumberShape* shape = size_t(i) < shapes.size() ? &shapes[size_t(i)] : nullptr;
        m_columns.push_back(columnFor(defs[i], shown.of(path, path), shape));
        m_recordLength += m_columns.back().length;
        if (m_columns.back().encode == Encode::Memo) m_hasMemo = true;
    }
    m_names = fieldNames(defs, m_codec);

    m_file.setFileName(path);
    if (!openForWriting(m_file, path)) failIo(m_file);
    m_files << QFileInfo(path).absoluteFilePath();
    writeHeader(0);
    if (m_codec.codePage() == kUtf8) {
        const QString cpgPath = companionPath(path, QStringLiteral(".CPG"));
        QFile cpg;
        if (!openForWriting(cpg, cpgPath) || cpg.write("UTF-8") != 5 || !cpg.flush())
            failIo(cpg, cpgPath);
        m_files << QFileInfo(cpgPath).absoluteFilePath();
    }
    if (m_hasMemo) {
        m_memoPath = companionPath(path, QStringLiteral(".DBT"));
        m_memo.setFileName(m_memoPath);
        if (!openForWriting(m_memo, m_memoPath)) failIo(m_memo);
        m_files << QFileInfo(m_memoPath).absoluteFilePath();
        QByteArray head(kMemoBlock, '\0');
        const QByteArray base = QFileInfo(path).completeBaseName().toLatin1().left(8).toUpper();
        std::memcpy(head.data() + 8, base.constData(), size_t(base.size()));
        head[18] = 0x02;
        head[19] = 0x01;
        putLe16(head.data() + 20, kMemoBlock);
        if (m_memo.write(head) != head.size()) failIo(m_memo);
    }
    m_buffer.reserve(kFlushBytes + m_recordLength);
}

DBaseSink::~DBaseSink() = default;

void DBaseSink::failIo(const QFile& file, const QString& other) const {
    // The system's reason, which QFile's own text loses for a write into its buffer. A file
    // opened through its descriptor has no name of its own.
    const int err = errno;
    const QString name = &file == &m_file ? m_path : &file == &m_memo ? m_memoPath : other;
    throw Error(QStringLiteral("Не удалось записать файл «%1»: %2")
                    .arg(shown(name), err != 0 ? osErrorText(err) : fileErrorText(file)));
}

void DBaseSink::writeHeader(quint32 count) {
    const int fields = int(m_columns.size());
    const int headerLength = 32 + 32 * fields + 1;
    QByteArray h(headerLength, '\0');
    auto* u = reinterpret_cast<unsigned char*>(h.data());
    const QDate today = QDate::currentDate();
    u[0] = m_hasMemo ? kDBase4Memo : kDBase3;
    u[1] = static_cast<unsigned char>(today.year() - 1900);
    u[2] = static_cast<unsigned char>(today.month());
    u[3] = static_cast<unsigned char>(today.day());
    putLe32(u + 4, count);
    putLe16(u + 8, quint32(headerLength));
    putLe16(u + 10, quint32(m_recordLength));
    u[29] = m_ldid;
    int offset = 1;
    for (int i = 0; i < fields; ++i) {
        unsigned char* d = u + 32 + 32 * i;
        std::memcpy(d, m_names[size_t(i)].constData(), size_t(m_names[size_t(i)].size()));
        d[11] = static_cast<unsigned char>(m_columns[size_t(i)].type);
        putLe32(d + 12, quint32(offset));
        d[16] = static_cast<unsigned char>(m_columns[size_t(i)].length);
        d[17] = static_cast<unsigned char>(m_columns[size_t(i)].decimals);
        offset += m_columns[size_t(i)].length;
    }
    u[headerLength - 1] = 0x0D;
    if (!m_file.seek(0) || m_file.write(h) != h.size()) failIo(m_file);
}

void DBaseSink::flush() {
    if (m_buffer.isEmpty()) return;
    if (m_file.write(m_buffer) != m_buffer.size()) failIo(m_file);
    m_buffer.clear();
}

quint32 DBaseSink::writeMemo(const QByteArray& data) {
    // Head FF FF 08 00 and the length with the head; 0x1F after the value ends it for readers
    // that read past the length.
    const qint64 used = 8 + data.size() + 1;
    const qint64 blocks = (used + kMemoBlock - 1) / kMemoBlock;
    if (qint64(m_nextBlock) + blocks > 0xFFFFFFFFll)
        throw Error(QStringLiteral("Файл примечаний «%1» переполнен").arg(shown(m_memoPath)));
    QByteArray out(blocks * kMemoBlock, '\0');
    auto* u = reinterpret_cast<unsigned char*>(out.data());
    u[0] = 0xFF;
    u[1] = 0xFF;
    u[2] = 0x08;
    u[3] = 0x00;
    const quint32 length = quint32(8 + data.size());
    putLe32(u + 4, length);
    std::memcpy(out.data() + 8, data.constData(), size_t(data.size()));
    out[8 + data.size()] = 0x1F;
    if (m_memo.write(out) != out.size()) failIo(m_memo);
    const quint32 block = m_nextBlock;
    m_nextBlock += quint32(blocks);
    return block;
}

void DBaseSink::put(char* field, const OutColumn& c, const Value& v) {
    // The field is blank (null) already.
    if (v.isNull()) return;
    auto rightAligned = [&](const QByteArray& text) {
        if (text.isEmpty() || text.size() > c.length) return;
        std::memcpy(field + c.length - text.size(), text.constData(), size_t(text.size()));
    };
    auto leftAligned = [&](const QByteArray& text) {
        std::memcpy(field, text.constData(), size_t(std::min<qsizetype>(text.size(), c.length)));
    };
    const bool exact = v.kind() == Value::Kind::Decimal ||
                       (v.kind() == Value::Kind::Integer && !doubleKeeps(v.asInteger()));
    if (exact &&
        (c.encode == Encode::Float || c.encode == Encode::Fixed || c.encode == Encode::Floating)) {
        // A number no double keeps, every digit: in the declared decimals, or fewer where the
        // whole part needs their room.
        QByteArray text;
        for (int dec = c.decimals; dec >= 0; --dec) {
            text = exactDecimal(v, dec);
            if (text.size() <= c.length) break;
        }
        rightAligned(text);
        return;
    }
    switch (c.encode) {
        case Encode::Text: {
            if (v.kind() == Value::Kind::Text) {
                const QString& t = v.asText();
                if (m_codec.singleByte()) {
                    m_codec.encodeChars(t, field, c.length);
                } else {
                    leftAligned(m_codec.encodeFitting(t, c.length));
                }
            } else {
                leftAligned(m_codec.encodeFitting(textForm(v), c.length));
            }
            return;
        }
        case Encode::Integer: {
            double d = 0;
            std::int64_t n = 0;
            if (v.kind() == Value::Kind::Decimal) {
                rightAligned(exactDecimal(v, 0));
                return;
            }
            if (v.kind() == Value::Kind::Integer) {
                n = v.asInteger();
            } else if (numberOf(v, d) && std::fabs(d) < 9e18) {
                n = std::llround(d);
            } else {
                return;
            }
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, n);
            rightAligned(QByteArray(buf, r.ptr - buf));
            return;
        }
        case Encode::Float:
        case Encode::Fixed: {
            double d = 0;
            if (!numberOf(v, d)) return;
            QByteArray text = numberText(d, c.length, c.decimals, c.encode == Encode::Float);
            // A value too wide for its decimals keeps its whole part with fewer of them.
            for (int dec = c.decimals - 1; text.isEmpty() && c.encode == Encode::Fixed && dec >= 0;
                 --dec)
                text = numberText(d, c.length, dec, false);
            rightAligned(text);
            return;
        }
        case Encode::Floating: {
            double d = 0;
            if (numberOf(v, d) && std::isfinite(d))
                rightAligned(floatingText(d, c.length, c.decimals));
            return;
        }
        case Encode::Logical: {
            bool b = false;
            if (v.kind() == Value::Kind::Boolean) {
                b = v.asBoolean();
            } else if (v.kind() == Value::Kind::Integer) {
                b = v.asInteger() != 0;
            } else if (v.kind() == Value::Kind::Text) {
                const QString t = v.asText().trimmed().toUpper();
                if (t == QLatin1String("TRUE") || t == QLatin1String("T") ||
                    t == QLatin1String("Y"))
                    b = true;
                else if (t != QLatin1String("FALSE") && t != QLatin1String("F") &&
                         t != QLatin1String("N"))
                    return;
            } else {
                return;
            }
            field[0] = b ? 'T' : 'F';
            return;
        }
        case Encode::Date: {
            QDate date;
            if (v.kind() == Value::Kind::Date)
                date = v.asDate();
            else if (v.kind() == Value::Kind::DateTime)
                date = v.asDateTime().date();
            if (!date.isValid() || date.year() < 1 || date.year() > 9999) return;
            leftAligned(date.toString(QStringLiteral("yyyyMMdd")).toLatin1());
            return;
        }
        case Encode::Time: {
            if (v.kind() == Value::Kind::DateTime)
                leftAligned(textForm(Value::time(v.asDateTime().time())).toLatin1());
            else
                leftAligned(m_codec.encode(textForm(v)));
            return;
        }
        case Encode::DateTime: {
            if (v.kind() == Value::Kind::Date)
                leftAligned(
                    textForm(Value::dateTime(QDateTime(v.asDate(), QTime(0, 0)))).toLatin1());
            else
                leftAligned(m_codec.encode(textForm(v)));
            return;
        }
        case Encode::Hex: {
            const QByteArray hex = v.kind() == Value::Kind::Bytes ? v.asBytes().toHex().toUpper()
                                                                  : m_codec.encode(textForm(v));
            leftAligned(hex);
            return;
        }
        case Encode::Memo: {
            QByteArray data;
            if (c.hexMemo && v.kind() == Value::Kind::Bytes)
                data = v.asBytes().toHex().toUpper();
            else if (v.kind() == Value::Kind::Bytes)
                data = v.asBytes();
            else
                data = m_codec.encode(textForm(v));
            if (data.isEmpty()) return;
            char buf[16];
            const auto r = std::to_chars(buf, buf + sizeof buf, writeMemo(data));
            rightAligned(QByteArray(buf, r.ptr - buf));
            return;
        }
    }
}

void DBaseSink::append(const QList<Value>& record) {
    if (m_finished)
        throw Error(QStringLiteral("Таблица dBase «%1» уже закрыта").arg(shown(m_path)));
    if (m_count == 0xFFFFFFFFu)
        throw Error(QStringLiteral("Таблица dBase «%1»: слишком много записей").arg(shown(m_path)));
    const qsizetype start = m_buffer.size();
    m_buffer.resize(start + m_recordLength, ' ');
    char* rec = m_buffer.data() + start;
    int offset = 1;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (qsizetype(i) < record.size()) put(rec + offset, m_columns[i], record[qsizetype(i)]);
        offset += m_columns[i].length;
    }
    ++m_count;
    if (m_buffer.size() >= kFlushBytes) flush();
}

void DBaseSink::finish() {
    if (m_finished) return;
    flush();
    if (m_file.write("\x1A", 1) != 1) failIo(m_file);
    writeHeader(m_count);
    if (!m_file.flush()) failIo(m_file);
    m_file.close();
    if (m_hasMemo) {
        QByteArray next(4, '\0');
        putLe32(next.data(), m_nextBlock);
        if (!m_memo.seek(0) || m_memo.write(next) != 4 || !m_memo.flush()) failIo(m_memo);
        m_memo.close();
    }
    m_finished = true;
}

}  // namespace

void NumberShape::add(const Value& value) {
    measured = true;
    double d = 0;
    if (!numberOf(value, d) || !std::isfinite(d)) return;
    const FixedShape shape = fixedShapeOf(d);
    wholeChars = anyValue ? std::max(wholeChars, shape.whole) : shape.whole;
    decimals = anyValue ? std::max(decimals, shape.decimals) : shape.decimals;
    anyValue = true;
}

std::unique_ptr<TableSink> createDBaseTable(const QString& path, const FieldDefs& defs,
                                            int codePage, const std::vector<NumberShape>& shapes,
                                            const ShownNames& shown) {
    return std::make_unique<DBaseSink>(path, defs, codePage, shapes, shown);
}

}  // namespace engine
