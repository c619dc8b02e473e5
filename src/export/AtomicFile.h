// An output file written under a temporary name in the target folder and moved over the chosen
// name only by commit(): a failed export leaves an existing file of that name as it was and no
// partial file behind. An existing pipe or device is written to directly instead. Every failure
// throws IoError with the operating system's code.
#pragma once

#include <QString>

namespace exporting {

class AtomicFile {
public:
    // Creates the temporary file beside `path`. Refuses a folder, a file without the right to
    // write, and a folder that does not exist or cannot be written, as the target would.
    explicit AtomicFile(const QString& path);
    // Without commit() the temporary file is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(const char* data, qsizetype size);
    // Flushes to the disk, closes, and renames over the target.
    void commit();

    const QString& path() const { return m_path; }

private:
    void discard() noexcept;

    QString m_path;     // the name the user chose (what messages show)
    QString m_target;   // where the rename goes (a symbolic link's target)
    QByteArray m_temp;  // the temporary file, local encoding
    int m_fd = -1;
    bool m_direct = false;  // an existing pipe or device, written in place
    bool m_committed = false;
};

}  // namespace exporting
