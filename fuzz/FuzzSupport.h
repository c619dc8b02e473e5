// What the reader fuzz targets share: writing an input part to a file, and walking an opened
// table the way an export does (properties, count, every value of every record to its text
// form). engine::Error is the expected outcome of damaged input; anything else is a finding.
#pragma once

#include <QFile>
#include <QString>
#include <functional>
#include <memory>

#include "core/Error.h"
#include "engine/TableFile.h"

namespace fuzzing {

inline void writeAll(const QString& path, const char* data, qsizetype size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data, size);
}

inline void walkTable(const std::function<std::unique_ptr<engine::TableFile>()>& open) {
    try {
        auto table = open();
        (void)table->properties();
        (void)table->recordCount();
        auto cursor = table->openCursor();
        const int fields = int(table->fieldDefs().size());
        while (cursor->next())
            for (int i = 0; i < fields; ++i) {
                try {
                    (void)engine::textForm(cursor->value(i));
                } catch (const engine::Error&) {
                }
            }
    } catch (const engine::Error&) {
    }
}

}  // namespace fuzzing
