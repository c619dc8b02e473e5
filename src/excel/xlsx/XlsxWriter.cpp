#include "excel/xlsx/XlsxWriter.h"

#include <QByteArray>
#include <QFile>
#include <xlsxwriter.h>

#include "excel/AutomationError.h"

namespace excel {

namespace {

const char* const kNumberFormats[] = {"dd.mm.yyyy", "dd.mm.yyyy hh:mm:ss",
                                      "dd.mm.yyyy hh:mm:ss.000"};

}  // namespace

void writeXlsx(const QString& path, const QString& fileName, const WorkbookContent& content) {
    const auto fail = [&](lxw_error error) {
        throw AutomationError(saveFailure(fileName, QString::fromUtf8(lxw_strerror(error))));
    };
    const QByteArray encodedPath = QFile::encodeName(path);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(encodedPath.constData(), &options);
    if (!workbook) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);

    // Any failure below frees the workbook by closing it; the caller removes the file.
    struct Closer {
        lxw_workbook* wb;
        ~Closer() {
            if (wb) workbook_close(wb);
        }
    } closer{workbook};

    const QByteArray sheetName = content.sheetName.toUtf8();
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheetName.constData());
    if (!worksheet) fail(LXW_ERROR_SHEETNAME_ALREADY_USED);
    lxw_format* formats[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        formats[i + 1] = workbook_add_format(workbook);
        format_set_num_format(formats[i + 1], kNumberFormats[i]);
    }

    const QByteArray author = content.author.toUtf8();
    lxw_doc_properties properties{};
    properties.author = const_cast<char*>(author.constData());
    if (lxw_error e = workbook_set_properties(workbook, &properties)) fail(e);

    for (const SheetRow& row : content.sheet.rows()) {
        const auto r = lxw_row_t(row.row - 1);
        for (const Cell& cell : row.cells) {
            const auto c = lxw_col_t(cell.column - 1);
            lxw_error e = LXW_NO_ERROR;
            switch (cell.kind) {
                case CellKind::Text:
                    e = worksheet_write_string(worksheet, r, c,
                                               content.sheet.text(cell).data(), nullptr);
                    break;
                case CellKind::Number:
                    e = worksheet_write_number(worksheet, r, c, cell.number,
                                               formats[int(cell.format)]);
                    break;
                case CellKind::Boolean:
                    e = worksheet_write_boolean(worksheet, r, c, cell.boolean, nullptr);
                    break;
            }
            if (e) fail(e);
        }
    }

    closer.wb = nullptr;
    if (lxw_error e = workbook_close(workbook)) fail(e);
}

}  // namespace excel
