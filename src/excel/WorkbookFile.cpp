#include "excel/WorkbookFile.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "engine/IoError.h"
#include "excel/AutomationError.h"
#include "excel/xls/XlsWriter.h"
#include "excel/xlsx/XlsxWriter.h"
#include "io/Replacement.h"

namespace excel {

namespace {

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

    // Built under its final name in a staging folder beside the file the name leads to, then
    // moved over it by the one replacement every output of the program goes through; its
    // errors come as the automation layer's, with the same text.
    const QString action = QStringLiteral("Не удалось сохранить книгу");
    try {
        io::Replacement replacement(action);
        const QString staging = replacement.stagingFolder(fileName);
        const QString built =
            QDir(staging).filePath(QFileInfo(io::resolveTarget(fileName, action).real).fileName());
        if (content.stream)
            content.stream->finish(built, fileName, content.author);
        else if (format == WorkbookFormat::Xlsx)
            writeXlsx(built, fileName, content);
        else
            writeXls(built, fileName, content);
        replacement.adopt(built, fileName);
        replacement.commit();
    } catch (const engine::IoError& e) {
        throw AutomationError(e.message());
    }
}

}  // namespace excel
