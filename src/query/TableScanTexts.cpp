#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/Codepage.h"
#include "engine/FieldBytes.h"
#include "query/TableScan.h"
#include "sql/ColumnType.h"
#include "sql/SortedRecords.h"
#include "sql/SqliteValues.h"

namespace engine {

using sql::asSqliteGivesBack;
using sql::isFloatType;
using sql::SortedRecords;

// Text forms from the record's bytes: what textForm makes of the value asSqliteGivesBack would
// hand out, written as the encoding writes it. Numbers, dates and times are ASCII, which every
// encoding keeps as it is; text bytes go through a table from each byte of the table's code
// page to its bytes in the encoding, made once. The sorted walk keeps its records' fields as
// the cursor gave them, and they are written the same way. Anything else takes the way
// through the value.
class TableScan::Texts : public TextForms {
public:
    Texts(TableScan& scan, const OutputEncoding& encoding) : m_scan(scan), m_encoding(encoding) {
        char ascii[0x60];
        for (int c = 0x20; c < 0x80; ++c) ascii[c - 0x20] = char(c);
        ByteBuffer encoded;
        encoding.append(QString::fromLatin1(ascii, sizeof ascii), encoded);
        m_asciiAsIs = encoded.size() == qsizetype(sizeof ascii) &&
                      std::memcmp(encoded.data(), ascii, sizeof ascii) == 0;
        m_codec = Codec::find(scan.m_file->textCodePage());
        if (m_codec && m_codec->singleByte()) buildByteTable();
        planColumns();
    }

    void append(int column, ByteBuffer& out) override {
        TableScan& s = m_scan;
        if (s.atEnd() || column < 0 || column >= int(s.m_values.size())) return;
        if (const unsigned char* record = plannedRecord()) {
            const Planned& p = m_plan[size_t(column)];
            char* const o = out.room(p.room);
            if (char* end = planned(p, record + p.offset, o)) return out.setEnd(end);
        }
        appendRaw(column, out);
    }

    bool appendLine(const int* fields, int count, std::string_view separator, qint64 limit,
                    ByteBuffer& out, qsizetype* starts) override {
        const unsigned char* record = plannedRecord();
        if (!record) return TextForms::appendLine(fields, count, separator, limit, out, starts);
        static const Planned none;
        const qsizetype lineStart = out.size();
        const auto sepSize = qsizetype(separator.size());
        for (int i = 0; i < count; ++i) {
            const int column = fields[i];
            const bool inRange = column >= 0 && column < int(m_plan.size());
            const Planned& p = inRange ? m_plan[size_t(column)] : none;
            char* o = out.room(p.room + sepSize);
            if (i > 0) {
                if (sepSize == 1)
                    *o++ = separator[0];
                else
                    o = std::copy(separator.begin(), separator.end(), o);
            }
            starts[i] = o - out.data();
            if (char* end = planned(p, record + p.offset, o)) {
                out.setEnd(end);
            } else {
                out.setEnd(o);
                if (inRange) appendRaw(column, out);
            }
            // What the fields took: the line less its separators.
            if (out.size() - lineStart - i * sepSize > limit) return false;
        }
        return true;
    }

private:
    // How a column's text form is made from the record's bytes, decided before the walk: the
    // field's place in the record and the rules that read it (FieldBytes.h), then the form.
    // Other, and any bytes these rules do not read (raw() warns of those), take the way through
    // RawValue.
    struct Planned {
        FieldLayout::Kind kind = FieldLayout::Kind::Other;
        int offset = 0;
        int length = 0;
        bool whole = false;
        qsizetype room = 0;  // the most the form takes
    };

    // In the table's order, through the cursor's record bytes. Text needs the byte table, the
    // other forms are ASCII and need an encoding that keeps it; each needs the column's type to
    // be the one whose form the rules make.
    void planColumns() {
        TableScan& s = m_scan;
        if (s.m_sorted || !m_asciiAsIs) return;
        const std::unique_ptr<RecordFields> fields = s.m_cursor->fields();
        if (!fields) return;
        m_plan.resize(s.m_values.size());
        for (size_t c = 0; c < m_plan.size(); ++c) {
            const FieldLayout l = fields->layout(s.m_tableColumn[c]);
            const TFieldType type = s.m_defs[int(c)].type;
            bool takes = false;
            qsizetype room = kMaxFormChars;
            switch (l.kind) {
                case FieldLayout::Kind::Other:
                    break;
                case FieldLayout::Kind::PaddedText:
                    takes = m_longest > 0;
                    // Each byte is copied as four (appendText).
                    room = qsizetype(l.length) * m_longest + 4;
                    break;
                case FieldLayout::Kind::NumberText:
                    takes = type != ftBoolean;
                    break;
                case FieldLayout::Kind::DigitsDate:
                    takes = type == ftDate;
                    break;
                case FieldLayout::Kind::LogicalByte:
                    takes = type == ftBoolean;
                    break;
            }
            if (!takes) continue;
            m_plan[c] = {l.kind, l.offset, l.length, l.whole, room};
            m_planned = true;
        }
        if (!m_planned) m_plan.clear();
    }

    // The current record's bytes, when columns are planned; else nullptr.
    const unsigned char* plannedRecord() const {
        if (!m_planned || m_scan.atEnd()) return nullptr;
        qint64 number = 0;
        const std::string_view bytes = m_scan.m_cursor->record(&number);
        return bytes.empty() ? nullptr : reinterpret_cast<const unsigned char*>(bytes.data());
    }

    // The form of a planned field into `o` (room for p.room bytes); its end, or nullptr for a
    // field to be written by appendRaw.
    char* planned(const Planned& p, const unsigned char* field, char* o) const {
        switch (p.kind) {
            case FieldLayout::Kind::Other:
                return nullptr;
            case FieldLayout::Kind::PaddedText:
                return textChars(field, field_bytes::unpaddedLength(field, p.length), o);
            case FieldLayout::Kind::NumberText:
                return decimalChars(reinterpret_cast<const char*>(field), p.length, p.whole, o);
            case FieldLayout::Kind::DigitsDate: {
                int year = 0, month = 0, day = 0;
                switch (field_bytes::digitsDate(field, p.length, year, month, day)) {
                    case field_bytes::DigitsDate::Empty:
                        return o;
                    case field_bytes::DigitsDate::Valid:
                        return dateChars(o, year, month, day);
                    case field_bytes::DigitsDate::Tail:
                    case field_bytes::DigitsDate::NotDate:
                        return nullptr;
                }
                return nullptr;
            }
            case FieldLayout::Kind::LogicalByte:
                switch (field_bytes::logicalByte(field[0])) {
                    case field_bytes::Logical::True:
                        return put(o, "True");
                    case field_bytes::Logical::False:
                        return put(o, "False");
                    case field_bytes::Logical::Blank:
                        return o;
                    case field_bytes::Logical::NotLogical:
                        return nullptr;
                }
                return nullptr;
        }
        return nullptr;
    }

    void appendRaw(int column, ByteBuffer& out) {
        TableScan& s = m_scan;
        RawValue r =
            s.m_sorted ? s.m_sorted->raw(column) : s.m_cursor->raw(s.m_tableColumn[size_t(column)]);
        const TFieldType type = s.m_defs[column].type;
        // ASCII forms go straight into the file's bytes when the encoding keeps ASCII as it is.
        char local[kMaxFormChars];
        char* const buf = m_asciiAsIs ? out.room(kMaxFormChars) : local;
        char* end = buf;
        if (r.kind == RawValue::Kind::Number) {
            end = decimalChars(r.text, r.size, r.integer != 0, buf);
            if (end && type != ftBoolean) return finishAscii(buf, end, out);
            r = r.parsed();
            end = buf;
        }
        switch (r.kind) {
            case RawValue::Kind::Null:
            case RawValue::Kind::Number:
                return;
            case RawValue::Kind::Other:
            case RawValue::Kind::Decimal:
                return throughValue(column, out);
            case RawValue::Kind::Text:
                if (m_longest == 0) return throughValue(column, out);
                return appendText(r.text, r.size, out);
            case RawValue::Kind::Integer:
            case RawValue::Kind::Boolean:
                if (type == ftBoolean)
                    end = put(buf, r.integer != 0 ? "True" : "False");
                else if (isFloatType(type) && doubleKeeps(r.integer))
                    end = floatChars(buf, double(r.integer));
                else
                    end = integerChars(buf, r.integer);
                break;
            case RawValue::Kind::Float:
                if (std::isnan(r.real)) return;
                end = floatChars(buf, r.real);
                break;
            case RawValue::Kind::Date:
                if (type == ftDate && r.year >= 1 && r.year <= 9999)
                    end = dateChars(buf, r.year, r.month, r.day);
                else
                    end = buf + sql::isoDate(r.year, r.month, r.day, buf);
                break;
            case RawValue::Kind::Time: {
                const int ms = int(r.integer);
                if (type == ftTime)
                    end = timeChars(buf, ms);
                else
                    end = buf + sql::isoTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                                             ms % 1000, buf);
                break;
            }
        }
        finishAscii(buf, end, out);
    }

    void finishAscii(const char* buf, const char* end, ByteBuffer& out) {
        if (m_asciiAsIs)
            out.setEnd(end);
        else
            m_encoding.append(QString::fromLatin1(buf, end - buf), out);
    }

    // The text form of a Number straight from its text when that is a plain decimal
    // ([+|-]digits[.|,digits], no fraction in a field of whole numbers) of at most 15 significant
    // digits whose first stands between the fifth place after the point and the fifteenth
    // before it: its digits then are those of the double it reads as (a double keeps any 15
    // decimal digits), and the text form lays them out with no rounding, in the fixed form.
    // A number no double keeps is an integer or a decimal, whose text form is every digit in
    // the fixed form too. nullptr for any other text, or a field too long for the buffer, which
    // takes the way through the number.
    static char* decimalChars(const char* text, int size, bool wholeField, char* out) {
        if (size + 2 > kMaxFormChars) return nullptr;
        int significant = 0, exponent = 0;
        bool whole = false;
        const int n = decimalText(text, size, out, significant, exponent, whole, ',');
        if (n < 0 || (wholeField && !whole) ||
            (doubleKeeps(significant, exponent) && exponent < -5))
            return nullptr;
        return out + n;
    }

    static char* put(char* out, const char* s) {
        while (*s) *out++ = *s++;
        return out;
    }

    void throughValue(int column, ByteBuffer& out) {
        m_encoding.append(textForm(m_scan.value(column)), out);
    }

    // Each byte's bytes in the encoding; one byte each in the single-byte encodings. Not made
    // when a byte decodes to half a surrogate pair, whose encoding depends on its neighbour.
    void buildByteTable() {
        int longest = 0;
        for (int b = 0; b < 256; ++b) {
            const char16_t ch = m_codec->charOf(static_cast<unsigned char>(b));
            if (ch >= 0xD800 && ch <= 0xDFFF) return;
            ByteBuffer bytes;
            m_encoding.append(QStringView(&ch, 1), bytes);
            if (bytes.size() > 4) return;
            m_length[b] = static_cast<unsigned char>(bytes.size());
            std::memcpy(m_bytes[b], bytes.data(), size_t(bytes.size()));
            longest = std::max(longest, int(bytes.size()));
        }
        m_longest = longest;
        m_oneEach = std::all_of(m_length, m_length + 256, [](unsigned char n) { return n == 1; });
        m_asItIs = m_oneEach;
        for (int b = 0; b < 256; ++b) m_asItIs = m_asItIs && m_bytes[b][0] == char(b);
    }

    void appendText(const char* text, int size, ByteBuffer& out) {
        // Room for four bytes past the last character's: each is copied as four.
        char* const o = out.room(qsizetype(size) * m_longest + 4);
        out.setEnd(textChars(reinterpret_cast<const unsigned char*>(text), size, o));
    }

    // The bytes of `size` text bytes in the encoding into `o` (room for size * m_longest + 4).
    char* textChars(const unsigned char* in, int size, char* o) const {
        if (m_asItIs) {
            std::memcpy(o, in, size_t(size));
            return o + size;
        }
        if (m_oneEach) {
            for (int i = 0; i < size; ++i) o[i] = m_bytes[in[i]][0];
            return o + size;
        }
        for (int i = 0; i < size; ++i) {
            const unsigned char n = m_length[in[i]];
            std::memcpy(o, m_bytes[in[i]], 4);
            o += n;
        }
        return o;
    }

    TableScan& m_scan;
    std::vector<Planned> m_plan;  // by column, when any is planned
    bool m_planned = false;
    const OutputEncoding& m_encoding;
    const Codec* m_codec = nullptr;
    bool m_asciiAsIs = false;
    int m_longest = 0;  // 0: no byte table
    bool m_oneEach = false;
    bool m_asItIs = false;  // every byte is its own byte in the encoding
    unsigned char m_length[256] = {};
    char m_bytes[256][4] = {};
};

std::unique_ptr<TextForms> TableScan::textForms(const OutputEncoding& encoding) {
    m_lazy = true;
    return std::make_unique<Texts>(*this, encoding);
}
}  // namespace engine
