/*
 * Puts file failures into Russian words for the user. osErrorText turns an errno value into a
 * reason followed by its code, and both other routes use it: fileErrorText when it can recover the
 * errno behind a Qt file error, and the IoError constructor when it composes its message. When no
 * errno can be recovered, fileErrorText falls back to Qt's broader error category, which carries
 * no code.
 */
#include "core/IoError.h"

#include <QDir>
#include <cerrno>
#include <cstring>

namespace engine {

// Takes the number as a parameter rather than reading errno, so a caller must save errno before
// another call can change it.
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
        // EPERM and EACCES read the same to the user; the code appended at the end still tells
        // them apart.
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
        case ENXIO:
            reason = QStringLiteral("нет такого устройства или адреса");
            break;
        case ENODEV:
            reason = QStringLiteral("устройство не поддерживает эту операцию");
            break;
        case ELOOP:
            reason = QStringLiteral("слишком много уровней символических ссылок");
            break;
        case ENOMEM:
            reason = QStringLiteral("недостаточно памяти");
            break;
        case EPIPE:
            reason = QStringLiteral("канал закрыт читающей стороной");
            break;
        // On Linux EWOULDBLOCK has this same value, so it is answered here too and a separate
        // label for it would not compile.
        case EAGAIN:
            reason = QStringLiteral("ресурс временно недоступен");
            break;
        case EINTR:
            reason = QStringLiteral("операция прервана");
            break;
        case EINVAL:
            reason = QStringLiteral("недопустимый аргумент");
            break;
        case EBADF:
            reason = QStringLiteral("неверный дескриптор файла");
            break;
        case ESPIPE:
            reason = QStringLiteral("позиционирование в канале невозможно");
            break;
        case ENOTEMPTY:
            reason = QStringLiteral("папка не пуста");
            break;
        case EMLINK:
            reason = QStringLiteral("слишком много ссылок");
            break;
        case EOVERFLOW:
            reason = QStringLiteral("значение слишком велико для типа данных");
            break;
        case ETIMEDOUT:
            reason = QStringLiteral("время ожидания истекло");
            break;
        case ESTALE:
            reason = QStringLiteral("устаревший дескриптор сетевого файла");
            break;
        case EOPNOTSUPP:
            reason = QStringLiteral("операция не поддерживается");
            break;
        case ENOLCK:
            reason = QStringLiteral("нет свободных блокировок");
            break;
        case EDEADLK:
            reason = QStringLiteral("блокировка привела бы к взаимной блокировке");
            break;
        case ECONNREFUSED:
            reason = QStringLiteral("в соединении отказано");
            break;
        case ENOTCONN:
            reason = QStringLiteral("нет соединения");
            break;
        case EHOSTUNREACH:
        case ENETUNREACH:
            reason = QStringLiteral("сеть недоступна");
            break;
        default:
            // The system's own text is English; the code says the rest.
            reason = QStringLiteral("системная ошибка");
            break;
    }
    // With ENOENT, 2 on Linux, this gives "путь не найден (код ошибки 2)". The reasons hold no
    // percent markers, so the second arg fills %2 alone.
    return QStringLiteral("%1 (код ошибки %2)").arg(reason).arg(osError);
}

QString fileErrorText(const QFileDevice& file) {
    // Qt gives the system's text for the errno of the failed call (English) and has no getter
    // for the errno itself: the text is matched back to its code.
    const QString text = file.errorString();
    // Tries codes in ascending order and takes the first whose system text is identical. Zero is
    // left out because it means success. The comparison depends on both texts coming from the same
    // locale, hence fromLocal8Bit; a text that matches no code goes on to the switch.
    for (int code = 1; code < 256; ++code)
        if (text == QString::fromLocal8Bit(std::strerror(code))) return osErrorText(code);
    switch (file.error()) {
        // NoError still gives a general reason, so a caller does not receive an empty text.
        case QFileDevice::NoError:
            return QStringLiteral("ошибка ввода-вывода");
        case QFileDevice::ReadError:
            return QStringLiteral("ошибка чтения");
        case QFileDevice::WriteError:
            return QStringLiteral("ошибка записи");
        case QFileDevice::ResourceError:
            return QStringLiteral("недостаточно ресурсов системы (места на диске или памяти)");
        case QFileDevice::OpenError:
            return QStringLiteral("файл не открывается");
        case QFileDevice::PermissionsError:
            return QStringLiteral("доступ запрещён");
        case QFileDevice::PositionError:
            return QStringLiteral("ошибка позиционирования в файле");
        case QFileDevice::RenameError:
            return QStringLiteral("файл не переименовывается");
        case QFileDevice::RemoveError:
            return QStringLiteral("файл не удаляется");
        case QFileDevice::ResizeError:
            return QStringLiteral("размер файла не меняется");
        case QFileDevice::CopyError:
            return QStringLiteral("файл не копируется");
        case QFileDevice::TimeOutError:
            return QStringLiteral("время ожидания истекло");
        case QFileDevice::AbortError:
            return QStringLiteral("операция прервана");
        // These say nothing more specific and share the general text after the switch. No default
        // label is used, so a compiler can warn when an enumerator is unhandled.
        case QFileDevice::FatalError:
        case QFileDevice::UnspecifiedError:
            break;
    }
    return QStringLiteral("ошибка ввода-вывода");
}

// The three-argument arg substitutes in one pass, so a percent sign followed by a digit in a file
// name stays as it is. The message shows the path with native separators, while m_path and
// m_osError keep the path and code as given. A failure on /data/a.db with code 2 ends in
// "/data/a.db: путь не найден (код ошибки 2)" on Linux.
IoError::IoError(const QString& what, const QString& path, int osError)
    : engine::Error(QStringLiteral("%1 %2: %3")
                        .arg(what, QDir::toNativeSeparators(path), osErrorText(osError))),
      m_osError(osError),
      m_path(path) {}

}  // namespace engine
