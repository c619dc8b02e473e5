/*
 * Turns each record into one line of JSON text. open() encodes the column names once into m_keys,
 * and write() pairs those ready keys with the row's values by position in the buffer of m_output.
 * commit() and abandon() hand the outcome to m_output, so open() has to come before any record.
 */
#include "export/JsonLinesSink.h"

#include <QSet>

#include "core/Error.h"
#include "export/ProgramForms.h"
#include "export/TextEncoding.h"

namespace exporting {

JsonLinesSink::JsonLinesSink(QString fileName, bool standardOutput)
    : m_fileName(std::move(fileName)), m_standardOutput(standardOutput) {}

void JsonLinesSink::open(const SinkOpening& opening) {
    QSet<QString> names;
    m_keys.clear();
    for (const ExportColumn& c : opening.columns) {
        // The comparison is case-sensitive: "ID" and "id" are two different keys and both pass.
        if (names.contains(c.name))
            throw engine::Error(
                QStringLiteral("Два столбца с именем '%1': в объекте JSON имена должны быть "
                               "разными (дайте столбцам разные имена через AS)")
                    .arg(c.name));
        names.insert(c.name);
        engine::ByteBuffer key;
        if (!m_keys.empty()) key.append(',');
        const QByteArray utf8 = c.name.toUtf8();
        appendJsonString(utf8.constData(), utf8.size(), key);
        key.append(':');
        m_keys.emplace_back(key.data(), key.size());
    }
    m_output.open(m_fileName, m_standardOutput);
}

void JsonLinesSink::write(const SinkRow& row) {
    engine::ByteBuffer& out = m_output.buffer();
    out.append('{');
    // With no columns the loop adds nothing and the record is written as {}.
    for (size_t i = 0; i < m_keys.size(); ++i) {
        out.append(m_keys[i].constData(), m_keys[i].size());
        appendJsonValue(row.value(int(i)), out);
    }
    out.append("}\n", 2);
    m_output.flushIfFull();
}

QStringList JsonLinesSink::commit() {
    m_output.commit();
    return {m_standardOutput ? QStringLiteral("-") : m_fileName};
}

void JsonLinesSink::abandon() noexcept {
    m_output.abandon();
}

}  // namespace exporting
