#include "wizard/ResultModel.h"

#include <QTimer>
#include <algorithm>
#include <climits>

#include "engine/DataSet.h"
#include "widgets/MessageBoxes.h"

ResultModel::ResultModel(engine::DataSet& data, QObject* parent)
    : QAbstractTableModel(parent), m_data(data) {
    if (!m_data.Active()) return;
    for (int i = 0; i < m_data.FieldCount(); ++i) {
        m_titles << m_data.Fields(i).FieldName();
        m_defs << m_data.Fields(i).Def();
    }
    if (m_titles.isEmpty()) return;
    // A grid row is addressed by an int: a larger result shows its first INT_MAX rows.
    m_rows = std::clamp<qint64>(m_data.RecordCount(), 0, INT_MAX);
    // The first page, read now: the grid opens on it and the columns are sized by it. A record
    // that cannot be read there ends the grid before the view sees it.
    pageOf(0);
    if (m_readableRows >= 0) m_rows = m_readableRows;
    m_viewing = true;
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows);
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows) return {};
    const Page* page = pageOf(index.row());
    if (!page || index.row() - page->first >= page->rows.size()) return {};
    return page->rows[index.row() - page->first].value(index.column());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return m_titles.value(section);
    return section + 1;
}

QStringList ResultModel::sample(int column) const {
    QStringList texts;
    for (qint64 row = 0; row < std::min<qint64>(m_rows, kSampleRows); ++row) {
        const Page* page = pageOf(row);
        if (!page || row - page->first >= page->rows.size()) break;
        texts << page->rows[row - page->first].value(column);
    }
    return texts;
}

qint64 ResultModel::rowsHeld() const {
    qint64 n = 0;
    for (const Page& page : m_pages) n += page.rows.size();
    return n;
}

const ResultModel::Page* ResultModel::pageOf(qint64 row) const {
    if (row < 0 || row >= m_rows || (m_readableRows >= 0 && row >= m_readableRows)) return nullptr;
    const qint64 first = row - row % kPageRows;
    for (Page& page : m_pages) {
        if (page.first == first) {
            page.used = ++m_clock;
            return &page;
        }
    }
    Page fresh;
    fresh.first = first;
    fresh.used = ++m_clock;
    const qint64 end = std::min<qint64>(first + kPageRows, m_rows);
    try {
        m_data.Seek(first);
        for (qint64 r = first; r < end && !m_data.Eof(); ++r) {
            QStringList texts;
            texts.reserve(m_titles.size());
            for (int c = 0; c < m_titles.size(); ++c) texts << m_data.CurrentText(c);
            fresh.rows << texts;
            m_data.Next();
        }
    } catch (...) {
        readFailed(first + fresh.rows.size(), std::current_exception());
    }
    if (m_pages.size() >= size_t(kCachedPages)) {
        auto oldest =
            std::min_element(m_pages.begin(), m_pages.end(),
                             [](const Page& a, const Page& b) { return a.used < b.used; });
        *oldest = std::move(fresh);
        return &*oldest;
    }
    m_pages.push_back(std::move(fresh));
    return &m_pages.back();
}

// A record that cannot be read ends the grid there; the error is reported once, after the view
// has finished the pass that asked for the row.
void ResultModel::readFailed(qint64 atRow, std::exception_ptr error) const {
    if (m_readableRows >= 0) return;
    m_readableRows = atRow;
    if (m_viewing) {
        auto* self = const_cast<ResultModel*>(this);
        QTimer::singleShot(0, self, [self, atRow] { self->endRowsAt(atRow); });
    }
    QTimer::singleShot(0, [error] { widgets::reportException(error); });
}

void ResultModel::endRowsAt(qint64 row) {
    if (row >= m_rows) return;
    beginRemoveRows({}, int(row), int(m_rows - 1));
    m_rows = row;
    endRemoveRows();
}
