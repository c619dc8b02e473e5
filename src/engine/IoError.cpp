/*
 * Turns an errno value into a Russian reason and builds the exception that carries it. osErrorText
 * picks a fixed phrase or falls back on the system's own text, then adds the number. The IoError
 * constructor joins this with what failed and the path into the base Error's message, and keeps
 * the number and the path beside it.
 */
#include "engine/IoError.h"

#include <QDir>
#include <cerrno>
#include <cstring>

namespace engine {

// The number comes as an argument, so the caller has to read errno before another call can change
// it.
QString osErrorText(int osError) {
    QString reason;
    switch (osError) {
        case ENOSPC:
            reason = QStringLiteral("на диске нет места");
            break;
        case EDQUOT:
            reason = QStringLiteral("превышена дисковая квота");
            break;
        case EACCES:
        case EPERM:
            reason = QStringLiteral("доступ запрещён");
            break;
        case ENOENT:
            reason = QStringLiteral("путь не найден");
            break;
        case ENOTDIR:
            reason = QStringLiteral("часть пути не является папкой");
            break;
        case EISDIR:
            reason = QStringLiteral("это папка, а не файл");
            break;
        case EROFS:
            reason = QStringLiteral("диск доступен только для чтения");
            break;
        case ENAMETOOLONG:
            reason = QStringLiteral("слишком длинное имя");
            break;
        case EEXIST:
            reason = QStringLiteral("файл уже существует");
            break;
        case EIO:
            reason = QStringLiteral("ошибка ввода-вывода");
            break;
        case EFBIG:
            reason = QStringLiteral("файл слишком велик");
            break;
        case EBUSY:
        case ETXTBSY:
            reason = QStringLiteral("файл занят");
            break;
        case EMFILE:
        case ENFILE:
            reason = QStringLiteral("открыто слишком много файлов");
            break;
        case EXDEV:
            reason = QStringLiteral("перенос между дисками невозможен");
            break;
        default:
            // strerror may reuse its buffer, so the text is copied into a QString at once.
            reason = QString::fromLocal8Bit(std::strerror(osError));
            break;
    }
    return QStringLiteral("%1 (код ошибки %2)").arg(reason).arg(osError);
}

// One arg call fills all three places in a single pass, so a %1 or %2 inside the path stays plain
// text. The message shows native separators, while m_path keeps the path as given.
IoError::IoError(const QString& what, const QString& path, int osError)
    : engine::Error(QStringLiteral("%1 %2: %3")
                        .arg(what, QDir::toNativeSeparators(path), osErrorText(osError))),
      m_osError(osError),
      m_path(path) {}

}  // namespace engine
