// Conversion of Windows-1251 text to the DOS Cyrillic code page (CP866), one byte for one byte,
// by a fixed table. The text writer applies it to every field text of a "DOS (ASCII)" export.
#pragma once

#include <QByteArray>

namespace exporting {

// The bytes 0x80..0xFF in ascending order: position p holds 0x80 + p.
extern const char HighChars[128];
// One Windows-1251 character for each CP866 code 0x80..0xFF (position p stands for 0x80 + p);
// CP866's box-drawing and block characters, which Windows-1251 lacks, are held by the
// substitutes "_", "¦", "+" and "-".
extern const char DosCharset[128];

// Bytes up to 0x7F pass unchanged; a higher byte becomes HighChars at the first position where
// DosCharset holds it. The 50 high bytes DosCharset lacks become the CP866 byte of the same
// character where CP866 has one (no-break space 0xFF), else a look-alike below 0x80 ("I" for
// І, '"' for typographic quotes, "-" for dashes), else "?". The result has the input's length.
QByteArray DosFromAnsi(const QByteArray& text);
// The same conversion in place, over `size` bytes at `data`.
void dosFromAnsiInPlace(char* data, qsizetype size);
// The output byte for one input byte.
unsigned char dosFromAnsiByte(unsigned char c);

}  // namespace exporting
