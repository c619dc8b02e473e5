// File names as bytes: every byte string comes back from its name unchanged, and a name shows
// its undecodable bytes readably.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "core/LocalPath.h"

using engine::localPath;
using engine::pathFromLocal;

namespace {

TEST(LocalPath, EveryByteStringSurvivesTheRoundTrip) {
    QList<QByteArray> names = {
        "SALES.DB",
        "Продажи.db",                        // UTF-8
        "\x8f\x90\x8e\x84\x80\x86\x88.DBF",  // CP866 from a DOS disk
        "stock\xff.dbf",                     // a stray byte
        "\xe2\x82",                          // a sequence cut short
        "\xc0\xaf",                          // an overlong form
        "\xed\xa0\x80",                      // a surrogate written as UTF-8
        "\xf4\x90\x80\x80",                  // beyond U+10FFFF
        "\xf0\x9f\x98\x80 emoji",            // outside the BMP, valid
        "mixed \xd0\x9f\xff\xd0\xb8 \x80\x80",
    };
    QByteArray all;
    for (int b = 1; b < 256; ++b) all += char(b);
    names.append(all);
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toHex().toStdString());
        EXPECT_EQ(localPath(pathFromLocal(name)), name);
    }
    // Valid UTF-8 stays the text it is; only undecodable bytes take the private-use block.
    EXPECT_EQ(pathFromLocal(QByteArray("Продажи.db")), QStringLiteral("Продажи.db"));
    EXPECT_EQ(pathFromLocal(QByteArray("a\xff")), QStringView(u"a\uF7FF").toString());
    EXPECT_EQ(pathFromLocal(QByteArray("\xf0\x9f\x98\x80")), QString::fromUtf8("\xf0\x9f\x98\x80"));
    // The price of the scheme: a name that really holds a character of that block is named by
    // the byte the character stands for.
    EXPECT_EQ(localPath(pathFromLocal(QByteArray("\xef\x9e\x80"))), QByteArray("\x80"));
}

TEST(LocalPath, MessagesShowUndecodableBytesAsEscapes) {
    const QString name = pathFromLocal(QByteArray("\x8f\x90\x8e.DBF и st\xff"));
    EXPECT_EQ(engine::readableText(name), QStringLiteral("\\x8F\\x90\\x8E.DBF и st\\xFF"));
    EXPECT_EQ(engine::readableText(QStringLiteral("обычное имя")), QStringLiteral("обычное имя"));

    // On the bytes standard error gets, also when a write ends inside a character.
    const QByteArray utf8 = QStringLiteral("Файл '%1' не найден").arg(name).toUtf8();
    const QByteArray expected = "Файл '\\x8F\\x90\\x8E.DBF и st\\xFF' не найден";
    EXPECT_EQ(engine::readableBytes(utf8), expected);
    for (qsizetype cut = 1; cut < utf8.size(); ++cut) {
        QByteArray carry;
        QByteArray shown = engine::readableBytes(utf8.left(cut), &carry);
        shown += engine::readableBytes(utf8.mid(cut), &carry);
        EXPECT_EQ(shown, expected) << cut;
        EXPECT_TRUE(carry.isEmpty());
    }
}

}  // namespace
