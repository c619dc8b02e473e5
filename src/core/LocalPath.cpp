/*
 * Converts file names between the system's bytes and QString without loss and makes the POSIX file
 * calls on the result. pathFromLocal decodes valid UTF-8 and gives every other byte a private-use
 * character; localPath undoes this just before a name goes to a system call, so a name taken from
 * filesIn opens that same entry. Most functions report failure by their return value, and those
 * that open a file keep errno for the caller. pathFromQt serves names that Qt has already decoded
 * with loss: it reads the folder again and looks for the entry that decodes alike.
 */
#include "core/LocalPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/Error.h"

namespace engine {

namespace {

constexpr char16_t firstEscape = 0xF780;  // byte 0x80
constexpr char16_t lastEscape = 0xF7FF;   // byte 0xFF

bool isEscape(char16_t c) {
    return c >= firstEscape && c <= lastEscape;
}

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), 0 when there is none;
// `code` gets its character.
int sequenceAt(const unsigned char* p, qsizetype left, char32_t& code) {
    // Read before `left` is looked at, so the caller must have at least one byte.
    const unsigned char b = p[0];
    int n;
    char32_t c, least;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
        // character.
        n = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, and its bytes are then kept one by
    // one.
    if (left < n) return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Overlong forms must fail, or the bytes would not come back: E0 80 AF gives 0x2F, below the
    // least 0x800, and would return as a single "/". Surrogates (ED A0 80 gives U+D800) have no
    // UTF-8 form to return to.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    code = c;
    return n;
}

}  // namespace

// Text between escapes is converted a whole run at a time, which keeps the two halves of a
// surrogate pair together; an escape ends the run and adds its one byte, U+F7E0 giving 0x80 + 0x60
// = 0xE0.
QByteArray localPath(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) out += QStringView(path).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path[i].unicode();
        if (!isEscape(c)) continue;
        flushRun(i);
        out += char(0x80 + (c - firstEscape));
        runStart = i + 1;
    }
    flushRun(path.size());
    return out;
}

QString pathFromLocal(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        char32_t code = 0;
        const int n = sequenceAt(p + i, size - i, code);
        // Only one byte is given up, and decoding starts again at the next: D0 41 becomes U+F7D0
        // and "A". The byte is at least 0x80 here, since ASCII always decodes, so the subtraction
        // cannot go negative.
        if (n == 0) {
            out += QChar(char16_t(firstEscape + (p[i] - 0x80)));
            ++i;
            continue;
        }
        if (code >= 0x10000)
            out += QString::fromUcs4(&code, 1);
        else
            out += QChar(char16_t(code));
        i += n;
    }
    return out;
}

QString pathFromLocal(const char* bytes) {
    return bytes ? pathFromLocal(QByteArray(bytes)) : QString();
}

QString readableText(const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isEscape(c.unicode()); }))
        return text;
    QString out;
    for (QChar c : text) {
        if (isEscape(c.unicode()))
            out += QString::asprintf("\\x%02X", 0x80 + (c.unicode() - firstEscape));
        else
            out += c;
    }
    return out;
}

// What the last call left in `carry` is put before the new bytes, so a character split between two
// writes is seen whole.
QByteArray readableBytes(const QByteArray& input, QByteArray* carry) {
    QByteArray bytes = carry ? *carry + input : input;
    if (carry) carry->clear();
    QByteArray out;
    out.reserve(bytes.size());
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0xEF) {
            // U+F780..U+F7FF: EF 9E 80..BF, EF 9F 80..BF.
            if (i + 2 >= bytes.size()) {
                const bool maybe = i + 1 == bytes.size() ||
                                   (static_cast<unsigned char>(bytes[i + 1]) & 0xFE) == 0x9E;
                // At most two bytes are held back, and they stay in `carry` until another call.
                // Without `carry` they are output unchanged.
                if (carry && maybe) {
                    *carry = bytes.mid(i);
                    break;
                }
            } else {
                const auto b2 = static_cast<unsigned char>(bytes[i + 1]);
                const auto b3 = static_cast<unsigned char>(bytes[i + 2]);
                if ((b2 & 0xFE) == 0x9E && (b3 & 0xC0) == 0x80) {
                    // The lowest bit of the second byte and six bits of the third number the 128
                    // characters: EF 9F BF gives 0x80 + 64 + 63 = 0xFF.
                    const int byte = 0x80 + ((b2 & 1) << 6) + (b3 & 0x3F);
                    out += "\\x";
                    out += hex[byte >> 4];
                    out += hex[byte & 15];
                    // The loop's own step adds the third byte.
                    i += 2;
                    continue;
                }
            }
        }
        out += char(b);
    }
    return out;
}

// A link that leads nowhere counts as missing, because stat follows it.
bool pathExists(const QString& path) {
    struct stat st {};
    return ::stat(localPath(path).constData(), &st) == 0;
}

bool isDirectory(const QString& path) {
    struct stat st {};
    return ::stat(localPath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(localPath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder that cannot be opened gives the same empty list as an empty one.
QStringList filesIn(const QString& directory, bool system) {
    QStringList names;
    QByteArray dir = localPath(directory.isEmpty() ? QStringLiteral(".") : directory);
    DIR* d = ::opendir(dir.constData());
    if (!d) return names;
    if (!dir.endsWith('/')) dir += '/';
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        const QByteArray full = dir + name;
        bool keep;
        if (::stat(full.constData(), &st) == 0)
            keep = S_ISREG(st.st_mode) || (system && !S_ISDIR(st.st_mode));
        else
            keep = system && ::lstat(full.constData(), &st) == 0;  // a link that leads nowhere
        if (keep) names.append(pathFromLocal(name));
    }
    ::closedir(d);
    // Names that differ only in case are ordered by the exact comparison, so the result does not
    // depend on the order readdir gives.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

bool openForWriting(QFile& file, const QString& path) {
    const int fd =
        ::open(localPath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    file.setFileName(path);
    // On success `file` owns the descriptor and closes it; on failure it is still ours to close.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        // close may change errno, and the caller needs the error of the open.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    return true;
}

// For a link, the link itself goes and its target stays.
bool removeFile(const QString& path) {
    return ::unlink(localPath(path).constData()) == 0;
}

QString canonicalPath(const QString& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    char* real = ::realpath(localPath(path).constData(), nullptr);
    if (!real) return {};
    const QString out = pathFromLocal(real);
    std::free(real);
    return out;
}

bool makePath(const QString& path) {
    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    if (folder.isEmpty() || isDirectory(folder)) return !folder.isEmpty();
    const qsizetype slash = folder.lastIndexOf(u'/');
    // With the slash at 0 or absent, the parent is the root or the current folder and needs no
    // making. For "/a/b/c" the calls go down to "/a", then create each folder on the way back.
    if (slash > 0 && !makePath(folder.left(slash))) return false;
    // EEXIST may mean that another process has just made the folder, or that a file has the name;
    // the check after it tells which.
    if (::mkdir(localPath(folder).constData(), 0777) != 0 && errno != EEXIST) return false;
    if (isDirectory(folder)) return true;
    errno = ENOTDIR;
    return false;
}

bool isWritableDirectory(const QString& path) {
    // Creating an entry takes search permission on the folder as well as write permission.
    return isDirectory(path) && ::access(localPath(path).constData(), W_OK | X_OK) == 0;
}

qint64 freeSpace(const QString& path) {
    struct statvfs st {};
    if (::statvfs(localPath(path).constData(), &st) != 0) return -1;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

QString temporaryFolder() {
    QString folder = pathFromLocal(qgetenv("TMPDIR"));
    if (folder.isEmpty()) folder = QStringLiteral("/tmp");
    folder = QDir::cleanPath(folder);
    const QString real = canonicalPath(folder);
    return real.isEmpty() ? folder : real;
}

bool openTemporaryFile(QFile& file, const QString& folder, const QString& prefix, QString& path) {
    QByteArray name = localPath(folder.isEmpty() ? QStringLiteral(".") : folder);
    if (!name.endsWith('/')) name += '/';
    // mkostemp overwrites the six X's in place, so they must end the name, and `name` then holds
    // the real one.
    name += localPath(prefix) + "XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(name.constData());
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // Set only on success; by now the name is unlinked and the open descriptor alone keeps the
    // data.
    path = pathFromLocal(name);
    return true;
}

namespace {

// The entries of `folder` that Qt names `qtName`, as the system has them.
QList<QByteArray> entriesReadAs(const QString& folder, const QString& qtName) {
    QList<QByteArray> found;
    DIR* d = ::opendir(localPath(folder).constData());
    if (!d) return found;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        // Compared through Qt's own decoding, so an entry that really contains U+FFFD matches too.
        if (name != "." && name != ".." && QFile::decodeName(name) == qtName) found.append(name);
    }
    ::closedir(d);
    // Gives the names in the error message a fixed order.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

QString pathFromQt(const QString& qtPath) {
    if (!qtPath.contains(QChar::ReplacementCharacter)) return qtPath;
    const QStringList parts = qtPath.split(u'/');
    QStringList out;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (!part.contains(QChar::ReplacementCharacter)) {
            out.append(part);
            continue;
        }
        // Built from components already recovered, so a folder whose own name was damaged can be
        // opened to look for the next one.
        QString folder = out.join(u'/');
        // A relative path starts in the current folder; in an absolute one the first component is
        // empty and joins to nothing, which stands for the root.
        if (i == 0)
            folder = QStringLiteral(".");
        else if (folder.isEmpty())
            folder = QStringLiteral("/");
        const QList<QByteArray> entries = entriesReadAs(folder, part);
        if (entries.isEmpty()) {
            out.append(parts.mid(i));
            break;
        }
        if (entries.size() > 1) {
            QStringList names;
            for (const QByteArray& entry : entries)
                names.append(u'\'' + readableText(pathFromLocal(entry)) + u'\'');
            throw Error(QStringLiteral("В папке '%1' имя '%2' носят несколько файлов (%3): их "
                                       "имена не в кодировке UTF-8 и читаются одинаково, поэтому "
                                       "нельзя узнать, какой из них выбран. Переименуйте их.")
                            .arg(readableText(folder), part, names.join(QStringLiteral(", "))));
        }
        out.append(pathFromLocal(entries.first()));
    }
    return out.join(u'/');
}

QString qtPathOf(const QString& path) {
    // Not reversible by itself: different names can give the same result.
    return QFile::decodeName(localPath(path));
}

}  // namespace engine
