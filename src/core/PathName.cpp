/*
 * Cuts a path after its last separator and joins the halves; both cuts use lastSeparator, so
 * directory and name together give back the whole path.
 */
#include "core/PathName.h"

namespace engine {

namespace {

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':');
}

qsizetype lastSeparator(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i)
        if (isSeparator(path[i])) return i;
    // The callers add 1, so the directory is empty and the name is everything.
    return -1;
}

}  // namespace

QString DirectoryOf(const QString& path) {
    return path.left(lastSeparator(path) + 1);
}

QString FileNameOf(const QString& path) {
    return path.mid(lastSeparator(path) + 1);
}

QString JoinPath(const QString& directory, const QString& name) {
#ifndef Q_OS_WIN
    if (directory.endsWith(u'\\')) return directory.chopped(1) + u'/' + name;
#endif
    if (directory.isEmpty() || isSeparator(directory.back())) return directory + name;
    return directory + u'/' + name;
}

}  // namespace engine
