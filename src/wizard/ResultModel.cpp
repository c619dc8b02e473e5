#include "wizard/ResultModel.h"

#include <QTimer>

#include "engine/DataSet.h"
#include "widgets/MessageBoxes.h"

ResultModel::ResultModel(engine::DataSet& data, QObject* parent)
    : QAbstractTableModel(parent), m_data(data) {
    if (!m_data.Active()) return;
    for (int i = 0; i < m_data.FieldCount(); ++i) m_titles << m_data.Fields(i).FieldName();
    m_data.First();
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows.size()) return {};
    return m_rows[index.row()].value(index.column());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return m_titles.value(section);
    return section + 1;
}

bool ResultModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !m_failed && m_data.Active() && !m_titles.isEmpty() &&
           !m_data.Eof();
}

void ResultModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    QList<QStringList> batch;
    try {
        while (batch.size() < kBatch && !m_data.Eof()) {
            QStringList row;
            row.reserve(m_titles.size());
            for (int c = 0; c < m_titles.size(); ++c)
                row << engine::textForm(m_data.CurrentValue(c));
            batch << row;
            m_data.Next();
        }
    } catch (...) {
        // A record that cannot be read ends the grid there; the error is reported once the
        // view has finished its layout pass.
        m_failed = true;
        QTimer::singleShot(0, [error = std::current_exception()] { widgets::reportException(error); });
    }
    if (batch.isEmpty()) return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + batch.size() - 1));
    m_rows << batch;
    endInsertRows();
}
