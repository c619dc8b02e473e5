// The code page a table's text is read in, and why. In this order:
//   1. the alias's own setting (CODEPAGE= in its section of the alias file);
//   2. the command's setting (velloran-export --source-codepage N);
//   3. the code page the header declares (Paradox code page or sort order, dBase language
//      driver byte; for a dBase table whose byte names none, its .CPG file) when it is not a
//      Western default, or when the text is plain ASCII; a Windows or DOS code page that has a
//      sibling of the same languages (1251 and 866, 1250 and 852, 1253 and 737, 1254 and 857,
//      1255 and 862, 1257 and 775) gives way to it only when the text of the first records
//      plainly reads as the sibling and not as the header's (at least kNamedBytes bytes above
//      0x7F, and kNamedMargin bits of evidence more); a code page none of our languages is
//      written in (936, 932, 949, 950, 874, 865, ...) gives way to one they are written in
//      only when as many bytes of the first records read plainly as it and either cannot all
//      be decoded in the header's or read kNamedMargin bits better there
//      (CodepageDetector.h: readUnmodelled);
//   4. when the header declares a Western default (437, 850, 1252) or nothing, the code page
//      the text is found to be in (CodepageDetector.h) from a sample of the field names and
//      string and memo values of the table, among UTF-8, the header's, the other Western ones
//      (1252, 850, 437, 858), 1251, 866 and the other languages' Windows and DOS code pages
//      (1250, 852, 1253, 737, 1254, 857, 1255, 862, 1257, 775); a Western header stays unless
//      the sample holds at least kFewBytes bytes above 0x7F and another candidate reads it
//      kMargin bits better. The header's (with nothing declared, 1251) when the sample does
//      not decide.
// The header's own value stays what the table's properties show.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace engine {

class TableFile;

enum class CodePageOrigin {
    Alias,      // the alias's CODEPAGE setting
    Command,    // a setting given to the program (velloran-export --source-codepage)
    Header,     // what the table's header declares
    Companion,  // what the .CPG file beside a dBase table whose header names none declares
    Detected,   // found from the table's own text
    Default,    // nothing declared, nothing to go by: Windows-1251
};

// A code page chosen outside the table; 0 leaves the choice to the header and the text.
// It travels with every opening of the table, and so carries the other reading choice made
// outside it: withDeleted (velloran-export --with-deleted) makes a dBase table give its deleted
// records too, behind a first logical field telling them (DBaseTable.h); other formats ignore it.
struct CodePageSetting {
    int codePage = 0;
    CodePageOrigin origin = CodePageOrigin::Command;
    bool withDeleted = false;
};

struct TextCodePage {
    int codePage = 1251;
    CodePageOrigin origin = CodePageOrigin::Default;
    // What the text reads as ("язык текста: немецкий"), or why the header's code page stayed
    // although the text reads better in another; empty when the text was not looked at.
    QString reason;
};

// How much text it takes to decide against the header (see above).
constexpr qsizetype kFewBytes = 4;
constexpr double kMargin = 8;
constexpr qsizetype kNamedBytes = 24;
constexpr double kNamedMargin = 40;

// The code pages written in the same languages as the given one: its Windows or DOS sibling
// (the other Western ones for 1252, 850, 437 and 858); empty for the others.
QList<int> siblingCodePages(int codePage);

// True for the code pages a header names by default whatever the text is: 437, 850, 1252.
bool isWesternDefault(int codePage);

// Decides as above. `declared` is the header's code page (0: none); `sample` gives the
// table's text bytes and is called only when the text has to be looked at. A setting or a
// declared code page no codec knows throws engine::Error naming `tablePath` and the number.
TextCodePage chooseTextCodePage(int declared, const CodePageSetting& setting,
                                const std::function<QList<QByteArray>()>& sample,
                                const QString& tablePath);

class Codec;

// ISO 8859-1: the codec a reader decodes its text with while sampleTableText reads it.
const Codec& rawTextCodec();

// The code page a .CPG file names ("UTF-8", "1251", "ANSI 1251", "CP866", "OEM 866", "88595",
// "ISO-8859-5", ...; what shapefile programs write), 0 when it names none our codecs know.
int codePageOfCpgText(const QByteArray& text);

// A sample of a table's text for chooseTextCodePage: its field names as given, then the
// string and memo values of its first records, read through `file` while it decodes its text
// as ISO 8859-1 (so that every byte comes back as it is). When `declared` (the header's code
// page) leaves the choice open (0 or a Western default), further records while little
// non-ASCII text has been seen, to the table's end if need be; otherwise only the first
// records, which are enough to see a table plainly written in the sibling code page. Memo
// values that cannot be read are left out.
QList<QByteArray> sampleTableText(const TableFile& file, const QList<QByteArray>& rawNames,
                                  int declared);

// The Russian wording of why, for the command line's table information: "из заголовка",
// "определена по тексту таблицы", ...
QString codePageOriginText(CodePageOrigin origin);

}  // namespace engine
