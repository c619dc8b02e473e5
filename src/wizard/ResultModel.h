// The rows of an open data set for the result grid, over random access: the grid has every
// record's row from the start (the count is known when the data set opens), and a row's texts
// are read only when the view asks for them, a page of rows at a time from wherever it stands
// (the data set's Seek), into a cache of a few pages. So a result of a million records opens
// at once, Ctrl+End or the scroll bar's thumb reach its last record at once, and the memory
// held stays the same at any position. Reading moves the data set's current record.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <vector>

#include "engine/FieldType.h"

namespace engine {
class DataSet;
}

class ResultModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // A closed data set gives an empty grid without columns.
    explicit ResultModel(engine::DataSet& data, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The texts of column `column` in the first rows (at most kSampleRows), for sizing it.
    QStringList sample(int column) const;
    // The definition of column `column` as the data set declares it (its type, its size).
    engine::FieldDef fieldDef(int column) const { return m_defs.value(column); }

    // Rows read per page, and pages kept.
    static constexpr int kPageRows = 128;
    static constexpr int kCachedPages = 24;
    static constexpr int kSampleRows = 100;
    // Rows whose texts are held now (at most kPageRows * kCachedPages).
    qint64 rowsHeld() const;

private:
    struct Page {
        qint64 first = 0;
        QList<QStringList> rows;
        quint64 used = 0;
    };
    // The page holding `row`, read when not cached; null when the row cannot be read.
    const Page* pageOf(qint64 row) const;
    void readFailed(qint64 atRow, std::exception_ptr error) const;
    void endRowsAt(qint64 row);

    engine::DataSet& m_data;
    QStringList m_titles;
    engine::FieldDefs m_defs;
    qint64 m_rows = 0;
    mutable std::vector<Page> m_pages;
    mutable quint64 m_clock = 0;
    // The first row that could not be read; the grid ends there.
    mutable qint64 m_readableRows = -1;
    bool m_viewing = false;
};
