// Code pages: every converter checked against Python's codecs, multi-byte text cut at a field's
// width, unknown code pages refused, and the detector that tells Russian from Western text.
#include <gtest/gtest.h>

#include "common/Support.h"
#include "engine/Codepage.h"
#include "engine/CodepageDetector.h"
#include "engine/Error.h"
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
