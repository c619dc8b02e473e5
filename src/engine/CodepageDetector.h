// Tells which of a few candidate code pages a table's text bytes are in, from statistics of
// the text itself: the candidates are UTF-8, a Western code page (1252, 850, 437), Windows-1251
// and CP866, the choice a table's header leaves open when it names a Western default or nothing.
//
// Each candidate decodes every non-ASCII byte of the sample, and the decoded text is judged
// word by word (a word is a run of letters). A non-ASCII letter scores when its word is one a
// writer of that alphabet would type: Cyrillic letters of the Russian alphabet in a word of
// Cyrillic letters only, whose capitals stand at its start or throughout; Latin letters with
// marks in a word that is mostly plain Latin letters ("Müller", "café", "été"). A non-ASCII
// character that is neither a letter nor ordinary punctuation (box-drawing pieces, control
// characters, unassigned bytes) counts against the candidate. Between candidates that score
// the same, the one whose Cyrillic letters are more frequent in Russian text wins, then the
// earlier one. So "Абрамов" in Windows-1251 bytes reads as Latin letters only in 1252
// ("Àáðàìîâ", a word of marked letters alone) and as box-drawing pieces in CP866, while
// "Müller" in 1252 bytes reads as a Cyrillic letter amid Latin ones in 1251 ("Mьller").
#pragma once

#include <QByteArray>
#include <QList>

namespace engine {

struct CodePageGuess {
    int codePage = 0;      // the winning candidate; the first one when nothing decides
    bool decided = false;  // false: no non-ASCII byte, or no candidate scored above nothing
    double score = 0;      // the winner's score (words it reads as plausible, less its faults)
};

// True when no byte of the sample is above 0x7F.
bool isPlainAscii(const QList<QByteArray>& sample);

// UTF-8, as Windows numbers it: text written by today's programs into a table whose header
// names no code page. Its malformed bytes read as U+FFFD and count against it, so only text
// that is well-formed UTF-8 can win.
constexpr int kUtf8 = 65001;

// The candidate the sample's bytes are most plausibly in. Candidates are single-byte code
// pages our codecs know, and kUtf8; unknown ones are skipped.
CodePageGuess detectCodePage(const QList<QByteArray>& sample, const QList<int>& candidates);

}  // namespace engine
