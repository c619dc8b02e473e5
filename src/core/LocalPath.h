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
// errno set when it cannot be. `file` is opened on a descriptor and so has no name: messages name
// `path`.
bool openForWriting(QFile& file, const QString& path);

// `path` with its links and "." and ".." resolved, empty when it does not exist.
QString canonicalPath(const QString& path);
// Makes the folder `path` and every missing folder above it; true when it is a folder then.
bool makePath(const QString& path);
// Whether `path` is a folder this process may create files in.
bool isWritableDirectory(const QString& path);
// The bytes free to this process on the file system of `path`; -1 when unknown.
qint64 freeSpace(const QString& path);

// The program's temporary folder: $TMPDIR when set, else /tmp, resolved (canonicalPath) when it
// exists. Qt's own (QDir::tempPath) reads $TMPDIR lossily and is empty for a folder it cannot
// name.
QString temporaryFolder();
// Opens `file` for reading and writing on a new file of a free name beginning with `prefix` in
// `folder`, a file already gone from the folder (nothing is left behind, however the program
// ends); `path` gets the name it had, for messages. False with errno set when it cannot be made.
bool openTemporaryFile(QFile& file, const QString& folder, const QString& prefix, QString& path);

// The path `qtPath` that a part of Qt (a file dialog, a file system model) gave for a file of the
// system, as the system names it. Qt reads every name as UTF-8 and turns each byte that is not
// part of valid UTF-8 into U+FFFD, so that its name stands for every entry whose bytes read the
// same. Each component holding U+FFFD becomes the entry of its folder that reads so; a component
// that no entry reads as (a new name) is kept as given, and so is the rest of the path after it.
// Components without U+FFFD are kept as given: a name typed by the user is valid Unicode. When
// two or more entries of a folder read alike the path could be any of them: engine::Error names
// the folder and the name, and nothing is guessed.
QString pathFromQt(const QString& qtPath);
// The form Qt names `path` by: each byte that is not part of valid UTF-8 becomes U+FFFD. What Qt
// shows and is given for such a file; pathFromQt turns it back.
QString qtPathOf(const QString& path);

}  // namespace engine
