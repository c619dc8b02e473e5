// Code pages: every converter checked against Python's codecs, multi-byte text cut at a field's
// width, unknown code pages refused, and the detector that tells Russian from Western text.
#include <gtest/gtest.h>
#include <iconv.h>

#include <QRandomGenerator>
#include <cerrno>

#include "common/Support.h"
#include "core/Error.h"
#include "core/Simd.h"
#include "engine/Codepage.h"
#include "engine/CodepageDetector.h"
#include "engine/TextCodePage.h"

using namespace testing_support;

TEST(Codepage, EveryConverterAgreesWithPythonBothWays) {
    struct Case {
        int codePage;
        const char* python;
        const char* text;
    } cases[] = {
        {1251, "cp1251", "Абрамов Л. «Ромашка» №5 — Ёё"},
        {866, "cp866", "Абрамов Л. №5 Ёё ░▒"},
        {1252, "cp1252", "Müller café España € „x“"},
        {850, "cp850", "Müller café España ñ"},
        {936, "gbk", "中文字符 北京市 ABC 123"},
        {932, "cp932", "日本語テキスト ｶﾀｶﾅ 東京"},
        {949, "cp949", "한국어 텍스트 서울"},
        {950, "cp950", "繁體中文 臺北"},
        {737, "cp737", "Ελληνικά κείμενο"},
        {855, "cp855", "Кириллица Ђорђе"},
        {1125, "cp1125", "Київ Україна ґ"},
        {10007, "mac_cyrillic", "Москва Абрамов"},
        {20866, "koi8_r", "Москва Абрамов"},
        {1250, "cp1250", "Łódź Žluťoučký kůň"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const engine::Codec* codec = engine::Codec::find(c.codePage);
        ASSERT_NE(codec, nullptr);
        const QString text = QString::fromUtf8(c.text);
        const QByteArray bytes = pythonEncode(text, QString::fromLatin1(c.python));
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(codec->decode(bytes), text);
        EXPECT_EQ(codec->encode(text), bytes);
        EXPECT_TRUE(codec->canEncode(text));
    }
}

TEST(Codepage, MultiByteTextCutAtAFieldWidthKeepsWholeCharacters) {
    const engine::Codec& gbk = *engine::Codec::find(936);
    EXPECT_FALSE(gbk.singleByte());
    const QString text = QStringLiteral("中文字");  // two bytes each
    EXPECT_EQ(gbk.encodeFitting(text, 5), gbk.encode(QStringLiteral("中文")));
    EXPECT_EQ(gbk.encodeFitting(text, 6), gbk.encode(text));
    EXPECT_EQ(gbk.encodeFitting(QStringLiteral("a中"), 2), QByteArray("a"));
    EXPECT_EQ(gbk.encodeFitting(text, 1), QByteArray());

    // A field that another writer filled to its width in the middle of a character: the cut
    // character is dropped, the ones before it stay, nothing runs into the next field.
    const QByteArray whole = gbk.encode(text);
    EXPECT_EQ(gbk.decode(whole.left(5)), QStringLiteral("中文"));
    // A lead byte without its second byte reads as U+FFFD (as Python's decoder has it), never
    // as '?', and the byte after it stays itself.
    EXPECT_EQ(gbk.decode(QByteArray("a\x81 b")), QStringLiteral("a\uFFFD b"));
    // Characters the code page lacks become '?' when written.
    EXPECT_EQ(gbk.encode(QStringLiteral("Ж€ё")).count('?'), 0) << "GBK holds Cyrillic and €";
    EXPECT_EQ(gbk.encode(QStringLiteral("ॐ")), QByteArray("?"));
    EXPECT_FALSE(gbk.canEncode(QStringLiteral("ॐ")));
}

TEST(Codepage, UnknownCodePageIsAnErrorNamingTableAndNumber) {
    EXPECT_EQ(engine::Codec::find(12345), nullptr);
    EXPECT_EQ(engine::Codec::find(0), nullptr);
    try {
        engine::Codec::require(12345, QStringLiteral("/data/X.DB"));
        FAIL() << "no error";
    } catch (const engine::Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/data/X.DB")))
            << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("12345"))) << e.message().toStdString();
    }
    // The decision refuses it as well, whether the header or a setting names it.
    EXPECT_THROW(engine::chooseTextCodePage(12345, {}, {}, QStringLiteral("X.DB")), engine::Error);
    EXPECT_THROW(engine::chooseTextCodePage(1251, {777, engine::CodePageOrigin::Alias}, {},
                                            QStringLiteral("X.DB")),
                 engine::Error);
}

TEST(Codepage, RawCodecKeepsEveryByte) {
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i) all[i] = char(i);
    EXPECT_EQ(engine::rawTextCodec().decode(all).toLatin1(), all);
}

namespace {

struct Sample {
    const char* utf8;
    const char* python;  // the code page its bytes are in
};

QList<QByteArray> bytesOf(const QList<Sample>& values) {
    QList<QByteArray> out;
    for (const Sample& s : values)
        out.append(pythonEncode(QString::fromUtf8(s.utf8), QString::fromLatin1(s.python)));
    return out;
}

}  // namespace

TEST(CodepageDetector, RussianAndWesternTextInBothDirections) {
    const QList<int> western1252 = {1252, 1251, 866};
    const QList<int> western850 = {850, 1251, 866};
    const QList<int> western437 = {437, 1251, 866};
    const QList<int> none = {1251, 866, 1252, 850};
    struct Case {
        const char* what;
        QList<Sample> values;
        QList<int> candidates;
        int expected;
    } cases[] = {
        {"a Russian name in 1251 under a 1252 header",
         {{"Абрамов Л.", "cp1251"}},
         western1252,
         1251},
        {"a Russian name in 866 under a 1252 header", {{"Абрамов Л.", "cp866"}}, western1252, 866},
        {"Russian in 866, nothing declared",
         {{"АО Вторчермет", "cp866"}, {"Иванов И.И.", "cp866"}},
         none,
         866},
        {"Russian in 1251, nothing declared",
         {{"АО Вторчермет", "cp1251"}, {"Иванов И.И.", "cp1251"}},
         none,
         1251},
        {"capitals only in 866", {{"ООО РОМАШКА", "cp866"}}, none, 866},
        {"capitals only in 1251", {{"ООО РОМАШКА", "cp1251"}}, western1252, 1251},
        {"small letters а to п only, 1251",
         {{"мама", "cp1251"}, {"где кино", "cp1251"}},
         none,
         1251},
        {"small letters р to я only, 866", {{"стыт", "cp866"}, {"тучу", "cp866"}}, none, 866},
        {"Russian in 866 under a 437 header", {{"Москва, ул. Ленина 5", "cp866"}}, western437, 866},
        {"Russian in 1251 under an 850 header", {{"Санкт-Петербург", "cp1251"}}, western850, 1251},
        {"Western text in 1252 under its header",
         {{"Müller", "cp1252"}, {"café", "cp1252"}, {"España", "cp1252"}},
         western1252,
         1252},
        {"Western text in 850 under its header",
         {{"Müller", "cp850"}, {"café", "cp850"}, {"Señor José", "cp850"}},
         western850,
         850},
        {"Western text in 1252, nothing declared",
         {{"Müller GmbH", "cp1252"}, {"Crème brûlée", "cp1252"}},
         none,
         1252},
        {"Western text in 850, nothing declared",
         {{"Müller GmbH", "cp850"}, {"Ñandú", "cp850"}},
         none,
         850},
        {"French capitals", {{"ÉTÉ À PARIS", "cp1252"}}, western1252, 1252},
        {"mixed: Cyrillic in one field, ASCII codes in others",
         {{"A-1023", "ascii"},
          {"Петров П.П.", "cp1251"},
          {"XK-77", "ascii"},
          {"Склад №2", "cp1251"}},
         western1252,
         1251},
        {"Russian with punctuation and signs",
         {{"«Ромашка» — №5, 10°", "cp1251"}},
         western1252,
         1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // UTF-8 leads the candidates when a table reads its text; single-byte text never
        // passes for it.
        for (const QList<int>& candidates :
             {c.candidates, QList<int>{engine::kUtf8} + c.candidates}) {
            const engine::CodePageGuess guess =
                engine::detectCodePage(bytesOf(c.values), candidates);
            EXPECT_TRUE(guess.decided);
            EXPECT_EQ(guess.codePage, c.expected);
        }
    }
}

TEST(CodepageDetector, UTF8TextInAnyScript) {
    const QList<int> none = {engine::kUtf8, 1251, 866, 1252, 850};
    const QList<int> western1252 = {engine::kUtf8, 1252, 1251, 866};
    struct Case {
        const char* what;
        QList<Sample> values;
        QList<int> candidates;
        int expected;
    } cases[] = {
        {"Russian", {{"Номер", "utf-8"}, {"Культ", "utf-8"}}, none, engine::kUtf8},
        {"one short Russian word", {{"Дом", "utf-8"}}, none, engine::kUtf8},
        {"Greek and a snowman, which read as Latin letters in 1252",
         {{"☃", "utf-8"}, {"ηελλο ςορλδ", "utf-8"}},
         western1252,
         engine::kUtf8},
        {"Western text under a 1252 header",
         {{"Crème brûlée", "utf-8"}},
         western1252,
         engine::kUtf8},
        {"a value cut in the middle of its last letter",
         {{"Иванова", "utf-8"}},
         none,
         engine::kUtf8},
        // "рап" in CP866 is the bytes of one well-formed UTF-8 character (U+082F).
        {"CP866 that is well-formed UTF-8 by chance", {{"рап", "cp866"}}, none, 866},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> sample = bytesOf(c.values);
        if (QByteArray(c.what).startsWith("a value cut")) sample.last().chop(1);
        const engine::CodePageGuess guess = engine::detectCodePage(sample, c.candidates);
        EXPECT_TRUE(guess.decided);
        EXPECT_EQ(guess.codePage, c.expected);
    }
}

TEST(CodepageDetector, PlainAsciiAndUndecidableTextKeepTheFirstCandidate) {
    const QList<int> candidates = {1252, 1251, 866};
    const QList<QByteArray> ascii = {"ABC-12", "Smith J."};
    EXPECT_TRUE(engine::isPlainAscii(ascii));
    engine::CodePageGuess guess = engine::detectCodePage(ascii, candidates);
    EXPECT_FALSE(guess.decided);
    EXPECT_EQ(guess.codePage, 1252);
    // Bytes that read as nothing but symbols in every candidate.
    guess = engine::detectCodePage({QByteArray("\xB1\xB2\xB3")}, candidates);
    EXPECT_EQ(guess.codePage, 1252);
}

TEST(CodepageDetector, TheDecisionOrder) {
    using engine::CodePageOrigin;
    const QList<QByteArray> russian1251 = {pythonEncode(QStringLiteral("Абрамов Л."), "cp1251")};
    const QList<QByteArray> ascii = {"Smith"};
    const auto sampleOf = [](const QList<QByteArray>& s) { return [s] { return s; }; };
    struct Case {
        const char* what;
        int declared;
        engine::CodePageSetting setting;
        QList<QByteArray> sample;
        int codePage;
        CodePageOrigin origin;
    } cases[] = {
        {"the alias's setting first",
         1252,
         {866, CodePageOrigin::Alias},
         russian1251,
         866,
         CodePageOrigin::Alias},
        {"then the command's",
         1251,
         {936, CodePageOrigin::Command},
         russian1251,
         936,
         CodePageOrigin::Command},
        {"a Cyrillic header as it is", 866, {}, russian1251, 866, CodePageOrigin::Header},
        {"any other named code page as it is", 936, {}, russian1251, 936, CodePageOrigin::Header},
        {"a Western header on plain ASCII", 1252, {}, ascii, 1252, CodePageOrigin::Header},
        {"a Western header on Russian text", 1252, {}, russian1251, 1251, CodePageOrigin::Detected},
        {"nothing declared, Russian text", 0, {}, russian1251, 1251, CodePageOrigin::Detected},
        {"nothing declared, plain ASCII", 0, {}, ascii, 1251, CodePageOrigin::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const engine::TextCodePage t = engine::chooseTextCodePage(
            c.declared, c.setting, sampleOf(c.sample), QStringLiteral("T.DB"));
        EXPECT_EQ(t.codePage, c.codePage);
        EXPECT_EQ(int(t.origin), int(c.origin));
    }
}

namespace {

// Text in a code page as glibc's iconv writes it (an oracle apart from Python's codecs and
// ICU); empty when iconv cannot write every character.
QByteArray iconvEncode(const QString& text, int codePage) {
    iconv_t cd = iconv_open(QByteArray("CP" + QByteArray::number(codePage)).constData(), "UTF-8");
    if (cd == iconv_t(-1)) return {};
    QByteArray in = text.toUtf8();
    QByteArray out(in.size() * 4 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t inLeft = size_t(in.size()), outLeft = size_t(out.size());
    const size_t done = iconv(cd, &ip, &inLeft, &op, &outLeft);
    iconv_close(cd);
    if (done == size_t(-1) || inLeft != 0) return {};
    out.truncate(op - out.data());
    return out;
}

// The character iconv reads one byte of a code page as; 0 when it reads none.
char32_t iconvChar(int codePage, unsigned char byte) {
    iconv_t cd =
        iconv_open("UTF-32LE", QByteArray("CP" + QByteArray::number(codePage)).constData());
    if (cd == iconv_t(-1)) return 0;
    char in[1] = {char(byte)};
    char32_t out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t done = iconv(cd, &ip, &inLeft, &op, &outLeft);
    iconv(cd, nullptr, nullptr, &op, &outLeft);  // a byte that waits for what may follow
    iconv_close(cd);
    return done == size_t(-1) || sizeof out - outLeft != 4 ? 0 : out[0];
}

}  // namespace

// Every byte of every single-byte code page with a table of our own reads as the character
// glibc's iconv makes of it, and that character is written back as the byte; a byte iconv
// leaves undefined reads as the C1 control of its value, as Windows has it, or as U+FFFD.
TEST(Codepage, EveryOwnTableAgreesWithIconvByteForByte) {
    for (int codePage : {437, 737, 775,  850,  852,  857,  858,  860,  861,  862,  863, 865,
                         866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
        SCOPED_TRACE(codePage);
        const engine::Codec* codec = engine::Codec::find(codePage);
        ASSERT_NE(codec, nullptr);
        ASSERT_TRUE(codec->singleByte());
        ASSERT_NE(iconvChar(codePage, 'A'), 0u) << "iconv lacks the code page";
        for (int b = 0; b < 256; ++b) {
            const char32_t theirs = iconvChar(codePage, uchar(b));
            const char16_t ours = codec->charOf(uchar(b));
            if (theirs == 0 && b != 0) {
                EXPECT_EQ(int(ours), b < 0xA0 ? b : 0xFFFD) << "undefined byte " << b;
                continue;
            }
            EXPECT_EQ(int(ours), int(theirs)) << "byte " << b;
            EXPECT_EQ(uchar(codec->encodeChar(ours)), b) << "byte " << b;
        }
    }
}

namespace {

// The UTF-8 iconv makes of one byte of a code page; empty when it reads none.
QByteArray iconvUtf8(int codePage, unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", QByteArray("CP" + QByteArray::number(codePage)).constData());
    if (cd == iconv_t(-1)) return {};
    char in[1] = {char(byte)}, out[8] = {};
    char *ip = in, *op = out;
    size_t inLeft = 1, outLeft = sizeof out;
    const size_t done = iconv(cd, &ip, &inLeft, &op, &outLeft);
    iconv(cd, nullptr, nullptr, &op, &outLeft);
    iconv_close(cd);
    return done == size_t(-1) ? QByteArray() : QByteArray(out, qsizetype(sizeof out - outLeft));
}

}  // namespace

// Text straight to UTF-8 through the byte table: all 256 bytes of each single-byte code page
// at once (ours, and KOI8-R, which ICU makes) give iconv's UTF-8 of each byte, and the undefined
// ones the UTF-8 of what they read as; nothing is written past the room promised.
TEST(Codepage, Utf8CharsOfEveryByteAreIconvs) {
    for (int codePage : {437, 850, 866, 874, 1250, 1251, 1252, 1255, 1258, 20866}) {
        SCOPED_TRACE(codePage);
        const engine::Codec* codec = engine::Codec::find(codePage);
        ASSERT_NE(codec, nullptr);
        ASSERT_TRUE(codec->singleByte());
        QByteArray bytes(256, '\0'), expected;
        for (int b = 0; b < 256; ++b) {
            bytes[b] = char(b);
            const QByteArray theirs = b == 0 ? QByteArray(1, '\0') : iconvUtf8(codePage, uchar(b));
            expected +=
                theirs.isEmpty() ? QString(QChar(codec->charOf(uchar(b)))).toUtf8() : theirs;
        }
        QByteArray out(3 * 256 + 1 + 16, '\x55');
        const char* end = codec->utf8Chars(bytes.constData(), bytes.size(), out.data());
        EXPECT_EQ(QByteArray(out.constData(), end - out.constData()), expected);
        EXPECT_EQ(out.mid(3 * 256 + 1), QByteArray(16, '\x55'));
    }
}

// The same 32 or 16 bytes at a time (with AVX2, SSSE3) and byte by byte: random texts of every mix
// (any byte; mostly bytes above 0x7F; a code page's letters with spaces, as Russian text is)
// at every length and offset from a block, each against iconv's UTF-8 of its bytes; nothing is
// written past the room promised.
TEST(Codepage, Utf8CharsOfRandomTextsAreIconvsEitherWay) {
    QRandomGenerator random(20261221);
    for (int codePage : {866, 1251, 1252, 850, 1250, 437, 20866}) {
        SCOPED_TRACE(codePage);
        const engine::Codec* codec = engine::Codec::find(codePage);
        ASSERT_NE(codec, nullptr);
        QByteArray of[256];
        for (int b = 0; b < 256; ++b) {
            of[b] = b == 0 ? QByteArray(1, '\0') : iconvUtf8(codePage, uchar(b));
            if (of[b].isEmpty()) of[b] = QString(QChar(codec->charOf(uchar(b)))).toUtf8();
        }
        const QByteArray letters = codec->encode(QString::fromUtf8(
            "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"));
        using core::simd::Level;
        for (const Level level : {Level::Avx2, Level::Ssse3, Level::Sse2}) {
            core::simd::limitLevel(level);
            for (int round = 0; round < 4000; ++round) {
                const int length = round == 0 ? 5000 : int(random.bounded(100));
                QByteArray bytes;
                for (int i = 0; i < length; ++i) {
                    const int kind = round % 3;
                    const quint32 r = random.bounded(256);
                    if (kind == 0)
                        bytes += char(r);
                    else if (kind == 1)
                        bytes += char(r < 60 ? r % 128 : 128 + r % 128);
                    else
                        bytes += r < 40 ? ' ' : letters[int(r % letters.size())];
                }
                QByteArray expected;
                for (char b : bytes) expected += of[uchar(b)];
                QByteArray out(3 * bytes.size() + 1 + 16, '\x55');
                const char* end = codec->utf8Chars(bytes.constData(), bytes.size(), out.data());
                ASSERT_EQ(QByteArray(out.constData(), end - out.constData()), expected)
                    << int(level) << " " << bytes.toHex().toStdString();
                ASSERT_EQ(out.mid(3 * bytes.size() + 1), QByteArray(16, '\x55'));
            }
        }
        core::simd::limitLevel(Level::Avx2);
    }
}

namespace {

struct Text {
    const char* utf8;
    int codePage;  // the bytes are iconv's encoding of it in this code page
};

// The languages of each family of code pages, in each of their pages.
struct LanguageCase {
    const char* language;
    QList<const char*> values;
    QList<int> codePages;
};

const QList<LanguageCase>& languageCases() {
    static const QList<LanguageCase> cases = {
        {"Russian", {"Абрамов Л.", "ул. Ленина, д. 5", "Жуков"}, {1251, 866}},
        {"German",
         {"Müller GmbH", "Bäckerei Schäfer", "Düsseldorf, Königsallee 12", "Größe"},
         {1252, 850, 437, 858}},
        {"French", {"Société Générale", "Crème brûlée", "François Lefèvre"}, {1252, 850, 437}},
        {"Spanish", {"Señor José Muñoz", "España", "Peñalolén"}, {1252, 850, 437}},
        {"Swedish", {"Göteborg", "Västerås", "Åsa Ström"}, {1252, 850, 437}},
        {"Danish", {"Søren Kierkegaard", "Ærø", "Købmagergade"}, {1252, 850}},
        {"Portuguese", {"São João", "Conceição", "Lisboa, Avenida da Liberdade"}, {1252, 850}},
        {"Italian", {"Città di Castello", "Perché", "Niccolò Caffè"}, {1252, 850, 437}},
        {"Dutch", {"Café België", "Ruïne", "Coördinatie"}, {1252, 850, 437}},
        {"Slovak", {"Košice", "Žilina, Štúrova", "Ďurčová Ľudmila"}, {1250, 852}},
        {"Croatian", {"Đurđevac", "Čakovec", "Šibenik, Ćirilo"}, {1250, 852}},
        {"Romanian", {"Timişoara", "Iaşi", "Piteşti, Bulevardul Ţepeş"}, {1250, 852}},
        {"Estonian", {"Tõnu Õunapuu", "Pärnu", "Jõhvi, Tähe tänav"}, {1257, 775}},
        {"Greek", {"Αθήνα", "Παπαδόπουλος Γεώργιος", "οδός Ερμού 10"}, {1253, 737}},
        {"Polish", {"Łódź", "Spółka z o.o.", "Kraków, ul. Świętokrzyska"}, {1250, 852}},
        {"Czech", {"Dvořák", "Plzeň", "Náměstí Svobody", "Žluťoučký kůň"}, {1250, 852}},
        {"Hungarian", {"Győr", "Székesfehérvár", "Kovács Erzsébet"}, {1250, 852}},
        {"Turkish", {"İstanbul", "Şişli", "Öztürk Ağaoğlu", "Çağlayan"}, {1254, 857}},
        {"Hebrew", {"שלום", "תל אביב", "ירושלים", "משה כהן"}, {1255, 862}},
        {"Lithuanian", {"Šiauliai", "Klaipėda", "Vilniaus gatvė", "Žąsų g. 12"}, {1257, 775}},
        {"Latvian", {"Rīga", "Jūrmala", "Liepāja, Lielā iela"}, {1257, 775}},
    };
    return cases;
}

QList<QByteArray> encodedIn(const QList<const char*>& values, int codePage, bool capitals) {
    QList<QByteArray> out;
    for (const char* v : values) {
        QString text = QString::fromUtf8(v);
        if (capitals) text = text.toUpper();
        out.append(iconvEncode(text, codePage));
    }
    return out;
}

// The sample's values as a code page reads them, one line.
std::string decodedIn(const QList<QByteArray>& sample, int codePage) {
    QStringList out;
    const engine::Codec* codec = engine::Codec::find(codePage);
    for (const QByteArray& v : sample) out.append(codec ? codec->decode(v) : QString());
    return out.join(u'|').toStdString();
}

}  // namespace

// Each language in each of its code pages, as the text of a table whose header names nothing
// or a Western default: the code page chosen reads the text back as it was written (where two
// code pages hold the same bytes for it, either will do).
TEST(CodepageDetector, EachLanguageInEachOfItsCodePages) {
    for (const LanguageCase& c : languageCases()) {
        for (int codePage : c.codePages) {
            for (bool capitals : {false, true}) {
                for (int declared : {0, 1252, 850, 437}) {
                    SCOPED_TRACE(QStringLiteral("%1 in %2%3, header %4")
                                     .arg(c.language)
                                     .arg(codePage)
                                     .arg(capitals ? " in capitals" : "")
                                     .arg(declared)
                                     .toStdString());
                    const QList<QByteArray> sample = encodedIn(c.values, codePage, capitals);
                    // Some capitals are missing from some DOS code pages (È from 437).
                    if (capitals && sample.contains(QByteArray())) continue;
                    ASSERT_FALSE(sample.contains(QByteArray()));
                    const engine::TextCodePage t = engine::chooseTextCodePage(
                        declared, {}, [&] { return sample; }, QStringLiteral("T.DBF"));
                    EXPECT_EQ(decodedIn(sample, t.codePage), decodedIn(sample, codePage))
                        << t.codePage;
                    EXPECT_NE(int(t.origin), int(engine::CodePageOrigin::Default));
                }
            }
        }
    }
}

namespace {

struct Choice {
    const char* what;
    QList<const char*> values;
    int bytesIn;   // the code page the values' bytes are in
    int declared;  // the header's
    int codePage;  // the one chosen
    engine::CodePageOrigin origin;
    const char* reason;  // a part of the reason given
};

// The values written again and again until they hold at least `count` non-ASCII characters.
QList<const char*> atLeast(QList<const char*> values, int count) {
    QList<const char*> out;
    int high = 0;
    while (high < count) {
        for (const char* v : values) {
            out.append(v);
            for (const char* p = v; *p; ++p) high += (uchar(*p) >= 0xC0);
        }
    }
    return out;
}

void checkChoices(const QList<Choice>& cases) {
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QByteArray> sample;
        for (const char* v : c.values) sample.append(iconvEncode(QString::fromUtf8(v), c.bytesIn));
        ASSERT_FALSE(sample.contains(QByteArray()));
        const engine::TextCodePage t = engine::chooseTextCodePage(
            c.declared, {}, [&] { return sample; }, QStringLiteral("T.DBF"));
        EXPECT_EQ(t.codePage, c.codePage) << t.reason.toStdString();
        EXPECT_EQ(int(t.origin), int(c.origin));
        EXPECT_TRUE(t.reason.contains(QString::fromUtf8(c.reason))) << t.reason.toStdString();
    }
}

}  // namespace

// A Western header is kept when the sample holds only a few bytes above 0x7F, and given up
// when it holds a few more; a table without a mark is read from one short word.
TEST(CodepageDetector, ShortTextsAndThinEvidence) {
    using engine::CodePageOrigin;
    checkChoices({
        {"one umlaut in 850 under a 1252 header",
         {"Müller"},
         850,
         1252,
         1252,
         CodePageOrigin::Header,
         "но байтов вне ASCII в нём лишь 1 — мало, чтобы не верить заголовку"},
        {"three bytes in 850 under a 1252 header",
         {"Bäckerei Müller", "Düsseldorf"},
         850,
         1252,
         1252,
         CodePageOrigin::Header,
         "лишь 3"},
        {"four bytes in 850 under a 1252 header",
         {"Bäckerei Müller", "Düsseldorf", "Größe"},
         850,
         1252,
         850,
         CodePageOrigin::Detected,
         "язык текста: немецкий"},
        {"German in 1252 under its header",
         {"Größe"},
         1252,
         1252,
         1252,
         CodePageOrigin::Header,
         "язык текста: немецкий"},
        {"one Russian word in 866, no mark",
         {"Дом"},
         866,
         0,
         866,
         CodePageOrigin::Detected,
         "русский"},
        {"one Greek word in 737, no mark",
         {"Αθήνα"},
         737,
         0,
         737,
         CodePageOrigin::Detected,
         "греческий"},
        {"one Hebrew word in 862, no mark",
         {"שלום"},
         862,
         0,
         862,
         CodePageOrigin::Detected,
         "иврит"},
        {"one Hebrew word in 862 in the order shown, no mark",
         {"םולש"},
         862,
         0,
         862,
         CodePageOrigin::Detected,
         "иврит"},
        {"one Polish word in 852, no mark",
         {"Łódź"},
         852,
         0,
         852,
         CodePageOrigin::Detected,
         "польский"},
        {"one Turkish word in 857, no mark",
         {"Şişli"},
         857,
         0,
         857,
         CodePageOrigin::Detected,
         "турецкий"},
        {"one Latvian word in 775, no mark",
         {"Rīga"},
         775,
         0,
         775,
         CodePageOrigin::Detected,
         "латышский"},
        {"the euro sign in 858, no mark",
         {"Preis: 5 € je Stück"},
         858,
         0,
         858,
         CodePageOrigin::Detected,
         "немецкий"},
        {"euro signs in 858 under an 850 header",
         {"Preis: 5 € je Stück", "Größe 3 €"},
         858,
         850,
         858,
         CodePageOrigin::Detected,
         "немецкий"},
        {"German in 850 under an 850 header, no euro",
         {"Preis: 5 DM je Stück", "Größe"},
         850,
         850,
         850,
         CodePageOrigin::Header,
         "немецкий"},
    });
}

// A header that names a code page with a sibling of the same languages gives way to it only
// on plenty of text that reads as the sibling and not as the header's.
TEST(CodepageDetector, ANamedHeaderAndItsSibling) {
    using engine::CodePageOrigin;
    const QList<const char*> polish = {"Łódź", "Spółka z o.o.", "Kraków, ul. Świętokrzyska"};
    const QList<const char*> greek = {"Αθήνα", "Παπαδόπουλος Γεώργιος", "οδός Ερμού 10"};
    const QList<const char*> russian = {"Абрамов Л.", "ул. Ленина, д. 5", "Жуков"};
    const QList<const char*> turkish = {"İstanbul", "Şişli", "Öztürk Ağaoğlu", "Çağlayan"};
    const QList<const char*> hebrew = {"שלום", "תל אביב", "ירושלים", "משה כהן"};
    checkChoices({
        {"Polish in 852 under a 1250 header", atLeast(polish, 24), 852, 1250, 852,
         CodePageOrigin::Detected, "польский"},
        {"Polish in 1250 under an 852 header", atLeast(polish, 24), 1250, 852, 1250,
         CodePageOrigin::Detected, "польский"},
        {"Polish in 1250 under its header", atLeast(polish, 24), 1250, 1250, 1250,
         CodePageOrigin::Header, "польский"},
        {"Greek in 737 under a 1253 header", atLeast(greek, 24), 737, 1253, 737,
         CodePageOrigin::Detected, "греческий"},
        {"Greek in 1253 under a 737 header", atLeast(greek, 24), 1253, 737, 1253,
         CodePageOrigin::Detected, "греческий"},
        {"Turkish in 857 under a 1254 header", atLeast(turkish, 24), 857, 1254, 857,
         CodePageOrigin::Detected, "турецкий"},
        {"Hebrew in 862 under a 1255 header", atLeast(hebrew, 24), 862, 1255, 862,
         CodePageOrigin::Detected, "иврит"},
        {"Russian in 866 under a 1251 header", atLeast(russian, 24), 866, 1251, 866,
         CodePageOrigin::Detected, "русский"},
        {"Russian in 1251 under an 866 header", atLeast(russian, 24), 1251, 866, 1251,
         CodePageOrigin::Detected, "русский"},
        {"a little Russian in 866 under a 1251 header",
         {"Абрамов Л."},
         866,
         1251,
         1251,
         CodePageOrigin::Header,
         "текста мало"},
        {"Russian in 1251 under its header", atLeast(russian, 24), 1251, 1251, 1251,
         CodePageOrigin::Header, "русский"},
        {"Greek in 737 under its header", atLeast(greek, 24), 737, 737, 737, CodePageOrigin::Header,
         "греческий"},
    });
}

// A header naming a code page none of our languages is written in (936, 932, 874, 865) keeps
// its text unless plenty of it reads plainly as another code page: Russian in 1251 under a
// 936 header decodes as Chinese characters, yet reads as Russian in 1251.
TEST(CodepageDetector, AHeaderPageWithoutALanguageOfOurs) {
    using engine::CodePageOrigin;
    const QList<const char*> russian = {"Абрамов Л.", "ул. Ленина, д. 5", "Жуков",
                                        "Примечание к заказу"};
    const QList<const char*> evenRussian = {"Москва", "Ленина", "Иванов", "Петров"};
    const QList<const char*> chinese = {"北京市朝阳区", "上海市浦东新区", "有限公司", "张伟"};
    const QList<const char*> japanese = {"東京都新宿区", "株式会社", "山田太郎", "カタカナ"};
    const QList<const char*> thai = {"กรุงเทพมหานคร", "บริษัท จำกัด", "สมชาย ใจดี"};
    const QList<const char*> danish = {"Søren Kjærgård", "Århus", "Frederiksberg Allé", "Næstved",
                                       "Højbjerg"};
    checkChoices({
        {"Russian in 1251 under a 936 header, cut where GBK cannot read it", atLeast(russian, 24),
         1251, 936, 1251, CodePageOrigin::Detected,
         "в кодовой странице заголовка (936) текст читается с ошибками"},
        {"Russian in 1251 under a 936 header, every byte a GBK character", atLeast(evenRussian, 24),
         1251, 936, 1251, CodePageOrigin::Detected,
         "намного лучше, чем в кодовой странице заголовка (936); язык текста: русский"},
        {"a little Russian in 1251 under a 936 header",
         {"Абрамов Л."},
         1251,
         936,
         936,
         CodePageOrigin::Header,
         "текста мало"},
        {"Chinese in 936 under its header", atLeast(chinese, 48), 936, 936, 936,
         CodePageOrigin::Header, ""},
        {"Japanese in 932 under its header", atLeast(japanese, 48), 932, 932, 932,
         CodePageOrigin::Header, ""},
        {"Thai in 874 under its header", atLeast(thai, 48), 874, 874, 874, CodePageOrigin::Header,
         ""},
        {"Danish in 865 under its header", atLeast(danish, 24), 865, 865, 865,
         CodePageOrigin::Header, ""},
        {"Russian in 1251 under an 865 header", atLeast(russian, 24), 1251, 865, 1251,
         CodePageOrigin::Detected, "русский"},
        {"Russian in 866 under a 932 header", atLeast(russian, 24), 866, 932, 866,
         CodePageOrigin::Detected, "русский"},
    });
}

// Tables whose text values mix languages, codes and ASCII words.
TEST(CodepageDetector, MixedTables) {
    using engine::CodePageOrigin;
    checkChoices({
        {"Russian with ASCII codes and English words, no mark",
         {"Order 17", "Петров П.П.", "Invoice A-1023", "Склад №2", "OOO Romashka"},
         1251,
         0,
         1251,
         CodePageOrigin::Detected,
         "русский"},
        {"Russian with ASCII codes, 866 under a 1252 header",
         {"XK-77", "Иванов И.И.", "Smith J.", "Москва"},
         866,
         1252,
         866,
         CodePageOrigin::Detected,
         "русский"},
        {"German, French and Spanish names in 850 under a 1252 header",
         {"Müller", "François Lefèvre", "José Muñoz", "Düsseldorf", "Société Générale"},
         850,
         1252,
         850,
         CodePageOrigin::Detected,
         ""},
        {"German, French and Spanish names in 1252 under its header",
         {"Müller", "François Lefèvre", "José Muñoz", "Düsseldorf", "Société Générale"},
         1252,
         1252,
         1252,
         CodePageOrigin::Header,
         ""},
        {"Greek with Latin product codes in 737, no mark",
         {"AB-12", "Product A", "Αθήνα", "Θεσσαλονίκη", "ΟΔΟΣ ΕΡΜΟΥ 5"},
         737,
         0,
         737,
         CodePageOrigin::Detected,
         "греческий"},
        {"Czech and Hungarian names in 852 under a 437 header",
         {"Dvořák", "Kovács Erzsébet", "Plzeň", "Győr"},
         852,
         437,
         852,
         CodePageOrigin::Detected,
         ""},
    });
}

namespace {

// True when glibc's iconv refuses bytes of a code page as no characters of it (EILSEQ); a
// sequence cut off at the end is no refusal.
bool iconvRefuses(const char* name, const QByteArray& bytes) {
    iconv_t cd = iconv_open("UTF-8", name);
    EXPECT_NE(cd, iconv_t(-1)) << name;
    if (cd == iconv_t(-1)) return false;
    QByteArray in = bytes, out(bytes.size() * 4 + 16, '\0');
    char *ip = in.data(), *op = out.data();
    size_t inLeft = size_t(in.size()), outLeft = size_t(out.size());
    const bool refused = iconv(cd, &ip, &inLeft, &op, &outLeft) == size_t(-1) && errno == EILSEQ;
    iconv_close(cd);
    return refused;
}

}  // namespace

// The bytes the readers warn about: a byte iconv leaves undefined at 0xA0 or above (below it
// we read the C1 control, as Windows does), malformed sequences of the multi-byte code pages
// and UTF-8 as iconv refuses them. A code page that defines every byte never needs a look.
TEST(Codepage, UndecodableBytesAreTheOnesIconvRefuses) {
    for (int codePage : {437, 737, 775,  850,  852,  857,  858,  860,  861,  862,  863, 865,
                         866, 874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
        SCOPED_TRACE(codePage);
        const engine::Codec& codec = *engine::Codec::find(codePage);
        bool anyUndefined = false;
        for (int b = 1; b < 256; ++b) {
            const char byte = char(b);
            const bool defined = b < 0xA0 || iconvChar(codePage, uchar(b)) != 0;
            anyUndefined = anyUndefined || !defined;
            EXPECT_EQ(codec.decodes(&byte, 1), defined) << "byte " << b;
        }
        EXPECT_EQ(codec.mayFail(), anyUndefined);
    }
    EXPECT_FALSE(engine::Codec::find(1251)->mayFail());
    EXPECT_FALSE(engine::Codec::find(866)->mayFail());
    EXPECT_TRUE(engine::Codec::find(1253)->mayFail());

    const struct {
        int codePage;
        const char* iconvName;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {932, "CP932", "\x82\xA0\x82\xA2 abc", true},
        {932, "CP932", "ab\x82 x", false},
        {932, "CP932", "ab\x82", true},  // cut off at the end
        {936, "GBK", "\xD6\xD0\xCE\xC4", true},
        {936, "GBK", "a\x81 b", false},
        {949, "CP949", "\xC7\xD1\xB1\xDB", true},
        {950, "BIG5", "\xA4\xA4\xA4\xE5", true},
        {65001, "UTF-8", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD", true},  // U+FFFD itself
        {65001, "UTF-8", "\x80", false},
        {65001, "UTF-8", "a\xC3(b", false},
        {65001, "UTF-8", "\xED\xA0\x80", false},  // a surrogate
        {65001, "UTF-8", "\xC0\xAF", false},      // an overlong '/'
        {65001, "UTF-8", "abc\xE2\x82", true},    // cut off at the end
        {65001, "UTF-8", QByteArray(600, 'a') + "\xFF" + QByteArray(600, '\xC3'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().left(40).toStdString());
        const engine::Codec& codec = *engine::Codec::find(c.codePage);
        EXPECT_TRUE(codec.mayFail());
        EXPECT_EQ(codec.decodes(c.bytes.constData(), c.bytes.size()), c.decodes);
        EXPECT_EQ(iconvRefuses(c.iconvName, c.bytes), !c.decodes);
        // What decode makes of it is still the text, the undecodable bytes as U+FFFD.
        EXPECT_EQ(codec.decode(c.bytes).contains(QChar(0xFFFD)),
                  !c.decodes || c.bytes.contains("\xEF\xBF\xBD"));
    }
}
