// A number field's text (a dBase N or F field) as RawValue::parsed reads it: the common short
// numbers read at once must be the very doubles the C library's strtod makes of them, and the
// rest read as before; the fields of a dBase record give the same numbers at once as the long
// way (raw, then parsed).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "engine/TableFile.h"

namespace {

// The value borrows the string's bytes through a pointer and a length, so a result that still
// carries text can be used only while that string lives. The two tests that call this read only
// the kind, the integer and the real from the result.
engine::RawValue parsed(const std::string& text, bool integer) {
    engine::RawValue r;
    r.kind = engine::RawValue::Kind::Number;
    r.text = text.data();
    r.size = int(text.size());
    r.integer = integer;
    return r.parsed();
}

}  // namespace

TEST(NumberField, ShortDecimalsAreTheDoublesStrtodMakes) {
    // The seed is fixed, so each run makes the same 200000 numbers and a failure can be repeated.
    std::mt19937_64 random(20261221);
    for (int n = 0; n < 200000; ++n) {
        // One to fifteen digits. Fifteen digits make a whole number below 2^53, and 10^15 is exact
        // in a double as well, so a single division already gives the correctly rounded value that
        // strtod must give.
        const int digits = 1 + int(random() % 15);
        // From none of the digits up to all of them stand after the point. With none there is no
        // point at all; with all of them the whole part is empty.
        const int decimals = int(random() % (digits + 1));
        std::string number;
        for (int i = 0; i < digits; ++i) number += char('0' + random() % 10);
        // Digits "12345" with two decimals become "123.45"; with five decimals they become
        // ".12345".
        if (decimals > 0)
            number = number.substr(0, size_t(digits - decimals)) + '.' +
                     number.substr(size_t(digits - decimals));
        // This must come before the sign is added, because it looks for the point in the first
        // character. It can bring the text to sixteen digit characters, as in "0." and fifteen
        // decimals, and the result must still be a Float: the leading zero does not count.
        if (number[0] == '.') number = '0' + number;
        if (random() % 2) number = '-' + number;
        // Up to two blanks in front and always two behind, as in a padded field. Below, strtod
        // gets the number without the padding.
        const std::string field = std::string(size_t(random() % 3), ' ') + number + "  ";
        const engine::RawValue r = parsed(field, false);
        ASSERT_EQ(r.kind, engine::RawValue::Kind::Float) << field;
        const double expected = std::strtod(number.c_str(), nullptr);
        // Compared byte by byte, since == takes -0.0 and 0.0 for equal and random texts such as
        // "-0.00" do occur.
        ASSERT_EQ(std::memcmp(&r.real, &expected, sizeof expected), 0) << field;
    }
}

TEST(NumberField, ReadsEachFormOfNumber) {
    using Kind = engine::RawValue::Kind;
    // For Decimal and Null rows the value is a mere filler, and the checks below skip it.
    struct {
        const char* text;
        bool integer;
        Kind kind;
        double value;  // Integer or Float
    } const rows[] = {
        {"   42", true, Kind::Integer, 42},
        {"  -42", true, Kind::Integer, -42},
        {"-0", true, Kind::Integer, 0},
        {"999999999999999999", true, Kind::Integer, 999999999999999999.0},
        {" 1.5", true, Kind::Integer, 2},  // a fraction in a whole-number field, rounded off
        {"+7", true, Kind::Integer, 7},
        {"12,25", false, Kind::Float, 12.25},
        {"5", false, Kind::Float, 5},
        {"5.", false, Kind::Float, 5},
        {"-0.0", false, Kind::Float, -0.0},
        {"1e3", false, Kind::Float, 1000},
        {"0.1", false, Kind::Float, 0.1},
        {"1234567890.12345", false, Kind::Float, 1234567890.12345},
        {"1234567890.123456", false, Kind::Decimal, 0},  // 16 digits
        {"    ", false, Kind::Null, 0},
        {"*****", false, Kind::Null, 0},
        {"-", false, Kind::Null, 0},
        {"1 000", false, Kind::Null, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const engine::RawValue r = parsed(row.text, row.integer);
        EXPECT_EQ(r.kind, row.kind);
        if (row.kind == Kind::Integer) {
            // Both sides are doubles here, so the eighteen nines are compared as 1e18, the nearest
            // double to them.
            EXPECT_EQ(double(r.integer), row.value);
        }
        if (row.kind == Kind::Float) {
            EXPECT_EQ(r.real, row.value);
            // The values compare equal whatever the sign of a zero, so the sign is checked apart.
            // The "-0.0" row needs this; "-0" in a whole-number field is a plain 0.
            EXPECT_EQ(std::signbit(r.real), std::signbit(row.value));
        }
    }
}

TEST(NumberField, RecordFieldsGiveTheNumbersTheLongWayGives) {
    using Kind = engine::RawValue::Kind;
    // Texts with NULs are given their length, because a QByteArray made from a bare literal would
    // end at the first NUL. The list has no expected values: the long way's answer serves as the
    // expectation for each text.
    std::vector<QByteArray> texts = {"42",
                                     "-42",
                                     "-0",
                                     "1.5",
                                     "+7",
                                     "12,25",
                                     "5.",
                                     ".5",
                                     "-.5",
                                     "1e3",
                                     "*****",
                                     "-",
                                     "1 000",
                                     "",
                                     "999999999999999999",
                                     "1234567890123456789",
                                     QByteArray("\0\0 12", 5),
                                     QByteArray("12\0\0", 4),
                                     "--5",
                                     "1.2.3",
                                     "0.1",
                                     "-0.000",
                                     "123456789012.345",
                                     "1234567890123.456",
                                     "12.",
                                     "x1",
                                     "1x",
                                     "0001.2500",
                                     ",5"};
    std::mt19937_64 random(20261222);
    for (int n = 0; n < 2000; ++n) {
        QByteArray t = random() % 2 ? "-" : "";
        // One to nineteen digits, so the texts fall on both sides of the fifteen that a double is
        // sure to keep.
        for (int i = 0, digits = 1 + int(random() % 19); i < digits; ++i) {
            t += char('0' + random() % 10);
            // About one digit in eight is followed by a point or a comma, so some texts get
            // several separators and are no numbers at all.
            if (random() % 8 == 0) t += random() % 2 ? '.' : ',';
        }
        texts.push_back(t);
    }
    // VFP with a nullable field (its null bit decides first), and dBase III; whole numbers and
    // decimals, in fields of room and fields the text fills or overflows, wide fields and
    // narrow ones, the last at the record's end.
    struct Case {
        const char* name;
        unsigned char version;
        QList<dbase_test::RawField> fields;
        // True when the last field holds the null bits. Its byte is added to each record
        // separately, and it is not compared as a number.
        bool nullFlags;
    };
    const QList<Case> cases = {
        {"dBase III, wide", 0x03, {{"W", 'N', 20}, {"D", 'N', 20, 3}, {"F", 'F', 20, 5}}, false},
        {"dBase III, narrow",
         0x03,
         {{"W", 'N', 11}, {"D", 'N', 16, 2}, {"F", 'F', 6, 1}, {"E", 'N', 12, 4}},
         false},
        {"Visual FoxPro, nullable",
         0x30,
         {{"W", 'N', 20, 0, 0x02}, {"D", 'N', 12, 3, 0x02}, {"_NullFlags", '0', 1, 0, 0x05}},
         true},
    };
    QTemporaryDir dir;
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Columns to fill and compare, which leaves out the null-bit field at the end.
        const int numbers = int(c.fields.size()) - (c.nullFlags ? 1 : 0);
        QList<QByteArray> records;
        for (size_t i = 0; i < texts.size(); ++i) {
            QByteArray record;
            for (int f = 0; f < numbers; ++f) {
                const int width = c.fields[f].length;
                // A third of the fields are aligned left and the rest right, and the column number
                // shifts the choice, so one record mixes both. Cutting to the width keeps every
                // record exactly as long as its fields: "1234567890123456789" in a field of 6
                // becomes "123456".
                record += (i + size_t(f)) % 3 ? texts[i].rightJustified(width, ' ', true)
                                              : texts[i].leftJustified(width, ' ', true);
            }
            // Both bits mark two nulls and 0x02 marks one. Record 5 gets 0x03, record 7 gets 0x02,
            // and record 35 gets 0x03 because the test for five comes first.
            if (c.nullFlags) record += char(i % 5 == 0 ? 0x03 : i % 7 == 0 ? 0x02 : 0);
            records << record;
        }
        const QString path = dir.filePath(QString::number(made++) + ".dbf");
        testing_support::writeFile(path, dbase_test::rawTable(c.version, 0x03, c.fields, records));
        auto table = engine::openDBaseTable(path);
        auto cursor = table->openCursor();
        auto fields = cursor->fields();
        // The loop below uses this through a pointer, so the test stops here if the cursor gives
        // none.
        ASSERT_TRUE(fields);
        int row = 0, fast = 0;
        while (cursor->next()) {
            qint64 number = 0;
            // Fetched anew after each step of the cursor; the bytes and the record number go
            // together into the call that reads a field at once.
            const std::string_view record = cursor->record(&number);
            for (int f = 0; f < numbers; ++f) {
                SCOPED_TRACE(std::to_string(f) + ": " + records[row].toStdString());
                const engine::RawValue got = fields->number(record.data(), number, f);
                const engine::RawValue want = cursor->raw(f).parsed();
                // The kind tells which members mean anything, so a mismatch ends the test before
                // they are compared.
                ASSERT_EQ(got.kind, want.kind);
                if (want.kind == Kind::Integer) {
                    EXPECT_EQ(got.integer, want.integer);
                }
                if (want.kind == Kind::Float) {
                    EXPECT_EQ(std::memcmp(&got.real, &want.real, sizeof got.real), 0);
                    // Counts the Float values compared, for the check after the loop.
                    ++fast;
                }
                if (want.kind == Kind::Decimal) {
                    EXPECT_EQ(std::string_view(got.text, size_t(got.size)),
                              std::string_view(want.text, size_t(want.size)));
                }
            }
            ++row;
        }
        EXPECT_EQ(row, int(records.size()));
        // Keeps the comparison from passing on nulls and whole numbers alone: each table must
        // yield more than 500 Float values.
        EXPECT_GT(fast, 500);
    }
}

// decimalText against Python's decimal module: blanks and NULs around the number, signs, commas,
// leading and trailing zeros, more digits than a double keeps, and text that is no such number,
// at random and at the edges; the point written as asked.
TEST(NumberField, DecimalTextIsWhatPythonsDecimalMakesOfIt) {
    std::vector<std::string> texts = {"0",   "-0",  "+0", "00.000", "-.5",     "5.",  ".",
                                      "-",   "+",   "",   "  ",     "1e5",     "1 2", "+-1",
                                      ".,5", "0,5", "1.", "-0.0",   "007.0700"};
    // The literal is split because "\07" would be read as one octal escape. The three bytes are
    // NUL, the digit 7 and NUL.
    texts.push_back(
        std::string("\0"
                    "7\0",
                    3));
    std::mt19937_64 random(20261222);
    // The four zeros make a zero four times as likely as another digit. The NUL in the middle is
    // one of the characters to draw, while the literal's own closing NUL is left out by the "- 1"
    // below.
    const char alphabet[] = "0000123456789 \0.,+-e";
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i) t += alphabet[random() % (sizeof alphabet - 1)];
        texts.push_back(t);
    }
    // Numbers most of the time: pads, a sign, digits, a point and digits.
    for (int n = 0; n < 3000; ++n) {
        std::string t(size_t(random() % 10), random() % 4 ? ' ' : '\0');
        if (random() % 3 == 0) t += random() % 2 ? '-' : '+';
        // One time in three the modulus is 1, which forces a zero, so about 40% of these digits
        // are zeros and long runs at either end are common. The loop may also make no digits,
        // which leads to texts like ".5" or a lone sign.
        for (int i = int(random() % 20); i > 0; --i)
            t += char('0' + random() % (random() % 3 ? 10 : 1));
        if (random() % 2) {
            t += random() % 4 ? '.' : ',';
            for (int i = int(random() % 20); i > 0; --i) t += char('0' + random() % 10);
        }
        t += std::string(size_t(random() % 4), ' ');
        texts.push_back(t);
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Hex keeps blanks and NULs intact on their way through a file of lines. An empty text becomes
    // an empty line and still counts as one.
    QByteArray hex;
    for (const std::string& t : texts)
        hex += QByteArray(t.data(), qsizetype(t.size())).toHex() + '\n';
    testing_support::writeFile(dir.filePath("texts"), hex);
    // Each line gives the number's text with "~" for the point, its significant digits, the power
    // of ten of its first digit, and 1 if it is whole; -1 alone means no number. "007.0700" gives
    // "7~07 3 0 0". A precision of 100 keeps normalize from rounding these texts, and zero of
    // either sign prints one fixed line.
    const auto py = testing_support::python(
        "import re, sys, decimal\n"
        "decimal.getcontext().prec = 100\n"
        "for line in open(sys.argv[1]):\n"
        "    t = bytes.fromhex(line.strip()).decode('latin-1').strip(' \\0')\n"
        "    m = re.fullmatch(r'([+-]?)(\\d*)(?:[.,](\\d*))?', t)\n"
        "    if not m or not (m.group(2) or m.group(3)):\n"
        "        print(-1); continue\n"
        "    d = decimal.Decimal(m.group(1) + (m.group(2) or '0') + '.' + (m.group(3) or '0'))\n"
        "    if d == 0:\n"
        "        print('0 0 0 1'); continue\n"
        "    n = d.normalize()\n"
        "    whole, _, frac = format(abs(d), 'f').partition('.')\n"
        "    frac = frac.rstrip('0')\n"
        "    form = ('-' if d < 0 else '') + whole + ('~' + frac if frac else '')\n"
        "    print(form, len(n.as_tuple().digits), n.adjusted(), int(not frac))\n",
        {dir.filePath("texts")});
    ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
    // The last newline is trimmed first, as split would otherwise add an empty item and upset the
    // count checked next.
    const QList<QByteArray> expected = py.out.trimmed().split('\n');
    ASSERT_EQ(expected.size(), qsizetype(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        SCOPED_TRACE(QByteArray(t.data(), qsizetype(t.size())).toHex().toStdString());
        // The result can be longer than the text: ".5" comes back as "0~5".
        std::vector<char> out(t.size() + 2);
        int significant = -1, exponent = -1;
        bool whole = false;
        const int n = engine::decimalText(t.data(), int(t.size()), out.data(), significant,
                                          exponent, whole, '~');
        if (expected[qsizetype(i)] == "-1") {
            EXPECT_EQ(n, -1);
            continue;
        }
        // A negative length would make QByteArray look for a closing NUL instead, so the test must
        // not go on with one.
        ASSERT_GE(n, 0);
        const QByteArray got = QByteArray(out.data(), n) + ' ' + QByteArray::number(significant) +
                               ' ' + QByteArray::number(exponent) + ' ' + (whole ? '1' : '0');
        EXPECT_EQ(got, expected[qsizetype(i)]);
    }
}
