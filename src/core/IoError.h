// The error of a file operation that failed: carries the operating system's error code and
// names the file; the message is Russian. It is an engine::Error, so that every handler that
// reports engine errors reports it too.
#pragma once

#include <QFileDevice>
#include <QString>

#include "core/Error.h"

namespace engine {

class IoError : public engine::Error {
public:
    // `what` says what failed ("Не могу создать файл"), `path` the file, `osError` the errno.
    IoError(const QString& what, const QString& path, int osError);
    int osError() const noexcept { return m_osError; }
    // The file the message names, as it was given.
    const QString& path() const noexcept { return m_path; }

private:
    int m_osError;
    QString m_path;
};

// The Russian description of an errno value, with the value itself: every text of the system
// that reaches the user goes through it (the system's own texts are English).
QString osErrorText(int osError);
// The same for the last failure of `file` (in place of its errorString(), which is English).
QString fileErrorText(const QFileDevice& file);

}  // namespace engine
