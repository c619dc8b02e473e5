// The text writer against bytes made elsewhere: each expected file is the Unicode text of the
// lines encoded by Python's own cp1251/cp866 codecs. Failures are real ones: a folder that does
// not exist, a full disk (a file size limit makes write() fail as a full disk does), a field
// the records lack; each must leave the earlier file untouched and no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <random>
#include <string>

#include "common/ExportTestData.h"
#include "common/FileSizeLimit.h"
#include "common/Support.h"
#include "core/Error.h"
#include "core/IoError.h"
#include "export/Export.h"
#include "export/TextEncoding.h"
#include "export/TextSink.h"

namespace {

using export_test::RecordingProgress;
using export_test::textData;
using exporting::TextCodePage;
using testing_support::FileSizeLimit;
using testing_support::python;
using testing_support::readFile;
using testing_support::writeFile;

// Encodes UTF-8 text with a Python codec: the oracle for every expected file.
QByteArray pyEncode(const QString& text, const char* codec) {
    // The text travels as an argument and the bytes come back through stdout.buffer, so Python
    // translates no line ends. With 'replace' a character the codec lacks becomes "?".
    const auto r = python(QStringLiteral("import sys; sys.stdout.buffer.write("
                                         "sys.argv[1].encode('%1', 'replace'))")
                              .arg(QLatin1String(codec)),
                          {text});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that has a result.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// Hidden files are listed too, so a temporary file whose name begins with a dot would show up.
// Without QDir::System a named pipe is left out.
QStringList dirEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The columns are what the source offers and the fields what is exported from it: they may be
// fewer, reordered, repeated or in another letter case, as "name" for NAME.
struct TextCase {
    const char* name;
    QStringList columns;
    QList<QStringList> rows;
    QStringList fields;
    QString separator;
    TextCodePage codePage;
    QByteArray expected;
};

TEST(TextSinkTest, LinesAreWrittenAsTheOracleEncodesThem) {
    const QStringList cols{"ID", "NAME", "CITY"};
    // The null NAME must come out as nothing between two separators. The second row holds the
    // separator and a line break inside its values, and both go into the file as they are, without
    // quotes.
    const QList<QStringList> rows{{"1", QString(), "Пётр"}, {"2", "Анна;Мария", "Тверь\r\nЮг"}};
    const QByteArray cp1251 =
        pyEncode(QString::fromUtf8("1;;Пётр\r\n2;Анна;Мария;Тверь\r\nЮг\r\n"), "cp1251");
    // DOS: the values in CP866, the separator № in Windows-1251 (0xB9).
    QByteArray dosNo = pyEncode(QStringLiteral("1"), "cp866") + "\xB9" + "\xB9" +
                       pyEncode(QStringLiteral("Пётр"), "cp866") + "\r\n" +
                       pyEncode(QStringLiteral("2"), "cp866") + "\xB9" +
                       pyEncode(QStringLiteral("Анна;Мария"), "cp866") + "\xB9" +
                       pyEncode(QStringLiteral("Тверь\r\nЮг"), "cp866") + "\r\n";
    // In the case of unmappable characters, the euro sign is byte 0x88 of Windows-1251 and
    // survives, while the check mark turns into "?". The expected literal is split after \x88
    // because the b that follows would be read as another hex digit.
    const TextCase cases[] = {
        {"semicolon, Windows", cols, rows, cols, ";", TextCodePage::Windows, cp1251},
        {"tab, reordered, DOS",
         cols,
         rows,
         {"CITY", "ID"},
         "\t",
         TextCodePage::Dos,
         pyEncode(QString::fromUtf8("Пётр\t1\r\nТверь\r\nЮг\t2\r\n"), "cp866")},
        {"bar, one field",
         cols,
         rows,
         {"name"},
         "|",
         TextCodePage::Windows,
         pyEncode(QString::fromUtf8("\r\nАнна;Мария\r\n"), "cp1251")},
        {"№ with DOS", cols, rows, cols, QStringLiteral("№"), TextCodePage::Dos, dosNo},
        {"empty separator", cols, rows, {"ID", "ID"}, "", TextCodePage::Windows, "11\r\n22\r\n"},
        {"unmappable becomes ?",
         {"X"},
         {{QStringLiteral("a€b✓")}},
         {"X"},
         ";",
         TextCodePage::Windows,
         "a\x88"
         "b?\r\n"},
        {"no records", cols, {}, cols, ";", TextCodePage::Dos, ""},
    };
    QTemporaryDir dir;
    for (const TextCase& c : cases) {
        const QString path = dir.filePath("out.txt");
        writeFile(path, QByteArray(5000, 'x'));  // a longer file that must be replaced
        auto data = textData(c.columns, c.rows);
        data.Open();
        RecordingProgress progress;
        exporting::writeTextFile(data, {c.fields, c.separator, c.codePage, path}, progress);
        // Compared as hex so that a failure shows readable bytes whatever the code page.
        EXPECT_EQ(readFile(path).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString())
            << c.name;
        // Progress moves once for each record, so the case without records must report no step at
        // all.
        EXPECT_EQ(progress.steps, c.rows.size()) << c.name;
        EXPECT_EQ(dirEntries(dir.path()), QStringList{"out.txt"}) << c.name;
    }
}

TEST(TextSinkTest, NameIsTrimmedOfBlanksAndControls) {
    QTemporaryDir dir;
    auto data = textData({"A"}, {{"z"}});
    data.Open();
    exporting::NullProgress progress;
    // The blank inside "b c.txt" belongs to the name and must survive; what surrounds the path
    // must not.
    exporting::writeTextFile(
        data, {{"A"}, ";", TextCodePage::Windows, " \t" + dir.filePath("b c.txt") + "  \x01"},
        progress);
    EXPECT_EQ(dirEntries(dir.path()), QStringList{"b c.txt"});
    EXPECT_EQ(readFile(dir.filePath("b c.txt")), QByteArray("z\r\n"));
}

TEST(TextSinkTest, LongestFileNameIsWritten) {
    QTemporaryDir dir;
    // 251 letters and the four of ".txt" leave no room for a suffix: a temporary name made by
    // lengthening this one would be refused by the file system.
    const QString name = QString(251, 'n') + ".txt";  // 255 bytes, the most a name may have
    auto data = textData({"A"}, {{"z"}});
    data.Open();
    exporting::NullProgress progress;
    exporting::writeTextFile(data, {{"A"}, ";", TextCodePage::Windows, dir.filePath(name)},
                             progress);
    EXPECT_EQ(dirEntries(dir.path()), QStringList{name});
}

// A named pipe chosen as the file is written into, not replaced by a regular file; with no
// reader at the other end it is refused at once instead of waiting for one.
TEST(TextSinkTest, NamedPipeIsWrittenIntoAndKept) {
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Asks the file system anew at each call, so a pipe replaced by a regular file under the same
    // name is noticed.
    auto isFifo = [&] {
        struct stat st;
        return ::stat(fifo.constData(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    exporting::NullProgress progress;
    {
        auto data = textData({"A"}, {{"1"}});
        data.Open();
        try {
            exporting::writeTextFile(
                data, {{"A"}, ";", TextCodePage::Windows, dir.filePath("pipe")}, progress);
            ADD_FAILURE() << "no error without a reader";
        } catch (const engine::IoError& e) {
            // ENXIO is what a non-blocking open for writing gives on a pipe nobody reads; a
            // blocking open would hang the test here.
            EXPECT_EQ(e.osError(), ENXIO);
        }
        EXPECT_TRUE(isFifo());
    }
    // The reader must be open before the export starts. O_NONBLOCK lets this open return although
    // there is no writer yet.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto data = textData({"A", "B"}, {{"1", "x"}, {"2", "y"}});
    data.Open();
    // Writing and reading happen one after the other in a single thread. That works because the
    // ten bytes of output fit in the pipe's buffer, so the export need not wait for the read
    // below.
    exporting::writeTextFile(data, {{"B", "A"}, ";", TextCodePage::Windows, dir.filePath("pipe")},
                             progress);
    char buffer[64];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // A failed read returns -1; taken as 0 it gives an empty array and a plain mismatch instead of
    // a negative size.
    EXPECT_EQ(QByteArray(buffer, int(std::max<ssize_t>(n, 0))), QByteArray("x;1\r\ny;2\r\n"));
    EXPECT_TRUE(isFifo());
    // The pipe itself is not in this list, since it is no regular file, so the list is empty
    // although the pipe is still there.
    EXPECT_EQ(dirEntries(dir.path()), QStringList{});  // no temporary file beside it
}

TEST(TextSinkTest, SeparatorOfEachChoice) {
    using exporting::SeparatorChoice;
    // The typed text counts only for Other, and then just its first character: "|x" gives "|".
    // Empty text gives an empty separator, which the writer accepts.
    EXPECT_EQ(exporting::separatorText(SeparatorChoice::Tab, "x"), "\t");
    EXPECT_EQ(exporting::separatorText(SeparatorChoice::Semicolon, "x"), ";");
    EXPECT_EQ(exporting::separatorText(SeparatorChoice::Other, "|x"), "|");
    EXPECT_EQ(exporting::separatorText(SeparatorChoice::Other, ""), "");
}

// A separator Windows-1251 lacks would be written as "?": refused in both code pages before the
// file is touched; every Windows-1251 character is taken.
TEST(TextSinkTest, SeparatorOutsideWindows1251IsRefusedAndTheFileKept) {
    for (const char* ok : {";", "|", "ж", "№", "€", "\xC2\xA4"})
        EXPECT_EQ(exporting::separatorRefusal(QString::fromUtf8(ok)), QString()) << ok;
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    testing_support::writeFile(path, "old\r\n");
    for (const TextCodePage codePage : {TextCodePage::Windows, TextCodePage::Dos}) {
        for (const char* bad : {"ä", "ß", "中", "\xE2\x80\x89"}) {
            const QString separator = QString::fromUtf8(bad);
            const QString refusal = exporting::separatorRefusal(separator);
            // The message must show the very character refused, so the user knows which one to
            // change.
            EXPECT_TRUE(refusal.contains(separator) &&
                        refusal.endsWith("Укажите другой символ разделитель"))
                << refusal.toStdString();
            auto data = textData({"A", "B"}, {{"x", "y"}});
            data.Open();
            exporting::NullProgress progress;
            try {
                exporting::writeTextFile(data, {{"A", "B"}, separator, codePage, path}, progress);
                ADD_FAILURE() << bad << " written";
            } catch (const engine::Error& e) {
                // The writer must refuse with the same words as separatorRefusal, so a check made
                // beforehand and the export itself agree.
                EXPECT_EQ(e.message(), refusal);
            }
            EXPECT_EQ(readFile(path), QByteArray("old\r\n"));
            EXPECT_EQ(dirEntries(dir.path()), QStringList{"keep.txt"});
        }
    }
}

TEST(TextSinkTest, FailedExportLeavesTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    const QByteArray old = "old content\r\n";

    // Each line takes 11 bytes besides its number, which makes about 3.3 million bytes in all, far
    // beyond the limit of 65536. The write therefore fails with many records still to come.
    QList<QStringList> many;
    for (int i = 0; i < 200000; ++i) many.append({QString::number(i), "значение"});

    // The expected text is a part of the message: the missing field's name in one case, the target
    // file's name in the other.
    struct Failure {
        const char* name;
        QStringList fields;
        QList<QStringList> rows;
        rlim_t limit;  // 0: none
        QString expectedText;
    };
    const Failure failures[] = {
        {"field not found", {"A", "MISSING"}, {{"1", "2"}}, 0, "Поле 'MISSING' не найдено"},
        {"disk full", {"A", "B"}, many, 64 * 1024, "keep.txt"},
    };
    for (const Failure& f : failures) {
        // Written afresh for each case, so damage done by one cannot pass into the next.
        writeFile(path, old);
        auto data = textData({"A", "B"}, f.rows);
        data.Open();
        exporting::NullProgress progress;
        try {
            if (f.limit) {
                // Lives only in this block: the exception destroys it on the way out, before the
                // handler below runs.
                FileSizeLimit limit(f.limit);
                exporting::writeTextFile(data, {f.fields, ";", TextCodePage::Windows, path},
                                         progress);
            } else {
                exporting::writeTextFile(data, {f.fields, ";", TextCodePage::Windows, path},
                                         progress);
            }
            ADD_FAILURE() << f.name << ": no error";
        } catch (const engine::Error& e) {
            EXPECT_TRUE(e.message().contains(f.expectedText))
                << f.name << ": " << e.message().toStdString();
            // The system's code is checked only when the error carries one; a field that is not
            // found need not. EFBIG is the code of a write beyond the process's file size limit.
            if (const auto* io = dynamic_cast<const engine::IoError*>(&e)) {
                EXPECT_EQ(io->osError(), EFBIG) << f.name;
                EXPECT_TRUE(e.message().contains(QStringLiteral("код ошибки"))) << f.name;
            }
        }
        EXPECT_EQ(readFile(path), old) << f.name;
        EXPECT_EQ(dirEntries(dir.path()), QStringList{"keep.txt"}) << f.name;
    }
}

TEST(TextSinkTest, FileThatCannotBeCreatedNamesItAndItsCode) {
    QTemporaryDir dir;
    writeFile(dir.filePath("plain"), "x");
    // Three ways for creation to fail: a folder that is missing, a regular file standing where a
    // folder is needed, and a folder given as the file itself. Each must keep its own system code
    // rather than a common one.
    const struct {
        QString path;
        int error;
    } cases[] = {
        {dir.filePath("no/such/dir/out.txt"), ENOENT},
        {dir.filePath("plain/out.txt"), ENOTDIR},
        {dir.path(), EISDIR},
    };
    for (const auto& c : cases) {
        auto data = textData({"A"}, {{"1"}});
        data.Open();
        exporting::NullProgress progress;
        try {
            exporting::writeTextFile(data, {{"A"}, ";", TextCodePage::Windows, c.path}, progress);
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const engine::IoError& e) {
            EXPECT_EQ(e.osError(), c.error) << c.path.toStdString();
            EXPECT_TRUE(e.message().contains(c.path)) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не могу создать файл")));
        }
    }
    // Nothing was created on the way, neither the missing folders nor a temporary file.
    EXPECT_EQ(dirEntries(dir.path()), QStringList{"plain"});
}

}  // namespace

// Values whose bytes hold the separator, CR or LF are counted, one for each such value however
// many it holds, with separators of one byte and of more (UTF-8), none, and long values.
TEST(TextSinkTest, ValuesThatShiftColumnsAreCounted) {
    // In UTF-8 the 33 letters take 66 bytes, so the tab is the third byte of the fifth block of
    // sixteen: a search that stopped after the first blocks would miss it.
    const QString longValue = QString(33, u'ж') + "\t" + QString(20, u'z');
    QList<QStringList> many;
    // Odd numbers get the value with the separator, so exactly 500 of the 1000 records count.
    for (int i = 0; i < 1000; ++i)
        many.append({QString::number(i), i % 2 ? QStringLiteral("a;b") : QStringLiteral("ab")});
    // The count is of values, not of breaks: "a;;b", "c;d" and ";" make 3 although they hold four
    // separators. With an empty separator only CR and LF count, so "a\r\nb" gives 1.
    const struct {
        const char* name;
        QString separator;
        TextCodePage page;
        QList<QStringList> rows;
        qint64 expected;
    } cases[] = {
        {"separator, CR LF, none",
         ";",
         TextCodePage::Windows,
         {{"a;b", "c"}, {"x", "y\r\nz"}, {"plain", "none"}},
         2},
        {"one value, many separators", ";", TextCodePage::Windows, {{"a;;b", "c;d"}, {";", ""}}, 3},
        {"lone CR and LF", "\t", TextCodePage::Dos, {{"a\rb", "c"}, {"d", "e\n"}}, 2},
        {"past sixteen bytes", "\t", TextCodePage::Utf8, {{longValue, longValue}, {"x", "y"}}, 2},
        {"№ as the separator in Windows",
         QStringLiteral("№"),
         TextCodePage::Windows,
         {{"№5", "6"}},
         1},
        // The separator keeps its Windows-1251 byte; a value's № is CP866's.
        {"№ as the separator in DOS", QStringLiteral("№"), TextCodePage::Dos, {{"№5", "6"}}, 0},
        {"two bytes in UTF-8",
         QStringLiteral("§"),
         TextCodePage::Utf8,
         {{"x§y", "q"}, {"§", "r"}, {"plain", "s"}},
         2},
        {"no separator", "", TextCodePage::Windows, {{"a\r\nb", "c"}, {"d", "e"}}, 1},
        {"a thousand lines", ";", TextCodePage::Windows, many, 500},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        auto data = textData({"A", "B"}, c.rows);
        data.Open();
        exporting::NullProgress progress;
        const exporting::TextExportResult result = exporting::writeTextFile(
            data, {{"A", "B"}, c.separator, c.page, dir.filePath("out.txt")}, progress);
        // Values with breaks are still written, so they must not lower the number of records.
        EXPECT_EQ(result.records, c.rows.size()) << c.name;
        EXPECT_EQ(result.valuesWithBreaks, c.expected) << c.name;
    }
}

// The bytes that may begin a break, counted sixteen at a time, against a count byte by byte: at
// every length up to past the blocks counted together (255 of 16 bytes), lines of nothing else
// among them, with and without quoting.
TEST(TextSinkTest, BreakBytesAreCountedAtEveryLength) {
    // The fixed seed makes the lines the same on every run, so a failing length can be repeated.
    std::mt19937 random(20261221);
    // The quote counts only when quoting is on, and 0xFF and 0 are there as the extreme byte
    // values that must not count.
    const char bytes[] = {'\r', '\n', ';', '"', 'a', '\xFF', '\0', '5'};
    for (const bool quote : {false, true}) {
        const exporting::BreakFinder finder(";", quote);
        // Every length up to 300 covers each possible remainder after whole blocks; steps of 37
        // then keep the test short. The last lengths, 4111, 4148 and 4185, lie past 255 blocks,
        // which are 4080 bytes.
        for (int length = 0; length < 4200; length += length < 300 ? 1 : 37) {
            for (const bool all : {false, true}) {
                // With nothing but separators every byte counts, which fills a tally fastest: one
                // kept in a single byte is full after 255 blocks and would wrap to 0 at the next.
                std::string line(size_t(length), ';');
                if (!all)
                    for (char& c : line) c = bytes[random() % sizeof bytes];
                qsizetype expected = 0;
                for (const char c : line)
                    expected += c == '\r' || c == '\n' || c == ';' || (quote && c == '"');
                ASSERT_EQ(finder.breakBytes(line.data(), qsizetype(line.size())), expected)
                    << length << (quote ? " quoting" : "") << (all ? " all" : "");
            }
        }
    }
}
