// DosFromAnsi against a table built elsewhere: Python's own cp1251 and cp866 codecs give the
// byte of every character both code pages hold; the remaining characters are listed here by
// what they are, with the look-alike each one becomes.
#include <gtest/gtest.h>

#include <QMap>

#include "common/Support.h"
#include "engine/Codepage.h"
#include "export/DosCharset.h"

namespace {

using testing_support::python;

// One line per byte: "<byte> <cp866 byte>" or "<byte> none <code point or -1>".
const char* kOracle = R"(
import sys
for b in range(256):
    if b < 0x80:
        print(b, b); continue
    try:
        c = bytes([b]).decode('cp1251')
    except UnicodeDecodeError:
        print(b, 'none', -1); continue
    # the two substitutes the conversion table holds in place of CP866's own characters
    if c == '\u00a6': print(b, 0xB3); continue
    if c == '\u2022': print(b, 0xF9); continue
    try:
        print(b, c.encode('cp866')[0])
    except UnicodeEncodeError:
        print(b, 'none', ord(c))
)";

// Characters CP866 lacks, with the byte they become.
const QMap<char16_t, char> kLookAlikes = {
    {u'Ђ', 'D'},      {u'Ѓ', 'G'},  {u'‚', '\''}, {u'ѓ', 'g'}, {u'„', '"'}, {u'…', '.'},
    {u'†', '+'},      {u'‡', '+'},  {u'€', 'E'},  {u'‰', '%'}, {u'Љ', 'L'}, {u'‹', '\''},
    {u'Њ', 'N'},      {u'Ќ', 'K'},  {u'Ћ', 'C'},  {u'Џ', 'D'}, {u'ђ', 'd'}, {u'‘', '\''},
    {u'’', '\''},     {u'“', '"'},  {u'”', '"'},  {u'–', '-'}, {u'—', '-'}, {u'™', '?'},
    {u'љ', 'l'},      {u'›', '\''}, {u'њ', 'n'},  {u'ќ', 'k'}, {u'ћ', 'c'}, {u'џ', 'd'},
    {u'Ј', 'J'},      {u'Ґ', 'G'},  {u'§', '?'},  {u'©', 'C'}, {u'«', '"'}, {u'¬', '-'},
    {u'\u00AD', '-'}, {u'®', 'R'},  {u'±', '+'},  {u'І', 'I'}, {u'і', 'i'}, {u'ґ', 'g'},
    {u'µ', 'u'},      {u'¶', '?'},  {u'»', '"'},  {u'ј', 'j'}, {u'Ѕ', 'S'}, {u'ѕ', 's'},
};

TEST(DosCharsetTest, EveryByteMatchesTheIndependentTable) {
    const auto result = python(kOracle);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 256);
    int lookAlikes = 0;
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        const int in = parts[0].toInt();
        int expected;
        if (parts[1] == "none") {
            const int codePoint = parts[2].toInt();
            ++lookAlikes;
            // A byte the code page leaves undefined has nothing to look like.
            expected = codePoint < 0 ? '?' : kLookAlikes.value(char16_t(codePoint), 0);
            ASSERT_NE(expected, 0) << "no look-alike listed for byte " << in;
        } else {
            expected = parts[1].toInt();
        }
        EXPECT_EQ(int(exporting::dosFromAnsiByte(static_cast<unsigned char>(in))), expected)
            << "byte 0x" << std::hex << in;
    }
    EXPECT_EQ(lookAlikes, 49);  // the 50 bytes the table lacks, less the no-break space
}

TEST(DosCharsetTest, TablesHoldTheirPositions) {
    for (int p = 0; p < 128; ++p)
        EXPECT_EQ(static_cast<unsigned char>(exporting::HighChars[p]), 0x80 + p);
    const engine::Codec& ansi = *engine::Codec::find(1251);
    // Every letter position holds the Windows-1251 form of CP866's character at that code.
    const engine::Codec& dos = *engine::Codec::find(866);
    for (int p : {0x00, 0x1F, 0x20, 0x2F, 0x60, 0x6F, 0x70, 0x77, 0x7C}) {
        const char16_t c = dos.decode(QByteArray(1, char(0x80 + p))).at(0).unicode();
        EXPECT_EQ(exporting::DosCharset[p], ansi.encodeChar(c)) << "position " << p;
    }
    EXPECT_EQ(exporting::DosCharset[0x79], char(0x95));  // the bullet for CP866's bullet operator
    EXPECT_EQ(exporting::DosCharset[0x7F], ' ');
}

struct DosCase {
    const char* name;
    QByteArray in;
    QByteArray out;
};

TEST(DosCharsetTest, WorkedCases) {
    QByteArray low;
    for (int c = 0; c < 0x80; ++c) low.append(char(c));
    const DosCase cases[] = {
        {"empty", "", ""},
        {"low bytes unchanged", low, low},
        {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2", "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {"Ё ё № °", "\xA8\xB8\xB9\xB0", "\xF0\xF1\xFC\xF8"},
        {"broken bar, first of nine", "\xA6", "\xB3"},
        {"bullet", "\x95", "\xF9"},
        {"no-break space", "a\xA0z", "a\xFFz"},
    };
    for (const DosCase& c : cases) {
        const QByteArray got = exporting::DosFromAnsi(c.in);
        EXPECT_EQ(got.toHex(' ').toStdString(), c.out.toHex(' ').toStdString()) << c.name;
        EXPECT_EQ(got.size(), c.in.size()) << c.name;
    }
}

}  // namespace
