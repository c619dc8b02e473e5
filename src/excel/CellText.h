// How a workbook reads a string put into a cell. A string in the engine's text form
// of a number becomes a number cell when the number converts back to the very same text
// ("12,5", "-3"; not "007", "1,50" or "+3", which stay text); a "dd.MM.yyyy" date from
// 01.03.1900 on becomes a date cell shown as dd.mm.yyyy, a "dd.MM.yyyy HH:mm:ss" timestamp
// (".zzz" added when the milliseconds are not zero) a date-time cell; everything else stays
// text. Dates before March 1900 stay text: the 1900 date system cannot hold them unambiguously.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <cstdint>
#include <string_view>

namespace excel {

enum class CellKind : std::uint8_t { Text, Number };
// The display format of a number cell.
enum class NumberFormat : std::uint8_t { General, Date, DateTime, DateTimeMs };

struct CellReading {
    CellKind kind = CellKind::Text;
    NumberFormat format = NumberFormat::General;
    double number = 0;
};

// Of a text in UTF-8.
CellReading readCellText(std::string_view text);
CellReading readCellText(const QString& text);

// The serial number of a date and time in the 1900 date system (days since 30.12.1899 and
// the fraction of the day); valid from 01.03.1900.
double excelSerial(QDate date, QTime time = QTime(0, 0));

}  // namespace excel
