#include "excel/WorkbookFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "excel/AutomationError.h"
#include "excel/xls/XlsWriter.h"
#include "excel/xlsx/XlsxWriter.h"

namespace excel {

namespace {

QString osError(int code) {
    return QStringLiteral("%1 (код %2)").arg(QString::fromLocal8Bit(std::strerror(code))).arg(code);
}

void checkLimits(const QString& fileName, WorkbookFormat format, const Sheet& sheet) {
    const Sheet::Extent e = sheet.extent();
    const bool xls = format == WorkbookFormat::Xls;
    const std::uint32_t maxRows = xls ? kMaxRowsXls : kMaxRowsXlsx;
    const std::uint32_t maxColumns = xls ? kMaxColumnsXls : kMaxColumnsXlsx;
    if (e.rows <= maxRows && e.columns <= maxColumns) return;
    throw AutomationError(
        QStringLiteral("Книга \"%1\" не записана: в книге %2 не более %3 строк и %4 столбцов, "
                       "а на листе %5 строк и %6 столбцов")
            .arg(fileName,
                 xls ? QStringLiteral("Excel 97-2003 (.xls)") : QStringLiteral("Excel (.xlsx)"))
            .arg(maxRows)
            .arg(maxColumns)
            .arg(e.rows)
            .arg(e.columns));
}

// Creates a new, empty file of a free temporary name next to fileName and answers its path.
QString createTemporary(const QString& fileName) {
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = QDir(folder).filePath(
            QStringLiteral(".%1.%2.tmp")
                .arg(info.fileName())
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) throw AutomationError(saveFailure(fileName, osError(errno)));
    }
    throw AutomationError(saveFailure(fileName, osError(EEXIST)));
}

QString& expectedName() {
    thread_local QString name;
    return name;
}

}  // namespace

ExpectedWorkbookName::ExpectedWorkbookName(const QString& fileName)
    : m_previous(std::exchange(expectedName(), fileName)) {}

ExpectedWorkbookName::~ExpectedWorkbookName() {
    expectedName() = std::move(m_previous);
}

QString expectedWorkbookName() {
    return expectedName();
}

WorkbookFormat workbookFormatFor(const QString& fileName) {
    return fileName.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive) ? WorkbookFormat::Xlsx
                                                                          : WorkbookFormat::Xls;
}

QString saveFailure(const QString& fileName, const QString& cause) {
    return QStringLiteral("Не удалось сохранить книгу \"%1\": %2").arg(fileName, cause);
}

void saveWorkbook(const QString& fileName, const WorkbookContent& content) {
    if (fileName.isEmpty())
        throw AutomationError(QStringLiteral("Не удалось сохранить книгу: не задано имя файла"));
    const WorkbookFormat format = workbookFormatFor(fileName);
    if (content.stream && format != WorkbookFormat::Xlsx)
        throw AutomationError(saveFailure(
            fileName, QStringLiteral("строки этой книги уже записаны в формате Excel (.xlsx), "
                                     "её можно сохранить только под именем с расширением .xlsx")));
    checkLimits(fileName, format, content.sheet);

    const QString temporary = createTemporary(fileName);
    try {
        if (content.stream)
            content.stream->finish(temporary, fileName, content.author);
        else if (format == WorkbookFormat::Xlsx)
            writeXlsx(temporary, fileName, content);
        else
            writeXls(temporary, fileName, content);
        if (std::rename(QFile::encodeName(temporary).constData(),
                        QFile::encodeName(fileName).constData()) != 0)
            throw AutomationError(saveFailure(fileName, osError(errno)));
    } catch (...) {
        ::unlink(QFile::encodeName(temporary).constData());
        throw;
    }
}

}  // namespace excel
