// The text file's bytes made straight from UTF-8 (as SQLite hands text back), against the way
// through the value's text (core::textFromUtf8, which keeps a leading U+FEFF) and the encoder's
// own append, which the file's bytes always were:
// every character of the Basic Multilingual Plane and beyond it, characters the code pages
// lack, byte order marks, every kind of malformed UTF-8, and random mixtures of them at every
// offset from the sixteen-byte blocks the conversion takes at once.
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "core/Simd.h"
#include "core/Utf8Text.h"
#include "export/TextEncoding.h"

namespace {

using exporting::TextCodePage;

QByteArray throughString(const exporting::TextEncoder& encoder, const QByteArray& utf8) {
    engine::ByteBuffer out;
    encoder.append(core::textFromUtf8(utf8), out);
    return QByteArray(out.data(), out.size());
}

QByteArray straight(const exporting::TextEncoder& encoder, const QByteArray& utf8) {
    engine::ByteBuffer out;
    out.append("<", 1);  // what stands before the value stays
    encoder.appendUtf8(utf8.constData(), utf8.size(), out);
    return QByteArray(out.data() + 1, out.size() - 1);
}

// Printable for a failure message.
std::string hex(const QByteArray& bytes) {
    return bytes.left(64).toHex(' ').toStdString() + (bytes.size() > 64 ? " ..." : "");
}

const TextCodePage kPages[] = {TextCodePage::Windows, TextCodePage::Dos, TextCodePage::Utf8};

// Each test with AVX2 and SSSE3 (where the processor has them) and with SSE2 and plain loops.
class TextFromUtf8 : public testing::TestWithParam<core::simd::Level> {
protected:
    void SetUp() override { core::simd::limitLevel(GetParam()); }
    void TearDown() override { core::simd::limitLevel(core::simd::Level::Avx2); }
};

}  // namespace

TEST_P(TextFromUtf8, EveryCharacterAndEveryFaultAsThroughTheString) {
    // Every character of the plane but the surrogates, one long text (ASCII, two and three
    // bytes side by side), and the same as pairs of bytes only (Latin, Greek, Cyrillic...).
    QString plane, pairs;
    for (char32_t u = 1; u < 0x10000; ++u)
        if (u < 0xD800 || u > 0xDFFF) plane.append(QChar(char16_t(u)));
    for (char32_t u = 0x20; u < 0x800; ++u) pairs.append(QChar(char16_t(u)));
    const QList<QByteArray> cases = {
        QByteArray(),
        "plain ASCII, longer than sixteen bytes, with\ttab and\r\nline break",
        QString::fromUtf8("Съешь же ещё этих мягких французских булок, да выпей чаю. Ёё №")
            .toUtf8(),
        plane.toUtf8(),
        pairs.toUtf8(),
        QByteArray(1, '\0') + "x" + QByteArray(20, '\0'),
        // Characters Windows-1251 lacks, beyond the plane, and a lone one of them.
        QString::fromUtf8("中文 ✓ ░▒▓ ™ € ‰ «» \xF0\x9F\x98\x80 end").toUtf8(),
        "\xF0\x9F\x98\x80",
        // A byte order mark first (the string drops it) and within.
        "\xEF\xBB\xBFtext",
        "text\xEF\xBB\xBFtext",
        // Malformed: lone continuations, cut sequences (also at the very end), overlong forms,
        // surrogates, beyond U+10FFFF, bytes that never occur.
        "a\x80z",
        "\xBF",
        "ab\xD0",
        "ab\xE2\x84",
        "ab\xF0\x9F\x98",
        "\xD0\xD0\x90",
        "\xC0\x80 \xC1\xBF \xE0\x80\x80 \xF0\x80\x80\x80",
        "\xED\xA0\x80 \xED\xBF\xBF",
        "\xF4\x90\x80\x80 \xF5\x80\x80\x80",
        "\xFE\xFF",
        QByteArray(40, 'x') + "\xD1" + QByteArray(40, 'y'),
        QString::fromUtf8("Ж").toUtf8().repeated(8) + "\x80" +
            QString::fromUtf8("ж").toUtf8().repeated(20),
    };
    for (const TextCodePage page : kPages) {
        const exporting::TextEncoder encoder(page);
        SCOPED_TRACE(int(page));
        for (const QByteArray& c : cases) {
            // At every offset from a block's start, the value begun by ASCII or by a pair.
            for (int pad = 0; pad < 18; ++pad) {
                const QByteArray ascii = QByteArray(pad, 'a') + c;
                ASSERT_EQ(straight(encoder, ascii), throughString(encoder, ascii)) << hex(ascii);
                const QByteArray cyrillic = QString::fromUtf8("я").toUtf8().repeated(pad) + c;
                ASSERT_EQ(straight(encoder, cyrillic), throughString(encoder, cyrillic))
                    << hex(cyrillic);
            }
        }
    }
}

// Random texts of well-formed pieces of every length (ASCII, Cyrillic, three and four bytes)
// and, in some, random bytes: the same bytes either way.
TEST_P(TextFromUtf8, RandomMixturesAsThroughTheString) {
    QRandomGenerator random(20261221);
    const QByteArray pieces[] = {"a", " ", "\t", "7", "\xD0\x96", "\xD1\x91", "\xC3\xA9",
                                 "\xE2\x84\x96", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\"", "\r\n",
                                 // The ends of the runs the blocks make side by side, and
                                 // the characters beside them.
                                 "\xD0\x90", "\xD0\xBF", "\xD1\x80", "\xD1\x8F", "\xD0\x8F",
                                 "\xD1\x90", "\xD0\x81", "\xC2\xAB", "\xC2\xA0"};
    for (const TextCodePage page : kPages) {
        const exporting::TextEncoder encoder(page);
        SCOPED_TRACE(int(page));
        for (int round = 0; round < 3000; ++round) {
            QByteArray text;
            const int length = int(random.bounded(90));
            const bool faulty = round % 3 == 0;
            for (int i = 0; i < length; ++i) {
                if (faulty && random.bounded(12) == 0)
                    text.append(char(random.bounded(256)));
                else
                    text.append(pieces[random.bounded(int(std::size(pieces)))]);
            }
            ASSERT_EQ(straight(encoder, text), throughString(encoder, text)) << hex(text);
        }
    }
}

namespace {
std::string levelName(const testing::TestParamInfo<core::simd::Level>& info) {
    return info.param == core::simd::Level::Avx2    ? "Avx2"
           : info.param == core::simd::Level::Ssse3 ? "Ssse3"
                                                    : "Sse2";
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(EachLevel, TextFromUtf8,
                         testing::Values(core::simd::Level::Avx2, core::simd::Level::Ssse3,
                                         core::simd::Level::Sse2),
                         levelName);
