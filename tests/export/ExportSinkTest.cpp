// feedSink's walk: what a sink is shown, in which order, and that a failure anywhere abandons
// it. The sink here records its calls; the writers' own tests read their files back.
#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "common/ExportTestData.h"
#include "core/Error.h"
#include "export/ExportSink.h"

namespace {

using export_test::RecordingProgress;
using export_test::textData;

// Appends each character's code in hexadecimal: a stand-in for a writer's code page.
class HexEncoding : public engine::OutputEncoding {
public:
    // Codes are neither padded nor separated: "2" is U+0032 and gives "32". A character outside
    // the basic plane would give two numbers, one for each UTF-16 unit.
    void append(QStringView text, engine::ByteBuffer& out) const override {
        for (QChar c : text) {
            const QByteArray hex = QByteArray::number(c.unicode(), 16);
            out.append(hex.constData(), hex.size());
        }
    }
};

// Set the switches before the walk starts. Each call is recorded before it can throw, so a failing
// call still stands in the list, just ahead of "abandon".
class RecordingSink : public exporting::ExportSink {
public:
    // Column names come from the opening and not from the data, which is why a request for "b" is
    // recorded as "column B".
    void open(const exporting::SinkOpening& opening) override {
        calls << "open";
        for (const exporting::ExportColumn& c : opening.columns) calls << "column " + c.name;
        if (failAt == "open") throw engine::Error("open failed");
    }
    // The encoding is a member of the sink, so the pointer stays good as long as the sink does.
    // Null means text only, and write() then leaves appendText alone.
    const engine::OutputEncoding* textEncoding() const override { return hex ? &m_hex : nullptr; }
    bool measures() const override { return measuring; }
    // Only the first column is recorded. A null has empty text, so its line is "measure " with the
    // trailing space.
    void measure(const exporting::SinkRow& row) override { calls << "measure " + row.text(0); }
    // Nullness is read from the value, since the text alone can't tell null from an empty string.
    // With hex set, each column adds a second cell: a null B and "x" in A become "null||x|78".
    void write(const exporting::SinkRow& row) override {
        QStringList cells;
        for (int c = 0; c < columns; ++c) {
            const engine::Value v = row.value(c);
            cells << (v.isNull() ? QStringLiteral("null") : row.text(c));
            if (hex) {
                engine::ByteBuffer out;
                row.appendText(c, out);
                cells << QString::fromLatin1(out.data(), out.size());
            }
        }
        calls << "write " + cells.join(u'|');
        // The row to fail at is picked by its first cell: "write x" stops at the row that starts
        // with x.
        if (failAt == "write " + cells.value(0)) throw std::runtime_error("write failed");
    }
    QStringList commit() override {
        calls << "commit";
        if (failAt == "commit") throw engine::Error("commit failed");
        return {"out.txt", "out.idx"};
    }
    void abandon() noexcept override { calls << "abandon"; }

    // Must not exceed the number of fields the walk is given, because write() asks the row for
    // this many.
    int columns = 2;
    bool hex = false;
    bool measuring = false;
    // "open", "commit", or "write " followed by a row's first cell. Left empty it matches no call,
    // so nothing fails.
    QString failAt;
    QStringList calls;

private:
    HexEncoding m_hex;
};

// The opening keeps a pointer to the progress, which must therefore outlive the walk. No names
// gives an opening without columns.
exporting::SinkOpening opening(RecordingProgress& progress, const QStringList& names) {
    exporting::SinkOpening o;
    for (const QString& n : names) o.columns.push_back({n, engine::ftString, 10});
    o.progress = &progress;
    return o;
}

TEST(ExportSinkTest, RowsFollowTheColumnsInEveryWalk) {
    struct Case {
        const char* name;
        bool hex;
        bool measuring;
        QStringList calls;
    };
    // The fields are asked for as b, a, so the record 1, 2 is written "2|1". In the encoding case
    // each text is followed by its code: 2 is 0x32 and 1 is 0x31.
    const Case cases[] = {
        {"values and text",
         false,
         false,
         {"open", "column B", "column A", "write 2|1", "write null|x", "commit"}},
        {"bytes of the sink's encoding",
         true,
         false,
         {"open", "column B", "column A", "write 2|32|1|31", "write null||x|78", "commit"}},
        {"a measuring walk first",
         false,
         true,
         {"open", "column B", "column A", "measure 2", "measure ", "write 2|1", "write null|x",
          "commit"}},
    };
    for (const Case& c : cases) {
        auto data = textData({"A", "B"}, {{"1", "2"}, {"x", QString()}});
        data.Open();
        RecordingSink sink;
        sink.hex = c.hex;
        sink.measuring = c.measuring;
        RecordingProgress progress;
        // Names are matched without regard to case, in the columns' order, not the data's.
        const QStringList files =
            exporting::feedSink(data, {"b", "a"}, sink, opening(progress, {"B", "A"}));
        EXPECT_EQ(sink.calls.join(", ").toStdString(), c.calls.join(", ").toStdString()) << c.name;
        EXPECT_EQ(files, QStringList({"out.txt", "out.idx"})) << c.name;
        // Two records give two steps even when a measuring walk came first, so measuring does not
        // advance the progress.
        EXPECT_EQ(progress.steps, 2) << c.name;
    }
}

// Steps count the records completed: a failure in the second leaves 1, while a failing commit
// comes after both and leaves 2. The unknown name is reported only after open, so that sink has to
// be abandoned too.
TEST(ExportSinkTest, AFailureAnywhereAbandonsTheSink) {
    struct Case {
        const char* name;
        QStringList fieldNames;
        QString failAt;
        QStringList calls;
        int steps;
    };
    const Case cases[] = {
        {"open refuses", {"A", "B"}, "open", {"open", "abandon"}, 0},
        {"second row fails",
         {"A", "B"},
         "write x",
         {"open", "write 1|2", "write x|null", "abandon"},
         1},
        {"commit fails",
         {"A", "B"},
         "commit",
         {"open", "write 1|2", "write x|null", "commit", "abandon"},
         2},
        {"a name the data lacks", {"A", "MISSING"}, "", {"open", "abandon"}, 0},
    };
    for (const Case& c : cases) {
        auto data = textData({"A", "B"}, {{"1", "2"}, {"x", QString()}});
        data.Open();
        RecordingSink sink;
        sink.failAt = c.failAt;
        RecordingProgress progress;
        // Without columns in the opening, the expected calls need no "column" lines. The walk
        // takes its fields from fieldNames.
        exporting::SinkOpening o = opening(progress, {});
        EXPECT_ANY_THROW(exporting::feedSink(data, c.fieldNames, sink, o)) << c.name;
        EXPECT_EQ(sink.calls.join(", ").toStdString(), c.calls.join(", ").toStdString()) << c.name;
        EXPECT_EQ(progress.steps, c.steps) << c.name;
    }
}

// With no record, no name is looked up: the sink is opened and committed empty.
TEST(ExportSinkTest, NoRecordLooksUpNoName) {
    auto data = textData({"A"}, {});
    data.Open();
    RecordingSink sink;
    RecordingProgress progress;
    exporting::feedSink(data, {"MISSING"}, sink, opening(progress, {"MISSING"}));
    EXPECT_EQ(sink.calls.join(", ").toStdString(), "open, column MISSING, commit");
}

// By field number, columns of equal names each take their own field.
TEST(ExportSinkTest, FieldNumbersTellEqualNamesApart) {
    // Field numbers count from 0 here: {1, 0} takes the second field, "2", before the first, "1".
    // By name both columns would be the same "A".
    auto data = textData({"A", "A"}, {{"1", "2"}});
    data.Open();
    RecordingSink sink;
    RecordingProgress progress;
    exporting::feedSinkByField(data, {1, 0}, sink, opening(progress, {"A", "A"}));
    EXPECT_EQ(sink.calls.join(", ").toStdString(), "open, column A, column A, write 2|1, commit");
}

}  // namespace
