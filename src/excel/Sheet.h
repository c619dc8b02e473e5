// The cells of one worksheet as a workbook holds them until it is saved: rows in ascending order,
// each with its cells in ascending column order, 16 bytes a cell; the texts in UTF-8, one after
// the other in a single buffer. Rows and columns are numbered from 1. Rows arriving in order,
// and cells in column order within a row, are appended without a search.
//
// A streaming sheet holds only the row being filled: as soon as a cell of a later row is put,
// the rows held go to its row sink and are forgotten, so a sheet filled row by row takes the
// memory of one row whatever its length.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "excel/CellText.h"

namespace excel {

// The largest sheet any workbook format holds, and the longest text of a cell.
inline constexpr std::int32_t kMaxRowsXlsx = 1048576;
inline constexpr std::int32_t kMaxColumnsXlsx = 16384;
inline constexpr std::int32_t kMaxRowsXls = 65536;
inline constexpr std::int32_t kMaxColumnsXls = 256;
inline constexpr int kMaxCellText = 32767;

struct Cell {
    std::uint32_t column;  // from 1
    CellKind kind;
    NumberFormat format;  // of a number cell
    union {
        double number;
        std::uint64_t text;  // for Sheet::text()
    };
};

struct SheetRow {
    std::uint32_t row;  // from 1
    std::vector<Cell> cells;
};

// The UTF-8 texts of text cells, one after the other in a single buffer: per text its length
// (4 bytes), the bytes, a NUL.
class CellTexts {
public:
    // Appends a text; answers where it starts, for Cell::text.
    std::uint64_t append(std::string_view s) {
        const std::size_t start = m_bytes.size();
        const auto length = std::uint32_t(s.size());
        m_bytes.resize(start + sizeof length + s.size() + 1);
        char* p = m_bytes.data() + start;
        std::memcpy(p, &length, sizeof length);
        std::memcpy(p + sizeof length, s.data(), s.size());
        p[sizeof length + s.size()] = '\0';
        return start;
    }
    // The text of a text cell; a NUL follows it.
    std::string_view of(const Cell& cell) const {
        std::uint32_t length;
        std::memcpy(&length, m_bytes.data() + cell.text, sizeof length);
        return {m_bytes.data() + cell.text + sizeof length, length};
    }
    std::size_t bytes() const { return m_bytes.size(); }
    void clear() { m_bytes.clear(); }

private:
    std::string m_bytes;
};

class Sheet {
public:
    // Sets the cell at (row, column) from a text, as CellText reads it; "" clears the cell.
    // engine::Error when the cell lies outside the largest sheet or the text is longer than
    // kMaxCellText.
    void put(std::int32_t row, std::int32_t column, const QString& text);
    // The same from the text in UTF-8 (valid UTF-8: the sheet keeps the bytes as they are).
    void putUtf8(std::int32_t row, std::int32_t column, std::string_view text);

    // The rows held (for a streaming sheet, those not yet handed to the sink).
    const std::vector<SheetRow>& rows() const { return m_rows; }

    // Makes the sheet streaming: every row goes to `sink` (with the sheet, for its texts) once
    // a cell of a later row is put, or at flushRows. After that, a put into a row already
    // handed over raises engine::Error: its cells have been written.
    using RowSink = std::function<void(const SheetRow&, const Sheet&)>;
    void streamRowsTo(RowSink sink);
    bool streaming() const { return bool(m_sink); }
    // Hands the rows held to the sink.
    void flushRows();
    // The UTF-8 text of a text cell; a NUL follows it.
    std::string_view text(const Cell& cell) const { return m_texts.of(cell); }
    // The texts of the cells held.
    const CellTexts& texts() const { return m_texts; }

    struct Extent {
        std::uint32_t rows = 0;     // the last used row, 0 when the sheet is empty
        std::uint32_t columns = 0;  // the last used column
        std::uint32_t firstRow = 0;
        std::uint32_t firstColumn = 0;
        std::size_t cells = 0;
    };
    // Of every row, also those already handed to a sink.
    Extent extent() const;

private:
    Cell* cellAt(std::uint32_t row, std::uint32_t column);
    void erase(std::uint32_t row, std::uint32_t column);
    void checkNotHandedOver(std::uint32_t row, std::uint32_t column) const;
    static void addTo(Extent& e, const SheetRow& r);

    std::vector<SheetRow> m_rows;
    CellTexts m_texts;
    std::vector<Cell> m_spareCells;  // of a streaming sheet: the room of the row handed over
    RowSink m_sink;
    std::uint32_t m_handedOver = 0;  // the last row given to the sink
    Extent m_handedExtent;           // of the rows given to the sink
};

}  // namespace excel
