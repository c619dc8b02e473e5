// The rows of an index (ColumnIndex.h), kept by where they begin.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <string_view>

#include "sql/TempSpace.h"

namespace engine::sql {

// Rows kept by number: in memory while they fit the budget (less what `otherUse` says is taken
// beside them), then in a temporary file in the system's temporary directory (removed from the
// directory as soon as it is open), whose bytes are reserved in `space` when one is given.
class RowStore {
public:
    RowStore(qint64 memoryBudget, TempSpace* space) : m_budget(memoryBudget), m_space(space) {}
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;
    // Keeps a row; returns where it is. Throws engine::Error when the temporary file cannot be
    // made or written, or the temporary space is used up.
    quint64 append(const QByteArray& row, qint64 otherUse);
    // The row kept at `offset`; the view lasts until the next call. Throws engine::Error when
    // the temporary file cannot be read.
    std::string_view row(quint64 offset);
    bool spilled() const { return bool(m_file); }
    qint64 memoryUsed() const { return m_memory.size(); }

private:
    void flush();
    qint64 m_budget;
    TempSpace* m_space;
    qint64 m_reserved = 0;
    quint64 m_size = 0;
    QByteArray m_memory;
    std::unique_ptr<QFile, TempSpace::ClosesAside> m_file;
    QString m_fileName;  // the name it had, for messages
    qint64 m_fileSize = 0;
    QByteArray m_pending;  // rows not yet written to the file
    QByteArray m_window;   // a stretch of the file read back
    qint64 m_windowStart = 0;
};

}  // namespace engine::sql
