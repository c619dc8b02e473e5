#include "query/BatchMove.h"

#include "core/Error.h"

namespace engine {

namespace {

int indexOfName(const FieldDefs& defs, const QString& name) {
    for (int i = 0; i < defs.size(); ++i)
        if (defs[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

}  // namespace

void BatchMove::Execute() {
    m_moved = 0;
    if (!m_source || !m_destination)
        throw Error(QStringLiteral("Для переноса записей не заданы источник и приёмник"));
    if (!m_source->Active()) m_source->Open();

    // The sink takes one value for each field the destination was created with, in that
    // order; names are matched against those definitions, then against the stored ones.
    const FieldDefs& destDefs = m_destination->appendFieldDefs();
    if (destDefs.isEmpty()) m_destination->appendSink();  // throws: not a table created here
    const FieldDefList& storedDefs = m_destination->FieldDefs();
    QList<int> sourceOf(destDefs.size(), -1);  // destination field → source field index
    if (m_mappings.isEmpty()) {
        const int n = std::min<int>(destDefs.size(), m_source->FieldCount());
        for (int i = 0; i < n; ++i) sourceOf[i] = i;
    } else {
        // "NAME" moves the source field of that name into the destination field of the same
        // name; "DEST=SOURCE" names them apart.
        for (const QString& mapping : std::as_const(m_mappings)) {
            const qsizetype eq = mapping.indexOf(u'=');
            const QString destName = eq < 0 ? mapping : mapping.left(eq);
            const QString sourceName = eq < 0 ? mapping : mapping.mid(eq + 1);
            const int source = m_source->FieldByName(sourceName).Index();
            int dest = indexOfName(destDefs, destName);
            if (dest < 0 && storedDefs.size() == destDefs.size())
                dest = indexOfName(storedDefs, destName);
            if (dest < 0) throwFieldNotFound(destName);
            sourceOf[dest] = source;
        }
    }

    // A new dBase table declares the width and decimals of each number: the floats that come
    // without them are measured over the source first, so that their fields hold every value.
    const QList<int> measured = m_destination->fieldsToMeasure();
    if (!measured.isEmpty()) {
        for (m_source->First(); !m_source->Eof(); m_source->Next())
            for (int field : measured)
                m_destination->measureValue(
                    field, sourceOf[field] < 0 ? Value() : m_source->CurrentValue(sourceOf[field]));
    }

    m_destination->SetExpectedRecords(m_source->RecordCount());
    TableSink& sink = m_destination->appendSink();
    try {
        QList<Value> record(destDefs.size());
        for (m_source->First(); !m_source->Eof(); m_source->Next()) {
            for (int i = 0; i < destDefs.size(); ++i)
                record[i] = sourceOf[i] < 0 ? Value() : m_source->CurrentValue(sourceOf[i]);
            sink.append(record);
            ++m_moved;
            if (OnRecord) OnRecord();
        }
    } catch (...) {
        m_destination->abortAppend();
        throw;
    }
    m_destination->finishAppend();
}

}  // namespace engine
