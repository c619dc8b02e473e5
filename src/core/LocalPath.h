// File names as the system has them: bytes, not always UTF-8. A name copied from a DOS disk is
// in CP866, a name may hold a stray 0xFF; Qt reads every name as UTF-8 and turns such bytes into
// U+FFFD, so that the file can no longer be named. Here a byte that is not part of valid UTF-8
// becomes one character of the private-use block U+F780–U+F7FF (byte 0x80 + n is U+F780 + n),
// which Qt keeps through every QString, QStringList and QProcess argument, and which localPath
// turns back into the byte. Every name the program takes from the system (its command line,
// its environment, a folder's listing) is read with pathFromLocal, and every name it gives to
// the system goes through localPath: the file opened is always the file named. The price: a
// name that really holds one of those 128 private-use characters cannot be named.
//
// Messages show such a byte as \xFF (readableText), so that the name reads and can be typed
// again in a shell ($'\xFF').
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace engine {

// The system's bytes of `path`.
QByteArray localPath(const QString& path);
// The name for the system's bytes (lossless, see above).
QString pathFromLocal(const QByteArray& bytes);
QString pathFromLocal(const char* bytes);
// `text` with every byte kept as a private-use character written \xHH.
QString readableText(const QString& text);
// The same for UTF-8 bytes about to be written (standard error): each such character's three
// bytes become \xHH. A character cut at the end of `bytes` is left in `carry` for the next call.
QByteArray readableBytes(const QByteArray& bytes, QByteArray* carry = nullptr);

// Whether `path` names an existing file or folder (links followed), a folder, a regular file.
bool pathExists(const QString& path);
bool isDirectory(const QString& path);
bool isRegularFile(const QString& path);
// The names of the entries of `directory` that are not folders: regular files and links to
// them, and with `system` also pipes, devices, sockets and links that lead nowhere. Hidden names
// (a leading dot) included, "." and ".." never; sorted as QDir sorts by name without case.
QStringList filesIn(const QString& directory, bool system = false);
// Removes the file; false when it cannot be removed.
bool removeFile(const QString& path);
// Opens `file` on `path` for writing, created or emptied (mode 0666 less the umask); false with
// errno set when it cannot be. `file` keeps `path` as its name.
bool openForWriting(QFile& file, const QString& path);

}  // namespace engine
