// Helpers of the dBase tests: tables laid out byte by byte (for the versions and types no
// installed library writes) and every live record of a table as its text forms.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstring>

#include "core/ByteOrder.h"
#include "engine/TableFile.h"

namespace dbase_test {

// Overwrites a little-endian header field of a table's bytes (damaging a header on purpose).
inline void setLe16(QByteArray& b, int at, int v) {
    engine::putLe16(b.data() + at, std::uint32_t(v));
}
inline void setLe32(QByteArray& b, int at, quint32 v) {
    engine::putLe32(b.data() + at, v);
}

struct RawField {
    const char* name;
    char type;
    int length;
    int decimals = 0;
    unsigned char flags = 0;
};

// A table file: 32-byte descriptors (48 for dBase 7, with its 68-byte header), records given as
// their bytes without the deletion flag ("*" in `deleted` marks one deleted).
inline QByteArray rawTable(unsigned char version, unsigned char ldid, const QList<RawField>& fields,
                           const QList<QByteArray>& records, const QList<bool>& deleted = {},
                           unsigned char mdxFlag = 0) {
    const bool v7 = (version == 0x04 || version == 0x8C);
    const int start = v7 ? 68 : 32;
    const int size = v7 ? 48 : 32;
    int recordLength = 1;
    for (const auto& f : fields) recordLength += f.length;
    const int headerLength = start + size * int(fields.size()) + 1;
    QByteArray out(headerLength, '\0');
    auto* u = reinterpret_cast<unsigned char*>(out.data());
    u[0] = version;
    u[1] = 124;
    u[2] = 1;
    u[3] = 1;
    const quint32 count = quint32(records.size());
    std::memcpy(u + 4, &count, 4);
    u[8] = static_cast<unsigned char>(headerLength);
    u[9] = static_cast<unsigned char>(headerLength >> 8);
    u[10] = static_cast<unsigned char>(recordLength);
    u[11] = static_cast<unsigned char>(recordLength >> 8);
    u[28] = mdxFlag;
    u[29] = ldid;
    for (int i = 0; i < fields.size(); ++i) {
        unsigned char* d = u + start + size * i;
        std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
        if (v7) {
            d[32] = static_cast<unsigned char>(fields[i].type);
            d[33] = static_cast<unsigned char>(fields[i].length);
            d[34] = static_cast<unsigned char>(fields[i].decimals);
        } else {
            d[11] = static_cast<unsigned char>(fields[i].type);
            d[16] = static_cast<unsigned char>(fields[i].length);
            d[17] = static_cast<unsigned char>(fields[i].decimals);
            d[18] = fields[i].flags;
        }
    }
    u[headerLength - 1] = 0x0D;
    for (int r = 0; r < records.size(); ++r) {
        out.append(r < deleted.size() && deleted[r] ? '*' : ' ');
        QByteArray rec = records[r].left(recordLength - 1);
        rec.append(QByteArray(recordLength - 1 - rec.size(), ' '));
        out.append(rec);
    }
    out.append('\x1A');
    return out;
}

inline QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

// Every live record: its values' text forms joined by '|'.
inline QStringList textRows(const engine::TableFile& table) {
    QStringList rows;
    auto cursor = table.openCursor();
    while (cursor->next()) {
        QStringList cells;
        for (int i = 0; i < table.fieldDefs().size(); ++i)
            cells << engine::textForm(cursor->value(i));
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace dbase_test
