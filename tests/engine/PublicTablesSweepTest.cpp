// Every dBase fixture (our own and the public tables of other readers' test data in
// tests/fixtures/dbase/public) and damaged copies of each: a damage to the header is read as
// the undamaged table (with a note where the header's count was wrong) or refused, never
// shifted; a value made unreadable is warned about. No damaged copy reads without a word to
// anything but the table's own values.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;
using testing_support::readFile;
using testing_support::sourcePath;
using testing_support::writeFile;

namespace {

struct Read {
    QString error;  // empty when the table was read whole
    QStringList rows;
    QStringList warnings;
};

Read readAll(const QString& path) {
    Read r;
    try {
        auto table = openDBaseTable(path);
        auto warnings = std::make_shared<ReadWarnings>();
        table->reportTo(warnings, path);
        r.rows = dbase_test::textRows(*table);
        r.warnings = warnings->lines();
    } catch (const Error& e) {
        r.error = e.message();
    }
    return r;
}

int le16(const QByteArray& b, int at) {
    return uchar(b[at]) | uchar(b[at + 1]) << 8;
}

using dbase_test::setLe16;
using dbase_test::setLe32;

struct Layout {
    quint32 count = 0;
    int header = 0;
    int record = 0;
    struct Field {
        char type;
        int offset;
        int length;
    };
    QList<Field> fields;
    int lastDescriptor = 32;
};

Layout layoutOf(const QByteArray& b) {
    Layout l;
    l.count = uchar(b[4]) | uchar(b[5]) << 8 | uchar(b[6]) << 16 | quint32(uchar(b[7])) << 24;
    l.header = le16(b, 8);
    l.record = le16(b, 10);
    int offset = 1;
    for (int pos = 32; pos + 32 <= l.header && b[pos] != 0x0D && b[pos] != 0x0A; pos += 32) {
        l.fields.append({b[pos + 11], offset, uchar(b[pos + 16])});
        offset += uchar(b[pos + 16]);
        l.lastDescriptor = pos;
    }
    return l;
}

enum class Expect {
    Same,           // read, the undamaged table's rows
    SameOrRefused,  // those rows, or refused
    Refused,
};

struct Damage {
    const char* name;
    Expect expect;
    std::function<void(QByteArray&, const Layout&)> apply;
};

const QList<Damage> kHeaderDamages = {
    {"count one less", Expect::Same,
     [](QByteArray& b, const Layout& l) { setLe32(b, 4, l.count > 0 ? l.count - 1 : 0); }},
    {"count half", Expect::Same,
     [](QByteArray& b, const Layout& l) { setLe32(b, 4, l.count / 2); }},
    {"count none", Expect::Same, [](QByteArray& b, const Layout&) { setLe32(b, 4, 0); }},
    {"header length -1", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 8, l.header - 1); }},
    {"header length +1", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 8, l.header + 1); }},
    {"header length -32", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 8, l.header - 32); }},
    {"header length 33", Expect::SameOrRefused,
     [](QByteArray& b, const Layout&) { setLe16(b, 8, 33); }},
    {"record length -1", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 10, l.record - 1); }},
    {"record length +1", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 10, l.record + 1); }},
    {"record length +10", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { setLe16(b, 10, l.record + 10); }},
    {"first field one byte longer", Expect::SameOrRefused,
     [](QByteArray& b, const Layout&) { b[32 + 16] = char(uchar(b[32 + 16]) + 1); }},
    {"last field one byte shorter", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) {
         b[l.lastDescriptor + 16] = char(uchar(b[l.lastDescriptor + 16]) - 1);
     }},
    {"terminator blanked", Expect::SameOrRefused,
     [](QByteArray& b, const Layout& l) { b[l.lastDescriptor + 32] = ' '; }},
    {"end mark dropped", Expect::Same,
     [](QByteArray& b, const Layout& l) { b.truncate(l.header + qint64(l.count) * l.record); }},
    {"zeros after the end mark", Expect::Same,
     [](QByteArray& b, const Layout& l) {
         b.truncate(l.header + qint64(l.count) * l.record);
         b.append('\x1A').append(QByteArray(2 * l.record, '\0'));
     }},
    {"last record cut in half", Expect::Refused,
     [](QByteArray& b, const Layout& l) {
         b.truncate(l.header + qint64(l.count) * l.record - l.record / 2);
     }},
};

QStringList fixtureTables(const QString& dir) {
    QStringList out;
    for (const QString& sub : {QStringLiteral("."), QStringLiteral("public")})
        for (const QString& name :
             QDir(QDir(dir).filePath(sub)).entryList({"*.dbf", "*.DBF"}, QDir::Files))
            out << QDir(dir).filePath(sub + u'/' + name);
    return out;
}

}  // namespace

TEST(PublicTablesSweep, DamagedCopiesReadAsTheTableOrAreRefused) {
    const QStringList tables = fixtureTables(sourcePath("tests/fixtures/dbase"));
    ASSERT_GE(tables.size(), 12);
    int damaged = 0;
    for (const QString& table : tables) {
        SCOPED_TRACE(table.toStdString());
        const Read good = readAll(table);
        ASSERT_TRUE(good.error.isEmpty()) << good.error.toStdString();
        const QByteArray bytes = readFile(table);
        const Layout layout = layoutOf(bytes);
        if (layout.count == 0 || layout.fields.isEmpty()) continue;
        QTemporaryDir dir;
        // The companions (memo files) beside the copy.
        for (const QFileInfo& f : QFileInfo(table).dir().entryInfoList(QDir::Files))
            QFile::copy(f.filePath(), dir.filePath(f.fileName()));
        const QString copy = dir.filePath(QFileInfo(table).fileName());
        for (const Damage& d : kHeaderDamages) {
            SCOPED_TRACE(d.name);
            QByteArray b = bytes;
            d.apply(b, layout);
            QFile::remove(copy);
            writeFile(copy, b);
            const Read r = readAll(copy);
            ++damaged;
            if (d.expect == Expect::Refused) {
                EXPECT_FALSE(r.error.isEmpty()) << "read " << r.rows.size() << " records";
                continue;
            }
            if (!r.error.isEmpty()) {
                EXPECT_EQ(d.expect, Expect::SameOrRefused) << r.error.toStdString();
                EXPECT_TRUE(r.error.contains(QFileInfo(copy).fileName()));
                continue;
            }
            EXPECT_EQ(r.rows, good.rows) << r.warnings.join(" / ").toStdString();
            // A count the records outnumber is said.
            if (layoutOf(b).count != layout.count) {
                EXPECT_FALSE(r.warnings.isEmpty());
            }
        }
        // A byte no number, date or logical holds, in each such field of the first record:
        // the value reads as before, or there is a warning for that field.
        const int first = layout.header;
        for (int i = 0; i < layout.fields.size(); ++i) {
            const Layout::Field& f = layout.fields[i];
            if (f.type != 'N' && f.type != 'F' && f.type != 'D' && f.type != 'L') continue;
            for (const int at : {0, f.length - 1}) {
                QByteArray b = bytes;
                b[first + f.offset + at] = 'x';
                QFile::remove(copy);
                writeFile(copy, b);
                const Read r = readAll(copy);
                ++damaged;
                ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
                if (r.rows == good.rows) continue;
                EXPECT_EQ(r.rows.mid(1), good.rows.mid(1));
                ASSERT_EQ(r.warnings.size(), 1) << "field " << i + 1 << " changed in silence";
                EXPECT_TRUE(r.warnings[0].contains(u"(запись 1)")) << r.warnings[0].toStdString();
            }
        }
    }
    EXPECT_GT(damaged, 200);
}
