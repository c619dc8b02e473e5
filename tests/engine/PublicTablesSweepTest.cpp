// Every dBase fixture (our own and the public tables of other readers' test data in
// tests/fixtures/dbase/public) and damaged copies of each: a damage to the header is read as
// the undamaged table (with a note where the header's count was wrong) or refused, never
// shifted; a value made unreadable is warned about. No damaged copy reads without a word to
// anything but the table's own values. Paradox tables of every field type, made by pxlib and
// damaged byte by byte in their header, their first block's header and their first record,
// are held to the same rule.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>

#include "DBaseTestSupport.h"
#include "ParadoxTestSupport.h"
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

namespace {

Read readParadox(const QString& path) {
    Read r;
    try {
        auto table = openParadoxTable(path);
        auto warnings = std::make_shared<ReadWarnings>();
        table->reportTo(warnings, path);
        r.rows = dbase_test::textRows(*table);
        r.warnings = warnings->lines();
    } catch (const Error& e) {
        r.error = e.message();
    }
    return r;
}

// Every Paradox field type, 300 records (several 4 KB blocks), memos in the .MB and in their
// leader.
QString paradoxDescription() {
    QString d = QStringLiteral(
        "NAME:A:12\tNUM:S:2\tLNG:I:4\tDAY:D:4\tMONEY:$:8\tREAL:N:8\tFLAG:L:1\tCLOCK:T:4\t"
        "STAMP:@:8\tAUTO:+:4\tDEC:#:17:2\tRAW:Y:4\tNOTE:M:12\tDATA:B:10\n");
    for (int i = 0; i < 300; ++i)
        d += QStringLiteral(
                 "имя %1\t%2\t%3\t2024-02-%4\t%5.25\t-%6.5\t%7\t%8\t"
                 "2001-02-03:%9\t%1\t-%10.45\t0A0B0C%11\t%12\t00FF%11\n")
                 .arg(i)
                 .arg(i - 150)
                 .arg(i * 1000 + 7)
                 .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                 .arg(i)
                 .arg(i * 3)
                 .arg(i % 2)
                 .arg(i * 60000)
                 .arg(i * 1000)
                 .arg(i * 11)
                 .arg(i % 100, 2, 10, QLatin1Char('0'))
                 .arg(i % 3 ? QStringLiteral("кратко")
                            : QStringLiteral("примечание длиннее лидера %1").arg(i));
    return d;
}

}  // namespace

TEST(PublicTablesSweep, DamagedParadoxCopiesReadAsTheTableOrAreRefusedOrSaySo) {
    QTemporaryDir dir;
    const QString made =
        paradox_test::makeWithPxlib(dir.path(), "MADE.DB", 1251, paradoxDescription());
    const Read good = readParadox(made);
    ASSERT_TRUE(good.error.isEmpty()) << good.error.toStdString();
    ASSERT_EQ(good.rows.size(), 300);
    ASSERT_TRUE(good.warnings.isEmpty());
    const QByteArray bytes = readFile(made);
    const QByteArray memos = readFile(dir.filePath("MADE.MB"));
    const int header = le16(bytes, 2);
    const int record = le16(bytes, 0);
    const QStringList names = {"NAME",  "NUM",   "LNG",  "DAY", "MONEY", "REAL", "FLAG",
                               "CLOCK", "STAMP", "AUTO", "DEC", "RAW",   "NOTE", "DATA"};
    const QString copy = dir.filePath("COPY.DB");
    writeFile(dir.filePath("COPY.MB"), memos);
    struct Place {
        const char* what;
        int from, to;  // bytes [from, to) of the .DB
        bool inRecord;
    };
    // Record size, header size, file type, block size, record count, first block, field count,
    // key fields, version; the first block's next, previous and last-record offset; the first
    // record.
    const QList<Place> places = {
        {"header", 0, 0x10, false},
        {"header", 0x21, 0x24, false},
        {"header", 0x39, 0x3A, false},
        {"block header", header, header + 6, false},
        {"first record", header + 6, header + 6 + record, true},
    };
    int damaged = 0;
    for (const Place& place : places)
        for (int at = place.from; at < place.to; ++at)
            for (const char value : {char(0xFF), char(0x85), char(0x7F), char(0x01)}) {
                if (bytes[at] == value) continue;
                SCOPED_TRACE(QStringLiteral("%1, byte 0x%2 = 0x%3")
                                 .arg(place.what)
                                 .arg(at, 0, 16)
                                 .arg(uchar(value), 2, 16, QLatin1Char('0'))
                                 .toStdString());
                QByteArray b = bytes;
                b[at] = value;
                QFile::remove(copy);
                writeFile(copy, b);
                const Read r = readParadox(copy);
                ++damaged;
                if (!r.error.isEmpty()) {
                    EXPECT_TRUE(r.error.contains("COPY.DB") || r.error.contains("COPY.MB"))
                        << r.error.toStdString();
                    continue;
                }
                if (!place.inRecord) {
                    // Read as the table, or another reading with a word for it.
                    if (r.rows != good.rows) {
                        EXPECT_FALSE(r.warnings.isEmpty());
                    }
                    continue;
                }
                ASSERT_EQ(r.rows.size(), good.rows.size());
                EXPECT_EQ(r.rows.mid(1), good.rows.mid(1));
                // A value of the damaged record that is gone is warned about in its field.
                const QStringList before = good.rows[0].split(u'|');
                const QStringList after = r.rows[0].split(u'|');
                ASSERT_EQ(after.size(), names.size());
                for (int i = 0; i < names.size(); ++i) {
                    if (before[i].isEmpty() || !after[i].isEmpty()) continue;
                    EXPECT_TRUE(r.warnings.join(u'\n').contains("«" + names[i] + "»"))
                        << names[i].toStdString() << " emptied in silence";
                }
            }
    EXPECT_GT(damaged, 400);
}
