/*
 * Writes a sheet held in memory as an OLE compound file with a "Workbook" stream of BIFF8 records
 * and a stream of document properties. The cells are walked twice: first to number the distinct
 * texts, because the string table precedes the worksheet, then to write the cell records. Both
 * walks must take rows and cells in the same order, since the second uses up the list of table
 * indexes that the first made. Records gather in a BiffBuffer, whose sink passes them on to the
 * stream.
 */
#include "excel/xls/XlsWriter.h"

#include <gsf/gsf.h>

#include <QFile>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/Error.h"
#include "core/LocalPath.h"
#include "core/Utf8Text.h"
#include "excel/SaveProgress.h"
#include "excel/xls/BiffRecords.h"

namespace excel {

namespace {

using namespace biff;

// Excel keeps the lower format numbers for its built-in formats.
constexpr std::uint16_t kFirstCustomFormat = 164;
constexpr std::uint16_t kTextXf = 15;         // the default cell XF, after the 15 style XFs
constexpr std::uint16_t kFirstNumberXf = 16;  // one cell XF per NumberFormat after General
constexpr std::size_t kFlushSize = 1 << 20;
constexpr std::uint32_t kRowsPerBlock = 32;

// In the order of the NumberFormat values from Date on: xfFor turns the distance from Date into an
// XF index, and writeGlobals writes the formats and their XFs in this order.
const char* const kNumberFormats[] = {"dd.mm.yyyy", "dd.mm.yyyy hh:mm:ss",
                                      "dd.mm.yyyy hh:mm:ss.000"};

// Date gives 16 + 0 = 16, the value after it 17. These are positions among the XF records, so they
// hold only while writeGlobals writes 15 style XFs and the text XF first.
std::uint16_t xfFor(NumberFormat format) {
    return format == NumberFormat::General
               ? kTextXf
               : std::uint16_t(kFirstNumberXf + int(format) - int(NumberFormat::Date));
}

// The shared string table: each distinct text once, in the order of first use, and the table
// index of every text cell of the sheet, in the order of the cells.
struct SharedStrings {
    std::vector<QString> strings;
    // Its length is also the total number of references that the SST record states.
    std::vector<std::uint32_t> indexOfCell;
};

SharedStrings collectStrings(const Sheet& sheet) {
    // Counted first so that the hash table gets its final size at once: there cannot be more
    // distinct texts than text cells.
    std::size_t textCells = 0;
    for (const SheetRow& row : sheet.rows())
        for (const Cell& cell : row.cells) textCells += cell.kind == CellKind::Text;
    SharedStrings sst;
    sst.indexOfCell.reserve(textCells);
    // Open addressing, at most half full: a slot holds a string's index + 1 (0: free) and the
    // high half of its hash.
    struct Slot {
        std::uint32_t indexPlus1 = 0;
        std::uint32_t tag = 0;
    };
    // A power of two, so that a mask replaces the modulo. With 100 text cells it doubles from 16
    // to 256, the first value not below 200.
    std::size_t capacity = 16;
    while (capacity < 2 * textCells) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<Slot> slots(capacity);
    // These views point into the sheet's text buffer, so the sheet must not change while the table
    // is built.
    std::vector<std::string_view> texts;  // of the strings, by index
    const std::hash<std::string_view> hashOf;
    for (const SheetRow& row : sheet.rows())
        for (const Cell& cell : row.cells) {
            if (cell.kind != CellKind::Text) continue;
            const std::string_view text = sheet.text(cell);
            const std::uint64_t hash = hashOf(text);
            const auto tag = std::uint32_t(hash >> 32);
            // The low bits of the hash choose the first slot, and a clash moves on to the next
            // one, wrapping at the end. The search ends because at least half the slots stay free.
            // The tag only spares text comparisons; equality is decided by the text itself.
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot& slot = slots[at];
                if (slot.indexPlus1 == 0) {
                    slot = {std::uint32_t(texts.size() + 1), tag};
                    texts.push_back(text);
                    sst.strings.push_back(core::textFromUtf8(text.data(), qsizetype(text.size())));
                } else if (slot.tag != tag || texts[slot.indexPlus1 - 1] != text) {
                    continue;
                }
                // Reached both for a new text and for a repeated one. Texts A, B, A give the
                // indexes 0, 1, 0.
                sst.indexOfCell.push_back(slot.indexPlus1 - 1);
                break;
            }
        }
    return sst;
}

// Fonts, formats and XFs are referred to by number, and an XF's number is its place in the order
// written, so inserting or moving one shifts those after it.
void writeGlobals(BiffBuffer& out, const WorkbookContent& content, const SharedStrings& sst,
                  std::size_t& sheetPositionField) {
    writeBof(out, SubstreamType::Globals);
    writeCodepage(out);
    writeWindow1(out);
    writeDate1904(out);
    // 200 twips are 10 points.
    for (int i = 0; i < 4; ++i) writeFont(out, QStringLiteral("Arial"), 200);
    for (std::uint16_t i = 0; i < std::size(kNumberFormats); ++i)
        writeFormat(out, std::uint16_t(kFirstCustomFormat + i),
                    QString::fromLatin1(kNumberFormats[i]));
    // The style XFs take indexes 0 to 14, the General cell XF 15, and the three date formats 16 to
    // 18.
    for (int i = 0; i < 15; ++i) writeStyleXf(out, i == 0);
    writeCellXf(out, 0);
    for (std::uint16_t i = 0; i < std::size(kNumberFormats); ++i)
        writeCellXf(out, std::uint16_t(kFirstCustomFormat + i));
    writeStyleNormal(out);
    // The field holds 0 for now. Its offset counts from the start of the buffer, so the buffer
    // must not be flushed before writeXls patches it.
    sheetPositionField = writeBoundSheet(out, content.sheetName);
    const std::uint16_t bucketSize = sstBucketSize(sst.strings.size());
    const auto buckets =
        writeSst(out, sst.strings, std::uint32_t(sst.indexOfCell.size()), bucketSize);
    writeExtSst(out, bucketSize, buckets);
    writeEof(out);
}

// nextText: the position in sst.indexOfCell of the row's first text cell; moved past its last.
void writeCells(BiffBuffer& out, const SheetRow& row, const SharedStrings& sst,
                std::size_t& nextText) {
    // Records count from 0: row 65536, the last that .xls allows, becomes 65535 and just fits 16
    // bits.
    const auto r = std::uint16_t(row.row - 1);
    for (const Cell& cell : row.cells) {
        const auto c = std::uint16_t(cell.column - 1);
        switch (cell.kind) {
            case CellKind::Text:
                // The position advances for text cells only, matching collectStrings, which skips
                // the others.
                writeLabelSst(out, r, c, kTextXf, sst.indexOfCell[nextText++]);
                break;
            case CellKind::Number:
                writeNumber(out, r, c, xfFor(cell.format), cell.number);
                break;
        }
    }
}

void writeWorksheet(BiffBuffer& out, const Sheet& sheet, const SharedStrings& sst) {
    writeBof(out, SubstreamType::Worksheet);
    const Sheet::Extent e = sheet.extent();
    // An empty sheet has firstRow 0, and taking 1 from it would wrap around. Otherwise the upper
    // bounds are one past the last zero-based index, which equals the last number counted from 1:
    // rows 3 to 10 are written as 2 and 10.
    if (e.cells == 0)
        writeDimensions(out, 0, 0, 0, 0);
    else
        writeDimensions(out, e.firstRow - 1, e.rows, std::uint16_t(e.firstColumn - 1),
                        std::uint16_t(e.columns));

    // Rows go in blocks of 32: the ROW records of a block, then its cells.
    const auto& rows = sheet.rows();
    std::size_t i = 0, nextText = 0;
    while (i < rows.size()) {
        // Blocks follow row numbers, not the count of rows held: row 32 falls in block 0, row 33
        // in block 1, and gaps leave a block with fewer rows.
        const std::uint32_t block = (rows[i].row - 1) / kRowsPerBlock;
        std::size_t j = i;
        // A row without cells gets no ROW record, as it has no first and last column to state. `j`
        // ends at the first row of a later block.
        for (; j < rows.size() && (rows[j].row - 1) / kRowsPerBlock == block; ++j)
            if (!rows[j].cells.empty())
                writeRow(out, std::uint16_t(rows[j].row - 1),
                         std::uint16_t(rows[j].cells.front().column - 1),
                         std::uint16_t(rows[j].cells.back().column));
        for (std::size_t k = i; k < j; ++k) {
            writeCells(out, rows[k], sst, nextText);
            saveProgressTick();
        }
        i = j;
        // Flushed between blocks, when no record is open: end() finds a record's header by its
        // offset in the buffer, which flushing would make stale.
        if (out.size() >= kFlushSize) out.flush();
    }
    writeWindow2(out);
    writeEof(out);
}

// Owns one GObject reference.
template <typename T>
struct GRef {
    // The reference is given up exactly once, so a GRef must not be copied.
    T* p = nullptr;
    ~GRef() {
        if (p) g_object_unref(p);
    }
};

QString gsfError(GsfOutput* output, const char* fallback) {
    const GError* err = output ? gsf_output_error(output) : nullptr;
    return err && err->message ? QString::fromUtf8(err->message) : QString::fromUtf8(fallback);
}

}  // namespace

void writeXls(const QString& path, const QString& fileName, const WorkbookContent& content) {
    // The library is initialised once per process, even when several threads save at the same
    // time.
    static std::once_flag gsfReady;
    std::call_once(gsfReady, [] { gsf_init(); });
    const auto fail = [&](const QString& cause) {
        throw engine::Error(saveFailure(fileName, cause));
    };

    const SharedStrings sst = collectStrings(content.sheet);

    GError* openError = nullptr;
    GRef<GsfOutput> sink{gsf_output_stdio_new(engine::localPath(path).constData(), &openError)};
    if (!sink.p) {
        const QString cause =
            openError ? QString::fromUtf8(openError->message) : QStringLiteral("файл не создан");
        // The message has been copied into `cause` by now; the error is freed before fail()
        // throws.
        if (openError) g_error_free(openError);
        fail(cause);
    }
    // Declared after `sink`, so it is released first, while the output it writes to is still held.
    GRef<GsfOutfile> ole{gsf_outfile_msole_new(sink.p)};
    // The class of an Excel workbook, as the root entry's CLSID.
    static const guint8 kWorkbookClass[16] = {0x20, 0x08, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.p), kWorkbookClass);

    {
        GRef<GsfOutput> stream{gsf_outfile_new_child(ole.p, "Workbook", FALSE)};
        bool ok = stream.p != nullptr;
        BiffBuffer out([&](const char* data, std::size_t size) {
            // The sink has no way to report a failure, so the first one is kept in `ok` and later
            // writes are skipped; it is tested after the last flush.
            if (ok) ok = gsf_output_write(stream.p, size, reinterpret_cast<const guint8*>(data));
        });
        std::size_t sheetPositionField = 0;
        writeGlobals(out, content, sst, sheetPositionField);
        // Nothing has been flushed yet, so the buffer size is the stream position where the
        // worksheet's BOF will start. This must come before writeWorksheet, which may flush the
        // field out of reach.
        out.patchU32(sheetPositionField, std::uint32_t(out.size()));
        writeWorksheet(out, content.sheet, sst);
        out.flush();
        if (!ok || !gsf_output_close(stream.p)) fail(gsfError(stream.p, "ошибка записи"));
    }
    {
        GRef<GsfOutput> stream{gsf_outfile_new_child(ole.p, "\005SummaryInformation", FALSE)};
        GRef<GsfDocMetaData> meta{gsf_doc_meta_data_new()};
        // Allocated on the heap, like the name below, because the metadata takes ownership of both
        // on insertion. The string value itself is copied, so the temporary UTF-8 bytes may go.
        GValue* author = g_new0(GValue, 1);
        g_value_init(author, G_TYPE_STRING);
        g_value_set_string(author, content.author.toUtf8().constData());
        gsf_doc_meta_data_insert(meta.p, g_strdup(GSF_META_NAME_CREATOR), author);
        if (!stream.p || !gsf_doc_meta_data_write_to_msole(meta.p, stream.p, FALSE) ||
            !gsf_output_close(stream.p))
            fail(gsfError(stream.p, "не записаны свойства документа"));
    }
    // Closing the container writes its directory and allocation tables, so both child streams have
    // to be closed by then.
    if (!gsf_output_close(GSF_OUTPUT(ole.p))) fail(gsfError(GSF_OUTPUT(ole.p), "ошибка записи"));
    // Closing the container may already have closed the file under it, so it is closed here only
    // if still open.
    if (!gsf_output_is_closed(sink.p) && !gsf_output_close(sink.p))
        fail(gsfError(sink.p, "ошибка записи"));
}

}  // namespace excel
