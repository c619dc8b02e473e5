/*
 * Gathers the output in a temporary file beside the target, which commit syncs, closes and renames
 * over it, so that until then a regular target keeps its old content. A pipe or a device is opened
 * and written directly instead, and m_direct then skips the sync and the rename. Without a
 * completed commit the destructor closes and removes the temporary file.
 */
#include "export/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>

#include "export/IoError.h"

namespace exporting {

namespace {

const QString kCreate = QStringLiteral("Не могу создать файл");
const QString kWrite = QStringLiteral("Ошибка записи в файл");

mode_t currentUmask() {
    // umask can be read just by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

AtomicFile::AtomicFile(const QString& path) : m_path(path), m_target(path) {
    QFileInfo info(path);
    // Renaming over a link would replace the link itself, so the file it points to becomes the
    // target.
    if (info.isSymLink()) m_target = info.symLinkTarget();
    QFileInfo target(m_target);
    if (target.isDir()) throw IoError(kCreate, m_path, EISDIR);
    const QByteArray targetLocal = QFile::encodeName(m_target);
    // A rename needs rights on the folder, not on the file, and would replace a read-only file
    // without this check.
    if (target.exists() && ::access(targetLocal.constData(), W_OK) != 0)
        throw IoError(kCreate, m_path, errno);

    // A pipe or a device is written to as it is: a renamed file would take its place.
    struct stat existing;
    if (::stat(targetLocal.constData(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        // Without a reader a pipe refuses at once (ENXIO) instead of waiting for one.
        m_fd = ::open(targetLocal.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Non-blocking mode serves the open alone: left on, a full pipe would make write fail with
        // EAGAIN instead of waiting.
        if (m_fd < 0 || ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            const int err = errno;
            discard();
            throw IoError(kCreate, m_path, err);
        }
        m_direct = true;
        return;
    }

    const QString dir = target.absolutePath();
    // The same folder keeps both names on one file system, as rename requires. mkstemp puts the
    // real name into m_temp.
    m_temp =
        QFile::encodeName(QDir(dir).filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    m_fd = ::mkstemp(m_temp.data());
    if (m_fd < 0 && errno == ENAMETOOLONG) {  // a long name leaves no room for the suffix
        m_temp = QFile::encodeName(QDir(dir).filePath(QStringLiteral(".velloran.XXXXXX")));
        m_fd = ::mkstemp(m_temp.data());
    }
    if (m_fd < 0) {
        const int err = errno;
        throw IoError(kCreate, m_path, err);
    }
    // The new file gets the old one's permissions, or the usual ones for a new file.
    struct stat st;
    // mkstemp creates the file for its owner alone. With a umask of 022 a new file gets 0666 &
    // ~022 = 0644.
    const mode_t mode =
        ::stat(targetLocal.constData(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(m_fd, mode) != 0) {
        const int err = errno;
        // A constructor that throws runs no destructor, so the file is removed here, after errno
        // is saved.
        discard();
        throw IoError(kCreate, m_path, err);
    }
}

AtomicFile::~AtomicFile() {
    if (!m_committed) discard();
}

void AtomicFile::discard() noexcept {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty()) ::unlink(m_temp.constData());
    m_temp.clear();
}

void AtomicFile::write(const char* data, qsizetype size) {
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError(kWrite, m_path, errno);
        }
        data += n;
        size -= n;
    }
}

void AtomicFile::commit() {
    // Synced before the rename, so that a crash does not leave the new name on unwritten data.
    // EINVAL means the file does not support syncing.
    if (!m_direct && ::fsync(m_fd) != 0 && errno != EINVAL) throw IoError(kWrite, m_path, errno);
    const int fd = m_fd;
    // Cleared before the close, so that discard does not close the same descriptor again if this
    // one fails.
    m_fd = -1;
    if (::close(fd) != 0) throw IoError(kWrite, m_path, errno);
    if (!m_direct && ::rename(m_temp.constData(), QFile::encodeName(m_target).constData()) != 0)
        throw IoError(QStringLiteral("Не могу заменить файл"), m_path, errno);
    m_committed = true;
}

}  // namespace exporting
