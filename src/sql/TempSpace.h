// What one statement may take in the temporary folder: the rows of its stored result and every
// temporary file SQLite makes for it (sort runs, materialized subqueries, DISTINCT and GROUP BY
// tables). SQLite reaches its files through a VFS of this object's own that counts their bytes
// and answers "disk full" to a write beyond the limit; the result's spill reserves its bytes
// here too. The limit: as set, or else the free space of the temporary folder less an eighth
// and less at least 256 MB, looked at when the first byte is taken and again every 256 MB.
#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <atomic>
#include <mutex>

namespace engine::sql {

class TempSpace {
public:
    // `limit` in bytes; 0: from the free space (defaultLimit).
    explicit TempSpace(qint64 limit = 0);
    ~TempSpace();
    TempSpace(const TempSpace&) = delete;
    TempSpace& operator=(const TempSpace&) = delete;

    void setLimit(qint64 limit);
    // The VFS to open the statement's connection with.
    const char* vfsName() const { return m_name.constData(); }
    sqlite3_vfs* realVfs() const { return m_real; }

    // Takes `bytes` more of the folder; false (and nothing taken) when the limit would be
    // passed. Safe from any thread.
    bool reserve(qint64 bytes) noexcept;
    void release(qint64 bytes) noexcept;
    qint64 used() const { return m_used.load(); }
    // True once a reserve was refused.
    bool exceeded() const { return m_exceeded.load(); }
    // The error's reason: "результат запроса занял бы больше N МБ временного места в папке
    // '…', чем ему отведено" (both folders named when SQLite's is another); when the folder's
    // free space left the statement nothing, that it is nearly full.
    QString exceededReason() const;

    // The free space of folder `dir` less an eighth, and less at least 256 MB.
    static qint64 defaultLimit(const QString& dir);
    // For tests: the free space every folder is taken to have (-1: what the disk says);
    // returns the former setting.
    static qint64 setFreeSpaceForTests(qint64 bytes);
    // The folder SQLite's temporary files go to: the first of $SQLITE_TMPDIR, $TMPDIR,
    // /var/tmp, /usr/tmp, /tmp that is a writable folder (SQLite's own order on Unix).
    static QString sqliteFolder();

    // Opens `file` on a new temporary file in the program's temporary folder, already gone from
    // the folder (nothing is left behind, however the program ends), `name` getting the name it
    // had. Throws engine::Error "<failure> в папке '<folder>': <reason>" when it cannot be made.
    static void openFile(QFile& file, const QString& prefix, const QString& failure, QString& name);

    // The last close of a temporary file with no name left, which for a big one is the kernel
    // freeing its pages (seconds for gigabytes), done where neither the caller nor the
    // program's end waits for it. keepAside gives a copy of descriptor `fd` when it is such a
    // file of 64 MB or more (else -1); after the file's own close, closeAside hands the copy to
    // a `cat` process of its own that closes it as it ends (or to a thread, when no process
    // can be started). closeDeleted does both for an open QFile.
    static int keepAside(int fd);
    static void closeAside(int aside);
    static void closeDeleted(QFile& file);
    // The deleter of an owned temporary file: closeDeleted, then delete. It runs also when the
    // owner's constructor is left by an exception (a statement stopped while it is stored).
    struct ClosesAside {
        void operator()(QFile* file) const {
            closeDeleted(*file);
            delete file;
        }
    };

private:
    static int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                     int* outFlags);

    sqlite3_vfs m_vfs{};
    sqlite3_vfs* m_real = nullptr;
    QByteArray m_name;
    std::atomic<qint64> m_used{0};
    std::atomic<bool> m_exceeded{false};
    mutable std::mutex m_lock;  // the limit and its checks
    qint64 m_limit = 0;
    bool m_fromFreeSpace = true;
    bool m_known = false;
    qint64 m_nextCheck = 0;
};

}  // namespace engine::sql
