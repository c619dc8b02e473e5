// Letter pair statistics of the languages the code page detector reads text as, made by
// tools/gen_letter_pairs.py from Debian's word lists and spelling dictionaries (LetterPairs.cpp
// is its output). For each language: its lower-case alphabet, and what it costs, in quarter
// bits, that one letter follows another in a word, starts one or ends one (-4·log2 of its
// probability, at most 255).
#pragma once

namespace engine::letter_pairs {

struct Language {
    const char* key;  // "ru", "de", "el", ...
    const char* name;  // its Russian name, as --info gives it: "русский", "немецкий", ...
    const char16_t* letters;  // the alphabet; letter i is state i + 1, state 0 the word boundary
    int size;                 // how many letters
    // (size + 1)² costs: costs[from * (size + 1) + to], the boundary as from starting a word
    // and as to ending one.
    const unsigned char* costs;
    bool rightToLeft;  // DOS programs often stored it in the order shown (reversed)
};

extern const Language languages[];
extern const int languageCount;

}  // namespace engine::letter_pairs
