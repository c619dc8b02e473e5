// File names as bytes: every byte string comes back from its name unchanged, and a name shows
// its undecodable bytes readably.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QScopeGuard>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdlib>

#include "common/Support.h"
#include "core/Error.h"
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

namespace {

using testing_support::makeRawFolder;
using testing_support::pythonListing;
using testing_support::writeRaw;

// Names in the bytes a DOS disk gives them (CP866), with stray bytes, and names that read alike.
class NamesAsQtGivesThem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        base = QFile::encodeName(dir.path());
        writeRaw(base + "/" + sales, "table");
        writeRaw(base +
                     "/st\xff"
                     "ck.dbf",
                 "table");
        makeRawFolder(base + "/" + archive);
        makeRawFolder(base + "/" + archive + "/2024\xff");
        writeRaw(base + "/" + archive + "/2024\xff/" + report, "table");
        makeRawFolder(base + "/Данные");
        writeRaw(base + "/Данные/" + sales, "table");
        // Three names Qt reads as "a\uFFFD.db": two stray bytes and a real U+FFFD.
        writeRaw(base + "/a\xfe.db", "1");
        writeRaw(base + "/a\xff.db", "2");
        writeRaw(base + "/u\xef\xbf\xbd.db", "3");
        writeRaw(base + "/u\xff.db", "4");
        makeRawFolder(base + "/d\xfe");
        makeRawFolder(base + "/d\xff");
    }
    void TearDown() override { testing_support::removeRawTree(base); }

    QTemporaryDir dir;
    QByteArray base;
    const QByteArray sales = "\x8f\x90\x8e\x84\x80\x86\x88.DB";    // ПРОДАЖИ.DB
    const QByteArray archive = "\x80\x90\x95\x88\x82";             // АРХИВ
    const QByteArray report = "\x8e\xe2\xe7\xa5\xe2 \xa7\xa0.DB";  // Отчет за.DB
};

TEST_F(NamesAsQtGivesThem, EachLossyComponentBecomesTheEntryThatReadsSo) {
    // A desktop's file dialog answers with a URL of the name's bytes (the portal) or with the
    // name read as UTF-8 (GTK): Qt makes of both what QFile::decodeName makes of the bytes.
    const auto fromPortal = [](const QByteArray& bytes) {
        return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/")).toLocalFile();
    };
    const QString root = dir.path();
    const struct {
        const char* what;
        QString qtPath;     // as a dialog gives it
        QByteArray system;  // the bytes it names
    } cases[] = {
        {"a name in CP866", fromPortal(base + "/" + sales), base + "/" + sales},
        {"a stray 0xFF", root + QStringView(u"/st\uFFFDck.dbf").toString(),
         base + "/st\xff"
                "ck.dbf"},
        {"folders in CP866 and with 0xFF, a blank in the name",
         QFile::decodeName(base + "/" + archive + "/2024\xff/" + report),
         base + "/" + archive + "/2024\xff/" + report},
        {"a folder in UTF-8 holds a name in CP866", root + "/Данные/" + QFile::decodeName(sales),
         base + "/Данные/" + sales},
        {"a new name typed in a folder of CP866",
         QFile::decodeName(base + "/" + archive + "/2024\xff/новый.txt"),
         base + "/" + archive + "/2024\xff/новый.txt"},
        {"a new name with nothing to resolve", root + "/новый файл.txt", base + "/новый файл.txt"},
        {"no entry reads so: kept as given", QFile::decodeName(base + "/nope\xfe.db"),
         base + "/nope\xef\xbf\xbd.db"},
        {"a missing folder: the rest as given", QFile::decodeName(base + "/gone\xfe/" + sales),
         base + "/gone\xef\xbf\xbd/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                "\xef\xbf\xbd\xef\xbf\xbd.DB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString resolved = engine::pathFromQt(c.qtPath);
        EXPECT_EQ(localPath(resolved).toHex(' '), c.system.toHex(' '));
        // The form Qt shows for the resolved name is what it gave.
        EXPECT_EQ(engine::qtPathOf(resolved), c.qtPath);
    }
    // Python's listing of the folder the deepest case names: the bytes are the file's.
    EXPECT_EQ(pythonListing(base + "/" + archive + "/2024\xff"), QList<QByteArray>{report});
}

TEST_F(NamesAsQtGivesThem, NamesThatReadAlikeAreRefusedNamingTheFolder) {
    const QString root = dir.path();
    const struct {
        const char* what;
        QString qtPath;
        QString name;   // the component that reads alike
        QString names;  // the entries, as the message shows them
    } cases[] = {
        {"two stray bytes", QFile::decodeName(base + "/a\xff.db"),
         QStringView(u"a\uFFFD.db").toString(), "'a\\xFE.db', 'a\\xFF.db'"},
        {"a real U+FFFD and a stray byte", QFile::decodeName(base + "/u\xff.db"),
         QStringView(u"u\uFFFD.db").toString(),
         QStringView(u"'u\uFFFD.db', 'u\\xFF.db'").toString()},
        {"two folders on the way", QFile::decodeName(base + "/d\xff/x.txt"),
         QStringView(u"d\uFFFD").toString(), "'d\\xFE', 'd\\xFF'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const QString resolved = engine::pathFromQt(c.qtPath);
            ADD_FAILURE() << "resolved to " << localPath(resolved).toHex(' ').toStdString();
        } catch (const engine::Error& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("В папке '%1' имя '%2' носят несколько файлов (%3): их "
                                     "имена не в кодировке UTF-8 и читаются одинаково, поэтому "
                                     "нельзя узнать, какой из них выбран. Переименуйте их.")
                          .arg(root, c.name, c.names));
        }
    }
}

// Folders made and temporary files placed by the bytes of their names: what $TMPDIR or --to
// name, listed by Python.
TEST_F(NamesAsQtGivesThem, FoldersAndTemporaryFilesKeepTheirBytes) {
    const QByteArray made = base + "/out\xff/" + archive + "/sub";
    ASSERT_TRUE(engine::makePath(pathFromLocal(made)));
    EXPECT_TRUE(engine::makePath(pathFromLocal(made + "/")));  // there already
    EXPECT_EQ(pythonListing(base + "/out\xff"), QList<QByteArray>{archive});
    EXPECT_EQ(pythonListing(base + "/out\xff/" + archive), QList<QByteArray>{"sub"});
    EXPECT_FALSE(engine::makePath(pathFromLocal(base + "/" + sales + "/x")));  // under a file

    const QByteArray folder = base + "/" + archive + "/2024\xff";
    const QByteArray former = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("TMPDIR", former);
        else
            qunsetenv("TMPDIR");
    });
    qputenv("TMPDIR", folder + "/");
    char* real = ::realpath(folder.constData(), nullptr);
    ASSERT_NE(real, nullptr);
    const QByteArray realFolder(real);
    std::free(real);
    EXPECT_EQ(localPath(engine::temporaryFolder()), realFolder);

    QFile file;
    QString name;
    ASSERT_TRUE(engine::openTemporaryFile(file, engine::temporaryFolder(), "velloran-test-", name));
    ASSERT_EQ(file.write("spilled"), 7);
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(file.readAll(), QByteArray("spilled"));
    // The kernel's name of the open file: in that folder, and gone from it.
    char link[4096] = {};
    const QByteArray fd = "/proc/self/fd/" + QByteArray::number(file.handle());
    ASSERT_GT(::readlink(fd.constData(), link, sizeof link - 1), 0);
    const QByteArray opened(link);
    EXPECT_TRUE(opened.startsWith(realFolder + "/velloran-test-")) << opened.toStdString();
    EXPECT_TRUE(opened.endsWith(" (deleted)")) << opened.toStdString();
    EXPECT_EQ(localPath(name), opened.chopped(10));
    EXPECT_EQ(pythonListing(folder), QList<QByteArray>{report});
}

}  // namespace
