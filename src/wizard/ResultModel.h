// The rows of an open data set for the result grid, read forward as the view scrolls to them:
// a result of a million records opens at once and only the rows shown so far are held. The
// model walks the data set's cursor (from its first record), so the set's current record moves
// as the user scrolls.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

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
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;

    // Rows read per fetch.
    static constexpr int kBatch = 256;

private:
    engine::DataSet& m_data;
    QStringList m_titles;
    QList<QStringList> m_rows;
    bool m_failed = false;
};
