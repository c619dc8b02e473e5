// Opening the files of a table for reading. A named pipe, a device or a folder under a table's
// name would block the open or the first read (a FIFO waits for a writer for ever), so the file
// is opened without blocking and its type checked before anything is read from it.
#pragma once

#include <QFile>
#include <QString>

namespace engine {

// Opens `file` on `path` for reading. False when it cannot be opened or is not a regular file;
// `reason` then says why in the words the messages use ("это не обычный файл", or the operating
// system's reason).
bool openRegularFile(QFile& file, const QString& path, QString& reason,
                     QIODevice::OpenMode extra = {});

}  // namespace engine
