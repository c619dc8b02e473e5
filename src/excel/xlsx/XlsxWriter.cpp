#include "excel/xlsx/XlsxWriter.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <xlsxwriter.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "excel/AutomationError.h"
#include "excel/SaveProgress.h"
#include "excel/xlsx/ZipCheck.h"

namespace excel {

namespace {

const char* const kNumberFormats[] = {"dd.mm.yyyy", "dd.mm.yyyy hh:mm:ss",
                                      "dd.mm.yyyy hh:mm:ss.000"};

// Upper bounds of the sheet XML libxlsxwriter writes: a cell's tags and reference, its text
// escaped (at most 7 bytes a byte, "_x001F_"), a row's tags.
constexpr std::uint64_t kCellXmlBound = 100;
constexpr std::uint64_t kEscapedByteBound = 7;
constexpr std::uint64_t kRowXmlBound = 64;
constexpr std::uint64_t kPackageBound = 64 * 1024;

// Whether the folder surely holds what the library writes at once: the rows file, the
// assembled sheet and the package, each at most sheetBound bytes.
bool surelyHasRoom(const QByteArray& folder, std::uint64_t sheetBound) {
    struct statvfs fs {};
    if (statvfs(folder.constData(), &fs) != 0) return false;
    if (std::uint64_t(fs.f_bavail) * fs.f_frsize < 3 * sheetBound) return false;
    rlimit limit{};
    return getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || std::uint64_t(limit.rlim_cur) >= sheetBound);
}

}  // namespace

// libxlsxwriter does not report failed writes of its temporary files (the rows of a
// constant-memory sheet, the assembled sheet XML): a full disk gives a short sheet and no error.
// So the temporaries go to the target's folder, the rows file is flushed and checked before
// the workbook is closed, and when the folder might not hold the sheet, the package written is
// read back and must be complete.
void writeXlsx(const QString& path, const QString& fileName, const WorkbookContent& content) {
    const auto fail = [&](lxw_error error) {
        throw AutomationError(saveFailure(fileName, QString::fromUtf8(lxw_strerror(error))));
    };
    const QByteArray encodedPath = QFile::encodeName(path);
    QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = folder.data();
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

    std::uint64_t sheetBound = kPackageBound;
    for (const SheetRow& row : content.sheet.rows()) {
        saveProgressTick();
        const auto r = lxw_row_t(row.row - 1);
        sheetBound += kRowXmlBound + kCellXmlBound * row.cells.size();
        for (const Cell& cell : row.cells) {
            const auto c = lxw_col_t(cell.column - 1);
            lxw_error e = LXW_NO_ERROR;
            switch (cell.kind) {
                case CellKind::Text: {
                    const std::string_view text = content.sheet.text(cell);
                    sheetBound += kEscapedByteBound * text.size();
                    e = worksheet_write_string(worksheet, r, c, text.data(), nullptr);
                    break;
                }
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

    // The last row goes to the rows file too, so that the check covers every row.
    lxw_worksheet_write_single_row(worksheet);
    if (FILE* rows = worksheet->optimize_tmpfile; rows && (fflush(rows) != 0 || ferror(rows)))
        throw AutomationError(saveFailure(
            fileName, QStringLiteral("не записан временный файл листа: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)))));

    closer.wb = nullptr;
    if (lxw_error e = workbook_close(workbook)) fail(e);
    if (!surelyHasRoom(folder, sheetBound))
        if (const QString problem = checkXlsxPackage(path); !problem.isEmpty())
            throw AutomationError(saveFailure(fileName, problem));
}

}  // namespace excel
