// Tells which of a few candidate code pages a table's text bytes are in, from how well the text
// each candidate decodes them into reads as a language written in that code page.
//
// The sample's bytes are cut into pieces: runs of ASCII letters and bytes above 0x7F (the
// pieces that hold no such byte read the same in every candidate and are left out). Each
// candidate decodes each piece, and the decoded text is priced, in bits, by the letter pair
// statistics of the candidate's languages (LetterPairs.h: Russian for 1251 and 866; German,
// French, Spanish, Italian, Portuguese, Dutch, Swedish and Danish for 1252, 850, 858 and 437;
// Polish, Czech, Slovak, Hungarian, Croatian, Slovenian and Romanian for 1250 and 852; Greek
// for 1253 and 737; Turkish for 1254 and 857; Hebrew for 1255 and 862, also read backwards;
// Lithuanian, Latvian and Estonian for 1257 and 775; all of them for UTF-8). A letter outside a
// language's alphabet costs much, a word whose capitals stand anywhere but at its start or
// throughout costs more, an ordinary sign (punctuation, №, €, °) costs a little, and a box
// drawing piece, a control character or an unassigned byte costs most. The candidate whose
// reading costs least wins; an earlier candidate stays unless a later one costs at least two
// bits less. So
// "Абрамов" in Windows-1251 bytes reads as Latin letters no language writes together in 1252
// ("Àáðàìîâ") and as box-drawing pieces in CP866, "Müller" in CP850 bytes has a control
// character in 1252 ("M\u0081ller"), and Greek in CP737 reads as Cyrillic letters in no Russian
// order in CP866.
#pragma once

#include <QByteArray>
#include <QList>

namespace engine {

// How one candidate reads a sample.
struct CodePageReading {
    int codePage = 0;
    double cost = 0;      // bits: what its reading of the sample's non-ASCII pieces costs
    double evidence = 0;  // bits it reads better than text that reads as nothing (< 0: worse)
    const char* language = nullptr;  // the language most of its letters read as (Russian name)
};

struct CodePageGuess {
    int codePage = 0;                // the winning candidate; the first one when nothing decides
    bool decided = false;            // false: no non-ASCII byte, or the winner reads as no language
    double score = 0;                // the winner's evidence (bits), or its UTF-8 sequences
    const char* language = nullptr;  // the winner's language (Russian name), when there is one
    qsizetype nonAsciiBytes = 0;     // bytes above 0x7F in the sample
    // Every candidate's reading, in the order given; empty when the sample is plain ASCII or
    // its UTF-8 sequences decided.
    QList<CodePageReading> readings;
    const CodePageReading* readingOf(int codePage) const;
};

// True when no byte of the sample is above 0x7F.
bool isPlainAscii(const QList<QByteArray>& sample);

// UTF-8, as Windows numbers it: text written by today's programs into a table whose header
// names no code page. Its malformed bytes read as U+FFFD and count against it, so only text
// that is well-formed UTF-8 can win.
constexpr int kUtf8 = 65001;

// The candidate the sample's bytes are most plausibly in. Candidates are single-byte code
// pages our codecs know, and kUtf8; unknown ones are skipped. A sample that is well-formed
// UTF-8 with a few multi-byte sequences is UTF-8 whatever its words, when kUtf8 is a candidate.
CodePageGuess detectCodePage(const QList<QByteArray>& sample, const QList<int>& candidates);

// How a code page that no language above is written in (936, 932, 874, 865, ...) reads a
// sample. A single-byte one is priced in every language we know (Danish in 865 reads as
// Danish); a multi-byte one reads as text that reads as nothing (evidence 0): its words are
// not ours to judge, only its bytes.
struct UnmodelledReading {
    double evidence = 0;        // as CodePageReading::evidence
    qsizetype undecodable = 0;  // characters of the values it cannot decode (U+FFFD)
};
UnmodelledReading readUnmodelled(const QList<QByteArray>& sample, int codePage);

}  // namespace engine
