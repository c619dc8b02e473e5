#include "excel/xlsx/XlsxWriter.h"

#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <xlsxwriter.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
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
// So the rows file is flushed and checked before the workbook is closed, and when the target's
// folder might not hold the sheet, the package written is read back and must be complete.
XlsxSheetWriter::XlsxSheetWriter(const QString& folder, const QString& fileName,
                                 const QString& sheetName)
    : m_fileName(fileName), m_folder(engine::localPath(folder)), m_sheetBound(kPackageBound) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = m_folder.data();
    // The package's name is known only at finish; nothing is written under this one.
    m_workbook = workbook_new_opt("unnamed.xlsx", &options);
    if (!m_workbook) fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
    const QByteArray name = sheetName.toUtf8();
    m_worksheet = workbook_add_worksheet(m_workbook, name.constData());
    if (!m_worksheet) {
        drop();
        throw engine::Error(saveFailure(
            fileName, QStringLiteral("не создан временный файл листа в папке \"%1\"").arg(folder)));
    }
    // The rows file is written by one thread at a time (the rows' thread, then the one that
    // finishes), each after the other has let go of it: stdio need not lock it for every
    // piece of a cell.
    if (m_worksheet->optimize_tmpfile)
        __fsetlocking(m_worksheet->optimize_tmpfile, FSETLOCKING_BYCALLER);
    for (int i = 0; i < 3; ++i) {
        m_formats[i + 1] = workbook_add_format(m_workbook);
        format_set_num_format(m_formats[i + 1], kNumberFormats[i]);
    }
}

XlsxSheetWriter::~XlsxSheetWriter() {
    drop();
}

void XlsxSheetWriter::fail(int error) const {
    throw engine::Error(saveFailure(m_fileName, QString::fromUtf8(lxw_strerror(lxw_error(error)))));
}

void XlsxSheetWriter::drop() {
    if (!m_workbook) return;
    if (m_worksheet && m_worksheet->optimize_tmpfile) {
        std::fclose(m_worksheet->optimize_tmpfile);
        m_worksheet->optimize_tmpfile = nullptr;
        m_worksheet->file = nullptr;
    }
    lxw_workbook_free(m_workbook);
    m_workbook = nullptr;
    m_worksheet = nullptr;
}

void XlsxSheetWriter::writeRow(const SheetRow& row, const CellTexts& texts) {
    if (!m_workbook || m_failed) return;
    const auto r = lxw_row_t(row.row - 1);
    m_sheetBound += kRowXmlBound + kCellXmlBound * row.cells.size();
    for (const Cell& cell : row.cells) {
        const auto c = lxw_col_t(cell.column - 1);
        lxw_error e = LXW_NO_ERROR;
        switch (cell.kind) {
            case CellKind::Text: {
                const std::string_view text = texts.of(cell);
                m_sheetBound += kEscapedByteBound * text.size();
                e = worksheet_write_string(m_worksheet, r, c, text.data(), nullptr);
                break;
            }
            case CellKind::Number:
                e = worksheet_write_number(m_worksheet, r, c, cell.number,
                                           m_formats[int(cell.format)]);
                break;
        }
        if (e) {
            m_failed = true;
            fail(e);
        }
    }
}

void XlsxSheetWriter::finish(const QString& path, const QString& fileName, const QString& author) {
    m_fileName = fileName;
    if (!m_workbook || m_failed) {
        drop();
        throw engine::Error(
            saveFailure(fileName, QStringLiteral("строки листа записаны не полностью")));
    }
    const QByteArray author8 = author.toUtf8();
    lxw_doc_properties properties{};
    properties.author = const_cast<char*>(author8.constData());
    if (lxw_error e = workbook_set_properties(m_workbook, &properties)) {
        drop();
        fail(e);
    }

    // The last row goes to the rows file too, so that the check covers every row.
    lxw_worksheet_write_single_row(m_worksheet);
    if (FILE* rows = m_worksheet->optimize_tmpfile; rows && (fflush(rows) != 0 || ferror(rows))) {
        const int code = errno ? errno : EIO;
        drop();
        throw engine::Error(saveFailure(
            fileName,
            QStringLiteral("не записан временный файл листа: %1").arg(engine::osErrorText(code))));
    }

    // workbook_close writes the package under the workbook's name and frees the workbook,
    // also when it fails; the caller removes what it wrote.
    std::free(m_workbook->filename);
    m_workbook->filename = strdup(engine::localPath(path).constData());
    lxw_workbook* workbook = std::exchange(m_workbook, nullptr);
    m_worksheet = nullptr;
    if (!workbook->filename) {
        lxw_workbook_free(workbook);
        fail(LXW_ERROR_MEMORY_MALLOC_FAILED);
    }
    // Assembling and compressing the package of a big sheet takes seconds after the last row:
    // the save-progress hook keeps running meanwhile.
    lxw_error closed = LXW_NO_ERROR;
    runKeepingProgress([&closed, workbook] { closed = workbook_close(workbook); });
    if (closed) fail(closed);
    const QByteArray folder = engine::localPath(QFileInfo(path).absolutePath());
    if (!surelyHasRoom(folder, m_sheetBound)) {
        QString problem;
        runKeepingProgress([&problem, &path] { problem = checkXlsxPackage(path); });
        if (!problem.isEmpty()) throw engine::Error(saveFailure(fileName, problem));
    }
}

}  // namespace excel
