/*
 * Keeps cells sorted by row and column, and passes rows to a sink when one is set. putUtf8 checks
 * the position and the length, has the text read as a number, a date or plain text, and stores the
 * result in the cell that cellAt finds or makes. With a sink, beginning a row after the last one
 * sends off the rows held so far; those can't be changed afterwards, and only their extent is
 * remembered. Filling top to bottom and left to right appends without a search.
 */
#include "excel/Sheet.h"

#include <algorithm>

#include "core/Error.h"

namespace excel {

namespace {

[[noreturn]] void throwOutside(std::int32_t row, std::int32_t column) {
    throw engine::Error(
        QStringLiteral("Ячейка (%1, %2) вне листа: на листе книги Excel строки от 1 до %3 и "
                       "столбцы от 1 до %4")
            .arg(row)
            .arg(column)
            .arg(kMaxRowsXlsx)
            .arg(kMaxColumnsXlsx));
}

// The UTF-8 form of s; a lone surrogate becomes U+FFFD.
std::string utf8Of(QStringView s) {
    // Three bytes for each unit suffice: a single unit needs at most three, and a surrogate pair,
    // being two units, needs four of its six.
    std::string out(3 * std::size_t(s.size()), '\0');
    char* p = out.data();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t u = s[i].unicode();
        if (u < 0x80) {
            *p++ = char(u);
            continue;
        }
        if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
            continue;
        }
        if (QChar::isSurrogate(u)) {
            if (QChar::isHighSurrogate(u) && i + 1 < n && s[i + 1].isLowSurrogate()) {
                // Takes both halves and steps over the second: D83D DE00 gives U+1F600, written as
                // F0 9F 98 80.
                u = QChar::surrogateToUcs4(char16_t(u), s[++i].unicode());
                *p++ = char(0xF0 | (u >> 18));
                *p++ = char(0x80 | ((u >> 12) & 0x3F));
                *p++ = char(0x80 | ((u >> 6) & 0x3F));
                *p++ = char(0x80 | (u & 0x3F));
                continue;
            }
            u = 0xFFFD;
        }
        *p++ = char(0xE0 | (u >> 12));
        *p++ = char(0x80 | ((u >> 6) & 0x3F));
        *p++ = char(0x80 | (u & 0x3F));
    }
    out.resize(std::size_t(p - out.data()));
    return out;
}

// The UTF-16 units of a text in UTF-8: one for each character, two for one of four bytes.
qsizetype utf16Length(std::string_view s) {
    qsizetype n = 0;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing, and a lead byte from F0 adds a second unit
        // below: a Cyrillic letter of two bytes counts 1, an emoji of four bytes counts 2.
        n += (u & 0xC0) != 0x80;
        n += u >= 0xF0;
    }
    return n;
}

}  // namespace

void Sheet::streamRowsTo(RowSink sink) {
    m_sink = std::move(sink);
}

void Sheet::flushRows() {
    if (!m_sink) return;
    for (const SheetRow& r : m_rows) {
        m_sink(r, *this);
        addTo(m_handedExtent, r);
        m_handedOver = r.row;
    }
    // The cells of the last row keep their room for the next one.
    if (!m_rows.empty()) {
        m_spareCells = std::move(m_rows.back().cells);
        m_spareCells.clear();
    }
    m_rows.clear();
    m_texts.clear();
}

void Sheet::checkNotHandedOver(std::uint32_t row, std::uint32_t column) const {
    // Rows count from 1, so 0 means that none was handed over. After row 7 is gone, rows 1 to 7
    // are refused and row 8 is accepted.
    if (m_handedOver == 0 || row > m_handedOver) return;
    throw engine::Error(
        QStringLiteral("Ячейку (%1, %2) уже нельзя изменить: строки книги до %3-й включительно "
                       "уже записаны (книга пишется по мере заполнения, строка за строкой)")
            .arg(row)
            .arg(column)
            .arg(m_handedOver));
}

Cell* Sheet::cellAt(std::uint32_t row, std::uint32_t column) {
    // A skipped row can still be filled until the next flush: after rows 1 and 5, row 3 is
    // inserted before 5, and starting row 6 hands over 3 and 5 in that order.
    if (m_sink && !m_rows.empty() && m_rows.back().row < row) {
        flushRows();
        m_rows.push_back(SheetRow{row, std::move(m_spareCells)});
    }
    if (m_rows.empty() || m_rows.back().row < row) {
        // Rows of a table are alike: room for as many cells as the row before held.
        const std::size_t expected = m_rows.empty() ? 0 : m_rows.back().cells.size();
        m_rows.push_back(SheetRow{row, {}});
        m_rows.back().cells.reserve(expected);
    } else if (m_rows.back().row != row) {
        // The last row has a greater number than the wanted one, so the search can't reach the end
        // and its result may be read.
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                   [](const SheetRow& r, std::uint32_t v) { return r.row < v; });
        if (it->row != row) it = m_rows.insert(it, SheetRow{row, {}});
        std::vector<Cell>& cells = it->cells;
        auto c = std::lower_bound(cells.begin(), cells.end(), column,
                                  [](const Cell& x, std::uint32_t v) { return x.column < v; });
        if (c == cells.end() || c->column != column) c = cells.insert(c, Cell{column, {}, {}, {}});
        return &*c;
    }
    std::vector<Cell>& cells = m_rows.back().cells;
    if (cells.empty() || cells.back().column < column) {
        cells.push_back(Cell{column, {}, {}, {}});
        return &cells.back();
    }
    auto c = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const Cell& x, std::uint32_t v) { return x.column < v; });
    if (c->column != column) c = cells.insert(c, Cell{column, {}, {}, {}});
    return &*c;
}

void Sheet::erase(std::uint32_t row, std::uint32_t column) {
    // A row left without cells stays in m_rows; addTo passes over it.
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                               [](const SheetRow& r, std::uint32_t v) { return r.row < v; });
    if (it == m_rows.end() || it->row != row) return;
    std::vector<Cell>& cells = it->cells;
    auto c = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const Cell& x, std::uint32_t v) { return x.column < v; });
    if (c != cells.end() && c->column == column) cells.erase(c);
}

void Sheet::put(std::int32_t row, std::int32_t column, const QString& text) {
    putUtf8(row, column, utf8Of(text));
}

void Sheet::putUtf8(std::int32_t row, std::int32_t column, std::string_view text) {
    if (row < 1 || row > kMaxRowsXlsx || column < 1 || column > kMaxColumnsXlsx)
        throwOutside(row, column);
    const auto r = std::uint32_t(row), c = std::uint32_t(column);
    checkNotHandedOver(r, c);
    if (text.empty()) {
        erase(r, c);
        return;
    }
    // A character takes one UTF-16 unit or more, and as many bytes or more.
    if (text.size() > std::size_t(kMaxCellText)) {
        if (const qsizetype units = utf16Length(text); units > kMaxCellText)
            throw engine::Error(
                QStringLiteral("Текст ячейки (%1, %2) длиной %3 знаков не помещается: в ячейке "
                               "книги Excel не более %4 знаков")
                    .arg(row)
                    .arg(column)
                    .arg(units)
                    .arg(kMaxCellText));
    }
    // The checks that refuse a put have all run before cellAt, which may hand over rows or insert
    // a cell.
    const CellReading reading = readCellText(text);
    Cell* cell = cellAt(r, c);
    // kind tells which of number and text counts; the other may keep a value from an earlier put.
    cell->kind = reading.kind;
    cell->format = reading.format;
    if (reading.kind == CellKind::Number) {
        cell->number = reading.number;
    } else {
        cell->text = m_texts.append(text);
    }
}

void Sheet::addTo(Extent& e, const SheetRow& r) {
    // Rows arrive in ascending order, so the latest one sets e.rows. Row 2 with columns 1 to 3,
    // then row 5 with columns 2 to 4, give rows 2 to 5 and columns 1 to 4.
    if (r.cells.empty()) return;
    if (e.rows == 0) e.firstRow = r.row;
    e.rows = r.row;
    e.columns = std::max(e.columns, r.cells.back().column);
    e.firstColumn = e.firstColumn == 0 ? r.cells.front().column
                                       : std::min(e.firstColumn, r.cells.front().column);
    e.cells += r.cells.size();
}

Sheet::Extent Sheet::extent() const {
    // Rows handed over come before those still held, which keeps the ascending order addTo relies
    // on.
    Extent e = m_handedExtent;
    for (const SheetRow& r : m_rows) addTo(e, r);
    return e;
}

}  // namespace excel
