#include "io/Replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/IoError.h"
#include "core/LocalPath.h"

namespace io {

using engine::IoError;

namespace {

const QString kWrite = QStringLiteral("Ошибка записи в файл");
const QString kReplace = QStringLiteral("Не могу заменить файл");

// ---- the temporary files and folders alive, for the signal handlers ----

constexpr int kSlots = 256;
constexpr std::size_t kSlotPath = 4096;
enum SlotState { Free = 0, Filling = 1, HoldsFile = 2, HoldsFolder = 3 };
struct Slot {
    std::atomic<int> state{Free};
    char path[kSlotPath];
};
Slot g_slots[kSlots];
std::atomic<MoveHook> g_moveHook{nullptr};

int registerPath(const QByteArray& path, SlotState kind) {
    if (std::size_t(path.size()) >= kSlotPath) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (!g_slots[i].state.compare_exchange_strong(expected, Filling)) continue;
        std::memcpy(g_slots[i].path, path.constData(), std::size_t(path.size()) + 1);
        g_slots[i].state.store(kind);
        return i;
    }
    return -1;
}

void unregisterPath(int& slot) {
    if (slot >= 0) g_slots[slot].state.store(Free);
    slot = -1;
}

// Removes a folder and the files in it with system calls only (safe in a signal handler).
void removeFolderNow(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
                unsigned short length;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    ::unlinkat(fd, name, 0);
                at += length;
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QByteArray local(const QString& path) {
    return engine::localPath(path);
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

// A new empty file of a free temporary name in `folder`, open for writing; its name in `path`.
int makeTemporary(const QByteArray& folder, const QByteArray& forName, QByteArray& path) {
    path = folder + '/' + kTempPrefix + forName + ".XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0 && errno == ENAMETOOLONG) {  // a long name leaves no room for prefix and suffix
        path = folder + '/' + kTempPrefix + "XXXXXX";
        fd = ::mkstemp(path.data());
    }
    return fd;
}

// A free name in `folder` for the old content of `forName` while a set moves.
bool linkAside(const QByteArray& from, const QByteArray& folder, const QByteArray& forName,
               QByteArray& aside, bool byLink) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        QByteArray candidate = folder + '/' + kTempPrefix + forName + ".old.XXXXXX";
        const int fd = ::mkstemp(candidate.data());
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(candidate.constData());
        const int r = byLink ? ::link(from.constData(), candidate.constData())
                             : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD,
                                           candidate.constData(), RENAME_NOREPLACE);
        if (r == 0) {
            aside = candidate;
            return true;
        }
        if (!byLink && (errno == EINVAL || errno == ENOSYS)) {
            // No RENAME_NOREPLACE here: the name was free a moment ago.
            if (::rename(from.constData(), candidate.constData()) == 0) {
                aside = candidate;
                return true;
            }
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Copies the file `from` into the open `to`; false with errno set on failure.
bool copyInto(const QByteArray& from, int to) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && !writeAll(to, buffer, std::size_t(n)))) {
            const int err = errno;
            ::close(in);
            errno = err;
            return false;
        }
        if (n == 0) break;
    }
    ::close(in);
    return true;
}

bool syncPath(const QByteArray& path, bool folder) {
    const int fd =
        ::open(path.constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// SIGINT, SIGTERM and SIGHUP held back while a set moves, so that it moves whole.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }

private:
    sigset_t m_old;
};

void onSignal(int signal) {
    removeTemporaryFiles();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);  // delivered when the handler returns: the program ends by the signal
}

}  // namespace

// ---- targets ----

namespace {

// A link of /proc/<process>/fd/ (also reached as /dev/fd/N): it names an open file, not a
// path to follow.
bool isDescriptorLink(const QByteArray& path) {
    QByteArray number;
    if (path.startsWith("/dev/fd/")) {
        number = path.mid(8);
    } else if (path.startsWith("/proc/")) {
        const QList<QByteArray> parts = path.mid(6).split('/');
        if (parts.size() != 3 || parts[1] != "fd") return false;
        number = parts[2];
    }
    if (number.isEmpty()) return false;
    for (const char c : number)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Target resolveTarget(const QString& path, const QString& action) {
    Target t;
    t.chosen = path;
    QByteArray current = local(QFileInfo(path).absoluteFilePath());
    for (int links = 0;; ++links) {
        struct stat st;
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT) throw IoError(action, path, errno);
            break;  // a new file; a missing folder fails when the file is made
        }
        if (S_ISLNK(st.st_mode) && isDescriptorLink(current)) {
            // /dev/stdout, /dev/fd/N, a process substitution: the file a descriptor of a
            // process has open, which may be a pipe or a socket without a name. It is written
            // into as it is, as the program holding the descriptor would.
            if (::stat(current.constData(), &st) != 0) throw IoError(action, path, errno);
            if (S_ISDIR(st.st_mode)) throw IoError(action, path, EISDIR);
            t.exists = true;
            t.inPlace = true;
            t.appended = S_ISREG(st.st_mode);
            t.mode = st.st_mode & 07777;
            t.device = st.st_dev;
            t.inode = st.st_ino;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            if (links >= 40) throw IoError(action, path, ELOOP);
            QByteArray link(4096, '\0');
            const ssize_t n =
                ::readlink(current.constData(), link.data(), std::size_t(link.size()));
            if (n < 0) throw IoError(action, path, errno);
            link.truncate(n);
            current = link.startsWith('/') ? link : folderOf(current) + '/' + link;
            continue;
        }
        if (S_ISDIR(st.st_mode)) throw IoError(action, path, EISDIR);
        t.exists = true;
        t.inPlace = !S_ISREG(st.st_mode);
        t.mode = st.st_mode & 07777;
        t.uid = st.st_uid;
        t.gid = st.st_gid;
        t.device = st.st_dev;
        t.inode = st.st_ino;
        if (!t.inPlace && ::access(current.constData(), W_OK) != 0)
            throw IoError(action, path, errno);
        break;
    }
    t.real = engine::pathFromLocal(current);
    return t;
}

bool sameFile(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(local(a).constData(), &sa) == 0 && ::stat(local(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- the set ----

struct Replacement::Member {
    enum Kind { Created, Adopted, Removed };
    enum Moved { NotMoved, Exchanged, Replaced, Placed, Aside, Copied };
    Target target;
    Kind kind = Created;
    QByteArray real;   // target.real, local encoding
    QByteArray temp;   // the new content beside the real file; empty when written in place
    QByteArray built;  // an adopted file in a staging folder
    QByteArray aside;  // the old content while the set moves
    int fd = -1;
    int slot = -1;
    Moved moved = NotMoved;
    bool ownerKnown = false;  // a new file with the mode and owner of the set's main file
};

Replacement::Replacement(QString action) : m_action(std::move(action)) {}

Replacement::~Replacement() {
    discard();
}

std::size_t Replacement::addMember(const QString& target) {
    auto m = std::make_unique<Member>();
    m->target = resolveTarget(target, m_action);
    m->real = local(m->target.real);
    m_members.push_back(std::move(m));
    return m_members.size() - 1;
}

Replacement::Output& Replacement::create(const QString& target) {
    const std::size_t index = addMember(target);
    Member& m = *m_members[index];
    if (m.target.inPlace) {
        // Without a reader a pipe refuses at once (ENXIO) instead of waiting for one. A
        // regular file reached through a descriptor is added to, as its holder writes it.
        const int append = m.target.appended ? O_APPEND : 0;
        m.fd = ::open(m.real.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | append);
        if (m.fd < 0 || ::fcntl(m.fd, F_SETFL, ::fcntl(m.fd, F_GETFL) & ~O_NONBLOCK) != 0)
            throw IoError(m_action, target, errno);
    } else {
        // A signal between making the file and noting it would leave the file behind.
        SignalsHeld held;
        m.fd = makeTemporary(folderOf(m.real), nameOf(m.real), m.temp);
        if (m.fd < 0) {
            const int err = errno;
            m.temp.clear();
            throw IoError(m_action, target, err);
        }
        m.slot = registerPath(m.temp, HoldsFile);
        // The new file gets the old one's permissions and owner, or the usual ones for a new file.
        if (::fchmod(m.fd, m.target.exists ? m.target.mode : (0666 & ~currentUmask())) != 0)
            throw IoError(m_action, target, errno);
        if (m.target.exists) (void)!::fchown(m.fd, m.target.uid, m.target.gid);
    }
    auto output = std::unique_ptr<Output>(new Output(index));
    output->m_set = this;
    m_outputs.push_back(std::move(output));
    return *m_outputs.back();
}

Replacement::Output& Replacement::createStandardOutput() {
    auto m = std::make_unique<Member>();
    m->target.chosen = QStringLiteral("стандартный вывод");
    m->target.exists = true;
    m->target.inPlace = true;
    m->fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m->fd < 0) throw IoError(m_action, m->target.chosen, errno);
    m_members.push_back(std::move(m));
    auto output = std::unique_ptr<Output>(new Output(m_members.size() - 1));
    output->m_set = this;
    m_outputs.push_back(std::move(output));
    return *m_outputs.back();
}

void Replacement::Output::write(const char* data, qsizetype size) {
    Member& m = *m_set->m_members[m_member];
    if (!writeAll(m.fd, data, std::size_t(size))) throw IoError(kWrite, m.target.chosen, errno);
}

QString Replacement::stagingFolder(const QString& target) {
    const Target t = resolveTarget(target, m_action);
    const QByteArray base = t.inPlace ? local(engine::temporaryFolder()) : folderOf(local(t.real));
    QByteArray path = base + '/' + kTempPrefix + "XXXXXX";
    SignalsHeld held;  // the folder is noted before a signal can remove what is noted
    if (!::mkdtemp(path.data())) throw IoError(m_action, target, errno);
    m_staging.push_back(path);
    m_stagingSlots.push_back(registerPath(path, HoldsFolder));
    return engine::pathFromLocal(path);
}

void Replacement::adopt(const QString& built, const QString& target, const QString& like) {
    const std::size_t index = addMember(target);
    Member& m = *m_members[index];
    m.kind = Member::Adopted;
    m.built = local(built);
    if (!m.target.exists && !like.isEmpty()) {
        const Target main = resolveTarget(like, m_action);
        if (main.exists && !main.inPlace) {
            m.target.mode = main.mode;
            m.target.uid = main.uid;
            m.target.gid = main.gid;
            m.ownerKnown = true;
        }
    }
}

void Replacement::remove(const QString& target) {
    const Target t = resolveTarget(target, m_action);
    if (!t.exists || t.inPlace) return;
    auto m = std::make_unique<Member>();
    m->target = t;
    m->real = local(t.real);
    m->kind = Member::Removed;
    m_members.push_back(std::move(m));
}

std::vector<Target> Replacement::targets() const {
    std::vector<Target> all;
    for (const auto& m : m_members) all.push_back(m->target);
    return all;
}

// Everything about one member that can fail without touching its target: a new file flushed
// and closed; an adopted file put beside the file it replaces (the same file system), with the
// mode and owner that file has.
void Replacement::prepare(Member& m) {
    const QString& name = m.target.chosen;
    if (m.kind == Member::Created) {
        if (::fsync(m.fd) != 0 && errno != EINVAL && errno != EROFS)
            throw IoError(kWrite, name, errno);
        const int fd = m.fd;
        m.fd = -1;
        if (::close(fd) != 0) throw IoError(kWrite, name, errno);
    } else if (m.kind == Member::Adopted && !m.target.inPlace) {
        const QByteArray folder = folderOf(m.real);
        if (folderOf(folderOf(m.built)) == folder) {
            m.temp = m.built;  // its staging folder is in the target's folder
        } else {
            SignalsHeld held;
            const int fd = makeTemporary(folder, nameOf(m.real), m.temp);
            if (fd < 0) {
                const int err = errno;
                m.temp.clear();
                throw IoError(m_action, name, err);
            }
            m.slot = registerPath(m.temp, HoldsFile);
            const bool ok = copyInto(m.built, fd);
            const int err = errno;
            ::close(fd);
            if (!ok) throw IoError(kWrite, name, err);
        }
        const QByteArray& file = m.temp;
        const bool keep = m.target.exists || m.ownerKnown;
        if (::chmod(file.constData(), keep ? m.target.mode : (0666 & ~currentUmask())) != 0)
            throw IoError(m_action, name, errno);
        if (keep) (void)!::chown(file.constData(), m.target.uid, m.target.gid);
        if (!syncPath(file, false)) throw IoError(kWrite, name, errno);
    }
}

// The members in the order they move: regular files first; a pipe or a device, which cannot
// be undone, last.
std::vector<std::size_t> Replacement::moveOrder() const {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (!m_members[i]->target.inPlace) order.push_back(i);
    for (std::size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i]->target.inPlace) order.push_back(i);
    return order;
}

// Puts one member's new content in place of its target, keeping the old content (or the
// target itself) where undoMoves finds it. Returns 0, or the errno value of the failure.
int Replacement::moveIntoPlace(Member& m) {
    if (const MoveHook hook = g_moveHook.load()) {
        const QByteArray& from =
            m.kind == Member::Adopted ? (m.temp.isEmpty() ? m.built : m.temp) : m.temp;
        if (const int err = hook(from.constData(), m.real.constData())) return err;
    }
    const bool alone = m_members.size() == 1;
    const QByteArray folder = folderOf(m.real);
    const QByteArray name = nameOf(m.real);
    if (m.kind == Member::Adopted && m.target.inPlace) {
        const int fd = ::open(m.real.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
            !copyInto(m.built, fd)) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            return err;
        }
        ::close(fd);
        m.moved = Member::Copied;
    } else if (m.kind == Member::Removed) {
        if (!linkAside(m.real, folder, name, m.aside, false)) return errno;
        m.moved = Member::Aside;
    } else if (alone || !m.target.exists) {
        int r = alone ? ::rename(m.temp.constData(), m.real.constData())
                      : ::renameat2(AT_FDCWD, m.temp.constData(), AT_FDCWD, m.real.constData(),
                                    RENAME_NOREPLACE);
        if (r != 0 && !alone && (errno == EINVAL || errno == ENOSYS))
            r = ::rename(m.temp.constData(), m.real.constData());
        if (r != 0) return errno;
        m.moved = Member::Placed;
    } else if (::renameat2(AT_FDCWD, m.temp.constData(), AT_FDCWD, m.real.constData(),
                           RENAME_EXCHANGE) == 0) {
        m.moved = Member::Exchanged;  // the old content is under the temporary name now
    } else {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        // No exchange on this file system: keep the old file under a second name (a hard
        // link, else a rename) until the whole set has moved.
        if (!linkAside(m.real, folder, name, m.aside, true) &&
            !linkAside(m.real, folder, name, m.aside, false))
            return errno;
        if (::rename(m.temp.constData(), m.real.constData()) != 0) {
            const int err = errno;
            if (::access(m.real.constData(), F_OK) != 0)
                ::rename(m.aside.constData(), m.real.constData());
            else
                ::unlink(m.aside.constData());
            m.aside.clear();
            return err;
        }
        m.moved = Member::Replaced;
    }
    return 0;
}

// Takes back the moves made (the members `moved`, in the reverse order), drops the old contents
// kept aside, and throws the error of `failed`.
void Replacement::undoMoves(const std::vector<std::size_t>& moved, const Member& failed, int err) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        Member& back = *m_members[*it];
        switch (back.moved) {
            case Member::Exchanged:
                ::renameat2(AT_FDCWD, back.temp.constData(), AT_FDCWD, back.real.constData(),
                            RENAME_EXCHANGE);
                break;
            case Member::Replaced:
            case Member::Aside:
                ::rename(back.aside.constData(), back.real.constData());
                back.aside.clear();
                break;
            case Member::Placed:
                ::rename(back.real.constData(), back.temp.constData());
                break;
            default:
                break;
        }
        back.moved = Member::NotMoved;
    }
    for (const auto& mp : m_members) ::unlink(mp->aside.constData()), mp->aside.clear();
    throw IoError(kReplace, failed.target.chosen, err);
}

// The new entries of the folders of the members moved, to the disk; a failure undoes the moves.
void Replacement::syncFolders(const std::vector<std::size_t>& moved) {
    std::vector<QByteArray> folders;
    for (const std::size_t i : moved) {
        const Member& m = *m_members[i];
        if (m.moved == Member::Copied) continue;
        const QByteArray folder = folderOf(m.real);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        if (!syncPath(folder, true)) undoMoves(moved, m, errno);
    }
}

// After a commit: the old contents go, and the temporary names that are now the targets' are
// no longer the set's to remove.
void Replacement::dropOldContents() {
    for (const auto& mp : m_members) {
        Member& m = *mp;
        if (m.moved == Member::Exchanged) ::unlink(m.temp.constData());
        if (!m.aside.isEmpty()) ::unlink(m.aside.constData());
        if (m.moved == Member::Exchanged || m.moved == Member::Placed ||
            m.moved == Member::Replaced)
            m.temp.clear();  // now the target's name
        m.aside.clear();
    }
}

void Replacement::commit() {
    // 1. Everything that can fail without touching a target.
    for (const auto& m : m_members) prepare(*m);
    // 2. The moves; a failed one takes back those made before it.
    SignalsHeld held;
    std::vector<std::size_t> moved;
    for (const std::size_t i : moveOrder()) {
        Member& m = *m_members[i];
        if (m.kind == Member::Created && m.target.inPlace) continue;  // written already
        if (const int err = moveIntoPlace(m)) undoMoves(moved, m, err);
        moved.push_back(i);
    }
    // 3. The folders' new entries to the disk, then the old contents go.
    syncFolders(moved);
    dropOldContents();
    m_committed = true;
    discard();
}

void Replacement::discard() noexcept {
    for (const auto& mp : m_members) {
        Member& m = *mp;
        if (m.fd >= 0) ::close(m.fd);
        m.fd = -1;
        if (!m.temp.isEmpty() && m.temp != m.built) ::unlink(m.temp.constData());
        m.temp.clear();
        unregisterPath(m.slot);
    }
    for (std::size_t i = 0; i < m_staging.size(); ++i) {
        removeFolderNow(m_staging[i].constData());
        unregisterPath(m_stagingSlots[i]);
    }
    m_staging.clear();
    m_stagingSlots.clear();
}

// ---- signals ----

void removeTemporaryFiles() noexcept {
    for (Slot& slot : g_slots) {
        const int state = slot.state.load();
        if (state == HoldsFile)
            ::unlink(slot.path);
        else if (state == HoldsFolder)
            removeFolderNow(slot.path);
    }
}

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

MoveHook setMoveHook(MoveHook hook) {
    return g_moveHook.exchange(hook);
}

}  // namespace io
