/*
 * Opens a path without waiting, checks the type of what was opened, and only then hands the
 * descriptor to the QFile.
 */
#include "engine/ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/IoError.h"
#include "core/LocalPath.h"

namespace engine {

bool openRegularFile(QFile& file, const QString& path, QString& reason, QIODevice::OpenMode extra) {
    const int fd = ::open(localPath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is read before any other call can overwrite it.
        reason = osErrorText(errno);
        return false;
    }
    struct stat st {};
    // The check is made on the descriptor, not the path, so it concerns the very file that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? QStringLiteral("это папка, а не файл")
                                     : QStringLiteral("это не обычный файл");
        ::close(fd);
        return false;
    }
    // Reads of a regular file never wait; the flag only mattered for the open.
    const int flags = ::fcntl(fd, F_GETFL);
    // Only the one flag is taken away; the others stay as they were.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Opening by descriptor gives the QFile no name, so it is set here.
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
        reason = fileErrorText(file);
        ::close(fd);
        return false;
    }
    return true;
}

}  // namespace engine
