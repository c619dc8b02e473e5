#include <QString>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/Codepage.h"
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
    }

    void append(int column, ByteBuffer& out) override {
        TableScan& s = m_scan;
        if (s.atEnd() || column < 0 || column >= int(s.m_values.size())) return;
        RawValue r =
            s.m_sorted ? s.m_sorted->raw(column) : s.m_cursor->raw(s.m_tableColumn[size_t(column)]);
        const TFieldType type = s.m_defs[column].type;
        // ASCII forms go straight into the file's bytes when the encoding keeps ASCII as it is.
        char local[kMaxFormChars];
        char* const buf = m_asciiAsIs ? out.room(kMaxFormChars) : local;
        char* end = buf;
        if (r.kind == RawValue::Kind::Number) {
            end = decimalChars(r, buf);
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

private:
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
    static char* decimalChars(const RawValue& r, char* out) {
        if (r.size + 2 > kMaxFormChars) return nullptr;
        int significant = 0, exponent = 0;
        bool whole = false;
        const int n = decimalText(r.text, r.size, out, significant, exponent, whole);
        if (n < 0 || (r.integer && !whole) || (doubleKeeps(significant, exponent) && exponent < -5))
            return nullptr;
        char* const end = out + n;
        char* point = std::find(out, end, '.');
        if (point != end) *point = ',';
        return end;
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
    }

    void appendText(const char* text, int size, ByteBuffer& out) {
        const auto* in = reinterpret_cast<const unsigned char*>(text);
        // Room for four bytes past the last character's: each is copied as four.
        char* o = out.room(qsizetype(size) * m_longest + 4);
        if (m_oneEach) {
            for (int i = 0; i < size; ++i) o[i] = m_bytes[in[i]][0];
            o += size;
        } else {
            for (int i = 0; i < size; ++i) {
                const unsigned char n = m_length[in[i]];
                std::memcpy(o, m_bytes[in[i]], 4);
                o += n;
            }
        }
        out.setEnd(o);
    }

    TableScan& m_scan;
    const OutputEncoding& m_encoding;
    const Codec* m_codec = nullptr;
    bool m_asciiAsIs = false;
    int m_longest = 0;  // 0: no byte table
    bool m_oneEach = false;
    unsigned char m_length[256] = {};
    char m_bytes[256][4] = {};
};

std::unique_ptr<TextForms> TableScan::textForms(const OutputEncoding& encoding) {
    m_lazy = true;
    return std::make_unique<Texts>(*this, encoding);
}
}  // namespace engine
