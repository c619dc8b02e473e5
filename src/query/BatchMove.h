// Copies the records of a data set into a table just created, field by field through named
// mappings, in append mode. Values that must be cut to fit are cut and the copy goes on.
#pragma once

#include <QStringList>
#include <functional>

#include "engine/DataSet.h"
#include "engine/Table.h"

namespace engine {

class BatchMove {
public:
    void SetSource(DataSet* source) { m_source = source; }
    void SetDestination(Table* destination) { m_destination = destination; }
    // Field names, each both in the source and in the destination. Empty: by position.
    QStringList& Mappings() { return m_mappings; }

    // Called after each record copied (the progress window keeps moving).
    std::function<void()> OnRecord;

    // Appends every record of Source, from the first, to Destination. A mapping naming a field
    // the source lacks throws the field-not-found error before anything is appended.
    void Execute();
    qint64 MovedCount() const { return m_moved; }

private:
    DataSet* m_source = nullptr;
    Table* m_destination = nullptr;
    QStringList m_mappings;
    qint64 m_moved = 0;
};

}  // namespace engine
