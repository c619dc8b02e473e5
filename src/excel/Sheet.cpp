#include "excel/Sheet.h"

#include <algorithm>

#include "excel/AutomationError.h"

namespace excel {

namespace {

[[noreturn]] void throwOutside(std::int32_t row, std::int32_t column) {
    throw AutomationError(
        QStringLiteral("Ячейка (%1, %2) вне листа: на листе книги Excel строки от 1 до %3 и "
                       "столбцы от 1 до %4")
            .arg(row)
            .arg(column)
            .arg(kMaxRowsXlsx)
            .arg(kMaxColumnsXlsx));
}

}  // namespace

Cell* Sheet::cellAt(std::uint32_t row, std::uint32_t column) {
    if (m_rows.empty() || m_rows.back().row < row) {
        m_rows.push_back(SheetRow{row, {}});
    } else if (m_rows.back().row != row) {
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
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                               [](const SheetRow& r, std::uint32_t v) { return r.row < v; });
    if (it == m_rows.end() || it->row != row) return;
    std::vector<Cell>& cells = it->cells;
    auto c = std::lower_bound(cells.begin(), cells.end(), column,
                              [](const Cell& x, std::uint32_t v) { return x.column < v; });
    if (c != cells.end() && c->column == column) cells.erase(c);
}

void Sheet::put(std::int32_t row, std::int32_t column, const Variant& value) {
    if (row < 1 || row > kMaxRowsXlsx || column < 1 || column > kMaxColumnsXlsx)
        throwOutside(row, column);
    const auto r = std::uint32_t(row), c = std::uint32_t(column);
    switch (value.type()) {
        case Variant::Type::Empty:
            erase(r, c);
            return;
        case Variant::Type::String: {
            const QString& text = value.toString();
            if (text.isEmpty()) {
                erase(r, c);
                return;
            }
            if (text.size() > kMaxCellText)
                throw AutomationError(
                    QStringLiteral("Текст ячейки (%1, %2) длиной %3 знаков не помещается: в ячейке "
                                   "книги Excel не более %4 знаков")
                        .arg(row)
                        .arg(column)
                        .arg(text.size())
                        .arg(kMaxCellText));
            const CellReading reading = readCellText(text);
            Cell* cell = cellAt(r, c);
            cell->kind = reading.kind;
            cell->format = reading.format;
            if (reading.kind == CellKind::Number) {
                cell->number = reading.number;
            } else {
                cell->text = std::uint32_t(m_texts.size());
                m_texts.push_back(text);
            }
            return;
        }
        case Variant::Type::Int:
        case Variant::Type::Double: {
            Cell* cell = cellAt(r, c);
            cell->kind = CellKind::Number;
            cell->format = NumberFormat::General;
            cell->number =
                value.type() == Variant::Type::Int ? double(value.toInt()) : value.toDouble();
            return;
        }
        case Variant::Type::Boolean: {
            Cell* cell = cellAt(r, c);
            cell->kind = CellKind::Boolean;
            cell->format = NumberFormat::General;
            cell->boolean = value.toBool();
            return;
        }
        case Variant::Type::Object:
            break;
    }
    throw AutomationError(
        QStringLiteral("Несоответствие типа: в ячейку (%1, %2) нельзя записать объект")
            .arg(row)
            .arg(column));
}

Sheet::Extent Sheet::extent() const {
    Extent e;
    for (const SheetRow& r : m_rows) {
        if (r.cells.empty()) continue;
        if (e.rows == 0) e.firstRow = r.row;
        e.rows = r.row;
        e.columns = std::max(e.columns, r.cells.back().column);
        e.firstColumn = e.firstColumn == 0 ? r.cells.front().column
                                           : std::min(e.firstColumn, r.cells.front().column);
        e.cells += r.cells.size();
    }
    return e;
}

}  // namespace excel
