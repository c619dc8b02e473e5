#include <gtest/gtest.h>

#include "engine/Codepage.h"
#include "engine/Value.h"

using engine::Value;

TEST(TextForm, FloatsUseDecimalCommaAndFifteenDigits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1234.5, "1234,5"},
        {-0.25, "-0,25"},
        {3, "3"},
        {1.5e20, "1,5E+20"},
        {1e15, "1E+15"},
        {999999999999999, "999999999999999"},
        {0.1 + 0.2, "0,3"},
        {0.00001, "0,00001"},
        {0.0000015, "1,5E-6"},
        {123456.789, "123456,789"},
        {-1e-7, "-1E-7"},
        {0, "0"},
        {100, "100"},
        {1.0 / 3, "0,333333333333333"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::textForm(Value::real(c.v)).toStdString(), c.text) << c.v;
}

TEST(TextForm, OtherKinds) {
    EXPECT_EQ(engine::textForm(Value()), "");
    EXPECT_EQ(engine::textForm(Value::integer(-42)), "-42");
    EXPECT_EQ(engine::textForm(Value::boolean(true)), "True");
    EXPECT_EQ(engine::textForm(Value::boolean(false)), "False");
    EXPECT_EQ(engine::textForm(Value::date(QDate(2024, 3, 5))), "05.03.2024");
    EXPECT_EQ(engine::textForm(Value::time(QTime(7, 8, 9))), "07:08:09");
    EXPECT_EQ(engine::textForm(Value::time(QTime(7, 8, 9, 50))), "07:08:09.050");
    EXPECT_EQ(engine::textForm(Value::dateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 0)))),
              "31.12.1999 23:59:00");
    EXPECT_EQ(engine::textForm(Value::bytes(QByteArray("\x01\xab", 2))), "01AB");
    EXPECT_EQ(engine::textForm(Value::text(QStringLiteral("Иванов"))), QStringLiteral("Иванов"));
}

TEST(Codepage, RoundTripsCyrillicAndMarksUnmappable) {
    const QString text = QStringLiteral("Ёлкин ёж №5 €");
    const auto& cp1251 = *engine::Codec::find(1251);
    const auto& cp866 = *engine::Codec::find(866);
    EXPECT_EQ(cp1251.decode(cp1251.encode(text)), text);
    EXPECT_EQ(cp866.encode(QStringLiteral("Ёё")), QByteArray("\xF0\xF1"));
    EXPECT_EQ(cp866.encode(QStringLiteral("€")), QByteArray("?"));
    EXPECT_EQ(cp1251.encode(QStringLiteral("Ж")), QByteArray("\xC6"));
    EXPECT_EQ(engine::Codec::find(12345), nullptr);
}
