// In-memory record sources and progress sinks for the writer tests: the writers take any
// engine::DataSet, so their output can be checked without a table file or a query.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <vector>

#include "common/Support.h"
#include "engine/DataSet.h"
#include "engine/TableFixture.h"
#include "export/ProgressSink.h"

namespace export_test {

class MemoryDataSet : public engine::DataSet {
public:
    MemoryDataSet(engine::FieldDefList defs, QList<QList<engine::Value>> rows)
        : m_defs(std::move(defs)), m_rows(std::move(rows)) {}
    void Open() override {
        bindFields(m_defs);
        m_active = true;
        m_pos = 0;
    }
    void Close() override {
        unbindFields();
        m_active = false;
    }
    void First() override { m_pos = 0; }
    void Next() override { ++m_pos; }
    bool Eof() const override { return m_pos >= m_rows.size(); }
    qint64 RecordCount() const override { return m_rows.size(); }
    const engine::FieldDefList& FieldDefs() const override { return m_defs; }
    engine::Value CurrentValue(int index) const override { return m_rows[m_pos][index]; }

private:
    engine::FieldDefList m_defs;
    QList<QList<engine::Value>> m_rows;
    qsizetype m_pos = 0;
};

// Text columns named by `names`, each row a list of texts; a null QString is a null value.
inline MemoryDataSet textData(const QStringList& names, const QList<QStringList>& rows) {
    engine::FieldDefList defs;
    for (const QString& n : names) defs.Add(n, engine::ftString, 40, false);
    QList<QList<engine::Value>> values;
    for (const QStringList& row : rows) {
        QList<engine::Value> v;
        for (const QString& s : row)
            v.append(s.isNull() ? engine::Value() : engine::Value::text(s));
        values.append(v);
    }
    return MemoryDataSet(defs, values);
}

// Records every call, so tests can see the steps and the maximum.
class RecordingProgress : public exporting::ProgressSink {
public:
    void step() override { ++steps; }
    void rescale(qint64 maximum) override { maxima.push_back(maximum); }
    void idle() override { ++idles; }
    int steps = 0;
    int idles = 0;
    std::vector<qint64> maxima;
};

// pxlib's view of a Paradox table (px_helper dump): a header line, then one line per record,
// its text read in `codePage`.
inline QStringList pxDump(const QString& path, int codePage = 1251) {
    return table_fixture::dumpParadox(path, codePage);
}

}  // namespace export_test
