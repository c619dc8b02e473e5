// Values as other programs read them, for the CSV and JSON-lines files of velloran-export:
// numbers with a decimal point and every digit they have, ISO 8601 dates, times and timestamps,
// true/false, binary as upper-case hexadecimal. The wizard's text file keeps its own forms
// (engine::textForm).
#pragma once

#include "core/ByteBuffer.h"
#include "engine/Value.h"

namespace exporting {

// Appends the form of a value that is not text, in ASCII:
//   integers → decimal; floats → the shortest decimal that reads back as the same double, in
//   positional notation from 1e-7 to below 1e21 ("146.17", "0.0000001", "-3"), else with an
//   exponent ("1.5e+21"); NaN and infinities → "NaN", "Infinity", "-Infinity";
//   `decimalPoint` stands for the point; Booleans → "true"/"false"; dates "2024-03-01";
//   times "13:05:00" (".zzz" added when the milliseconds are not zero); timestamps
//   "2024-03-01T13:05:00"; binary → upper-case hexadecimal; null, an invalid date or time → "".
// Requires a value that is not Text.
void appendProgramForm(const engine::Value& value, char decimalPoint, engine::ByteBuffer& out);

// Appends `text` (UTF-8) as a JSON string: between double quotes, with '"', '\' and the
// control characters escaped.
void appendJsonString(const char* utf8, qsizetype size, engine::ByteBuffer& out);

// Appends the JSON form of a value: null, true/false, a number (integers; finite floats as
// appendProgramForm writes them), or a string (text, dates and times in their ISO forms,
// binary as hexadecimal, NaN and infinities as appendProgramForm names them).
void appendJsonValue(const engine::Value& value, engine::ByteBuffer& out);

}  // namespace exporting
