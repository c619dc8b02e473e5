#include "sql/TempSpace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"

namespace engine::sql {

namespace {

constexpr qint64 margin = 256 * 1024 * 1024;
// Closing the last descriptor of a big deleted file frees its pages in the kernel: the sort
// runs of a big ORDER BY or a spilled result sit in the page cache, and dropping gigabytes of
// them takes seconds (0.17 to 0.33 s a gigabyte on ext4 here, nearly all of it in
// truncate_inode_pages_range). A statement stopped by the user would wait for it, and a
// process that ends waits for it too before it can be reaped. A file of this size or more is
// therefore closed last by a process of its own (closeInOwnProcess), or else by a thread.
constexpr qint64 closedAside = 64 * 1024 * 1024;
constexpr qint64 checkEvery = 256 * 1024 * 1024;

// A file of the statement's VFS: the real file follows this header in the same allocation.
struct CountedFile {
    sqlite3_file base;
    TempSpace* space;
    sqlite3_int64 size;  // the bytes counted for it
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* counted(sqlite3_file* f) {
    return reinterpret_cast<CountedFile*>(f);
}

// The descriptor of a file of SQLite's Unix VFS: the int after its methods, VFS and inode
// pointers.
int descriptorOf(sqlite3_file* real) {
    struct Head {
        const sqlite3_io_methods* methods;
        sqlite3_vfs* vfs;
        void* inode;
        int h;
    };
    return reinterpret_cast<const Head*>(real)->h;
}

int xClose(sqlite3_file* f) {
    CountedFile* c = counted(f);
    const int aside = TempSpace::keepAside(descriptorOf(c->real()));
    c->space->release(c->size);
    c->size = 0;
    const int rc = c->real()->pMethods->xClose(c->real());
    TempSpace::closeAside(aside);
    return rc;
}

int xRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    return counted(f)->real()->pMethods->xRead(counted(f)->real(), out, amount, offset);
}

int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    CountedFile* c = counted(f);
    const sqlite3_int64 end = offset + amount;
    if (end > c->size) {
        if (!c->space->reserve(end - c->size)) return SQLITE_FULL;
        c->size = end;
    }
    return c->real()->pMethods->xWrite(c->real(), data, amount, offset);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    CountedFile* c = counted(f);
    const int rc = c->real()->pMethods->xTruncate(c->real(), size);
    if (rc == SQLITE_OK && size < c->size) {
        c->space->release(c->size - size);
        c->size = size;
    }
    return rc;
}

int xSync(sqlite3_file* f, int flags) {
    return counted(f)->real()->pMethods->xSync(counted(f)->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return counted(f)->real()->pMethods->xFileSize(counted(f)->real(), size);
}
int xLock(sqlite3_file* f, int level) {
    return counted(f)->real()->pMethods->xLock(counted(f)->real(), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return counted(f)->real()->pMethods->xUnlock(counted(f)->real(), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return counted(f)->real()->pMethods->xCheckReservedLock(counted(f)->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return counted(f)->real()->pMethods->xFileControl(counted(f)->real(), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return counted(f)->real()->pMethods->xSectorSize(counted(f)->real());
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return counted(f)->real()->pMethods->xDeviceCharacteristics(counted(f)->real());
}

// Version 1 only: no shared memory and no memory mapping, neither of which a statement's
// temporary files use.
const sqlite3_io_methods countedMethods = {1,
                                           xClose,
                                           xRead,
                                           xWrite,
                                           xTruncate,
                                           xSync,
                                           xFileSize,
                                           xLock,
                                           xUnlock,
                                           xCheckReservedLock,
                                           xFileControl,
                                           xSectorSize,
                                           xDeviceCharacteristics,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

std::atomic<unsigned> serial{0};

// The calls that name files go to the real VFS with its own object.
sqlite3_vfs* realOf(sqlite3_vfs* vfs);

int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return realOf(vfs)->xDelete(realOf(vfs), name, syncDir);
}
int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return realOf(vfs)->xAccess(realOf(vfs), name, flags, out);
}
int xFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return realOf(vfs)->xFullPathname(realOf(vfs), name, size, out);
}

// Starts `cat` with `fd` as its descriptor 3, standard input a pipe and its output /dev/null,
// and nothing else; closes our `fd` and then the pipe, so that cat's end (at the pipe's end of
// file) is where the file's last descriptor closes. The kernel's freeing is then cat's, which
// nobody waits for: a thread of ours reaps it, or, when we have ended, init. False (with `fd`
// still open) when cat could not be started.
bool closeInOwnProcess(int fd) {
    constexpr int slot = 3;
    if (fd <= slot) return false;
    int feed[2];
    if (::pipe2(feed, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    bool ready = ::posix_spawn_file_actions_init(&actions) == 0;
    if (ready) {
        // dup2 to another number leaves the new descriptor without FD_CLOEXEC: it survives
        // the exec, while every descriptor of ours is closed by its own FD_CLOEXEC or by
        // closefrom (one not marked, from a library, must not be kept open by cat).
        ready = ::posix_spawn_file_actions_adddup2(&actions, feed[0], 0) == 0 &&
                ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                ::posix_spawn_file_actions_adddup2(&actions, fd, slot) == 0 &&
                ::posix_spawn_file_actions_addclosefrom_np(&actions, slot + 1) == 0;
    }
    pid_t pid = -1;
    if (ready) {
        char name[] = "cat";
        char* argv[] = {name, nullptr};
        char* envp[] = {nullptr};
        if (::posix_spawn(&pid, "/bin/cat", &actions, nullptr, argv, envp) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ::close(feed[0]);
    if (pid < 0) {
        ::close(feed[1]);
        return false;
    }
    ::close(fd);
    ::close(feed[1]);
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread it stays a zombie until we end.
    }
    return true;
}

}  // namespace

int TempSpace::keepAside(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0 ||
        st.st_size < closedAside)
        return -1;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void TempSpace::closeAside(int aside) {
    if (aside < 0 || closeInOwnProcess(aside)) return;
    try {
        std::thread([aside] { ::close(aside); }).detach();
    } catch (...) {
        ::close(aside);
    }
}

void TempSpace::openFile(QFile& file, const QString& prefix, const QString& failure,
                         QString& name) {
    const QString folder = temporaryFolder();
    if (!openTemporaryFile(file, folder, prefix, name))
        throw Error(QStringLiteral("%1 в папке '%2': %3")
                        .arg(failure, QDir::toNativeSeparators(folder), osErrorText(errno)));
}

void TempSpace::closeDeleted(QFile& file) {
    const int aside = file.isOpen() ? keepAside(file.handle()) : -1;
    file.close();
    closeAside(aside);
}

TempSpace::TempSpace(qint64 limit) {
    setLimit(limit);
    m_real = sqlite3_vfs_find(nullptr);
    m_name = "velloran-temp-" + QByteArray::number(serial.fetch_add(1)) + '-' +
             QByteArray::number(quintptr(this), 16);
    m_vfs = *m_real;
    m_vfs.iVersion = std::min(m_real->iVersion, 3);
    m_vfs.szOsFile = int(sizeof(CountedFile)) + m_real->szOsFile;
    m_vfs.pNext = nullptr;
    m_vfs.zName = m_name.constData();
    m_vfs.pAppData = this;
    m_vfs.xOpen = &TempSpace::xOpen;
    m_vfs.xDelete = xDelete;
    m_vfs.xAccess = xAccess;
    m_vfs.xFullPathname = xFullPathname;
    sqlite3_vfs_register(&m_vfs, 0);
}

TempSpace::~TempSpace() {
    sqlite3_vfs_unregister(&m_vfs);
}

void TempSpace::setLimit(qint64 limit) {
    std::lock_guard guard(m_lock);
    m_fromFreeSpace = limit <= 0;
    m_limit = m_fromFreeSpace ? 0 : limit;
    m_known = !m_fromFreeSpace;
}

int TempSpace::xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                     int* outFlags) {
    auto* self = static_cast<TempSpace*>(vfs->pAppData);
    CountedFile* c = counted(file);
    c->base.pMethods = nullptr;
    c->space = self;
    c->size = 0;
    const int rc = self->m_real->xOpen(self->m_real, name, c->real(), flags, outFlags);
    if (rc == SQLITE_OK && c->real()->pMethods)
        c->base.pMethods = &countedMethods;
    else if (c->real()->pMethods)
        c->real()->pMethods->xClose(c->real());
    return rc;
}

namespace {
std::atomic<qint64> freeSpaceForTests{-1};
}

qint64 TempSpace::setFreeSpaceForTests(qint64 bytes) {
    return freeSpaceForTests.exchange(bytes);
}

qint64 TempSpace::defaultLimit(const QString& dir) {
    qint64 available = freeSpaceForTests.load();
    if (available < 0) {
        available = freeSpace(dir);
    }
    if (available < 0) return std::numeric_limits<qint64>::max();  // unknown: the writes will tell
    return std::max<qint64>(0, available - std::max(available / 8, margin));
}

QString TempSpace::sqliteFolder() {
    for (const char* variable : {"SQLITE_TMPDIR", "TMPDIR"}) {
        const QString dir = pathFromLocal(qgetenv(variable));
        if (!dir.isEmpty() && isWritableDirectory(dir)) return dir;
    }
    for (const char* dir : {"/var/tmp", "/usr/tmp", "/tmp"})
        if (isWritableDirectory(QString::fromLatin1(dir))) return QString::fromLatin1(dir);
    return temporaryFolder();
}

bool TempSpace::reserve(qint64 bytes) noexcept {
    const qint64 now = m_used.fetch_add(bytes) + bytes;
    bool ok = true;
    try {
        std::lock_guard guard(m_lock);
        if (m_fromFreeSpace && (!m_known || now >= m_nextCheck)) {
            // The least of what the two folders have left: ours and SQLite's may differ. Others
            // may fill the disk meanwhile, so the limit follows the free space.
            const qint64 left =
                std::min(defaultLimit(temporaryFolder()), defaultLimit(sqliteFolder()));
            const qint64 limit = now - bytes + left;
            m_limit = m_known ? std::min(m_limit, limit) : limit;
            m_known = true;
            m_nextCheck = now + checkEvery;
        }
        ok = now <= m_limit;
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        m_used.fetch_sub(bytes);
        m_exceeded = true;
    }
    return ok;
}

void TempSpace::release(qint64 bytes) noexcept {
    m_used.fetch_sub(bytes);
}

QString TempSpace::exceededReason() const {
    qint64 limit;
    bool fromFreeSpace;
    {
        std::lock_guard guard(m_lock);
        limit = m_limit;
        fromFreeSpace = m_fromFreeSpace;
    }
    const QString ours = temporaryFolder();
    const QString sqlites = sqliteFolder();
    const QString real = canonicalPath(ours);
    const bool same = ours == sqlites || (!real.isEmpty() && real == canonicalPath(sqlites));
    const QString where = same ? QStringLiteral("в папке '%1'").arg(ours)
                               : QStringLiteral("в папках '%1' и '%2'").arg(ours, sqlites);
    const qint64 megabytes = (limit + 512 * 1024) / (1024 * 1024);
    if (megabytes == 0 && fromFreeSpace)
        return QStringLiteral(
                   "временное место %1 почти заполнено: результату запроса не осталось места "
                   "(на диске остаётся незанятой восьмая часть свободного места, не меньше %2 МБ)")
            .arg(where)
            .arg(margin / (1024 * 1024));
    if (megabytes == 0)
        return QStringLiteral(
                   "результат запроса занял бы больше %1 КБ временного места %2, чем ему отведено")
            .arg(QString::number((limit + 512) / 1024), where);
    return QStringLiteral(
               "результат запроса занял бы больше %1 МБ временного места %2, чем ему отведено")
        .arg(QString::number(megabytes), where);
}

namespace {
sqlite3_vfs* realOf(sqlite3_vfs* vfs) {
    return static_cast<TempSpace*>(vfs->pAppData)->realVfs();
}
}  // namespace

}  // namespace engine::sql
