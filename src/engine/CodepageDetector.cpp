#include "engine/CodepageDetector.h"

#include <QString>
#include <cmath>

#include "engine/Codepage.h"

namespace engine {

namespace {

// Multi-byte sequences that make a well-formed sample UTF-8 without judging its words.
constexpr int kUtf8Evidence = 4;

// Letter frequencies of Russian prose (per mille), а to я, then ё.
constexpr double kRussianFrequency[33] = {
    80.1, 15.9, 45.4, 17.0,  29.8, 84.5, 9.4,  16.5, 73.5, 12.1, 34.9,
    44.0, 32.1, 67.0, 109.7, 28.1, 47.3, 54.7, 62.6, 26.2, 2.6,  9.7,
    4.8,  14.4, 7.3,  3.6,   0.4,  19.0, 17.4, 3.2,  6.4,  20.1, 0.4,
};

bool isRussianLetter(char16_t c) {
    return (c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451;
}

// How typical a Russian letter is: the logarithm of its frequency, centred near zero.
double russianWeight(char16_t c) {
    int index;
    if (c == 0x0401 || c == 0x0451)
        index = 32;
    else
        index = (c >= 0x0430 ? c - 0x0430 : c - 0x0410);
    return std::log(kRussianFrequency[index] / 30.0);
}

// Non-ASCII characters that are not letters but belong in ordinary text: punctuation, the
// no-break space and soft hyphen, and the signs business data carries.
bool isOrdinarySign(QChar c) {
    switch (c.category()) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other:
        case QChar::Separator_Space:
            return true;
        default:
            break;
    }
    switch (c.unicode()) {
        case 0x00AD:  // soft hyphen
        case 0x2116:  // №
        case 0x00B0:  // °
        case 0x00A9:  // ©
        case 0x00AE:  // ®
        case 0x2122:  // ™
        case 0x20AC:  // €
        case 0x00A3:  // £
        case 0x00A5:  // ¥
        case 0x00A2:  // ¢
        case 0x00B1:  // ±
        case 0x00D7:  // ×
        case 0x00F7:  // ÷
        case 0x00B5:  // µ
        case 0x00B9:
        case 0x00B2:
        case 0x00B3:  // ¹ ² ³
        case 0x00BC:
        case 0x00BD:
        case 0x00BE:  // ¼ ½ ¾
        case 0x2030:  // ‰
            return true;
        default:
            return false;
    }
}

struct Score {
    double plausible = 0;  // letters in plausible words, less the characters out of place
    double russian = 0;    // how typical the Russian letters are, for ties
};

// Judges one word: the characters [begin, end) of text, all letters.
void scoreWord(const QString& text, qsizetype begin, qsizetype end, Score& score) {
    int ascii = 0, marked = 0, cyrillic = 0, russian = 0, latin = 0;
    bool caseBreak = false;
    bool sawLower = false;
    int capitals = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            ++ascii;
        } else {
            ++marked;
            if (c.script() == QChar::Script_Cyrillic) {
                ++cyrillic;
                if (isRussianLetter(c.unicode())) ++russian;
            } else if (c.script() == QChar::Script_Latin) {
                ++latin;
            }
        }
        // Capitals stand throughout a word or as its first letter alone ("Абрамов", "ООО").
        if (c.isLower())
            sawLower = true;
        else if (c.isUpper())
            ++capitals;
        if (c.isUpper() && sawLower) caseBreak = true;
    }
    if (sawLower && capitals > 1) caseBreak = true;
    if (marked == 0) return;
    if (cyrillic == marked && ascii == 0 && !caseBreak) {
        score.plausible += russian;
        for (qsizetype i = begin; i < end; ++i)
            if (isRussianLetter(text[i].unicode()))
                score.russian += russianWeight(text[i].unicode());
    } else if (latin == marked && marked <= ascii + 1 && !caseBreak) {
        score.plausible += marked;
    }
}

Score scoreText(const QString& text) {
    Score score;
    qsizetype wordStart = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool letter = i < text.size() && text[i].isLetter();
        if (letter) {
            if (wordStart < 0) wordStart = i;
            continue;
        }
        if (wordStart >= 0) {
            scoreWord(text, wordStart, i, score);
            wordStart = -1;
        }
        if (i < text.size() && text[i].unicode() >= 0x80 && !isOrdinarySign(text[i]))
            score.plausible -= 1;
    }
    return score;
}

// The multi-byte sequences of a value that is well-formed UTF-8 throughout, or -1. A sequence
// cut off at the value's end (a field filled to its width) counts as well-formed.
int utf8Sequences(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    int sequences = 0;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int more;
        unsigned char low = 0x80, high = 0xBF;  // the second byte's range
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return -1;
        }
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n) return sequences;  // cut off at the end
            const unsigned char c = p[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return -1;
        }
        ++sequences;
        i += 1 + more;
    }
    return sequences;
}

bool hasHighByte(const QByteArray& bytes) {
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) return true;
    return false;
}

}  // namespace

bool isPlainAscii(const QList<QByteArray>& sample) {
    for (const QByteArray& value : sample)
        if (hasHighByte(value)) return false;
    return true;
}

CodePageGuess detectCodePage(const QList<QByteArray>& sample, const QList<int>& candidates) {
    CodePageGuess guess;
    if (!candidates.isEmpty()) guess.codePage = candidates.first();
    if (isPlainAscii(sample)) return guess;
    // A few multi-byte sequences and not one malformed byte: UTF-8, whatever the script (the
    // words below are judged as Russian or Western text only). Single-byte Russian text is
    // never that regular: its letters stand where UTF-8 needs lead and continuation bytes in
    // turn.
    if (candidates.contains(kUtf8)) {
        int sequences = 0;
        for (const QByteArray& value : sample) {
            const int n = utf8Sequences(value);
            if (n < 0) {
                sequences = -1;
                break;
            }
            sequences += n;
        }
        if (sequences >= kUtf8Evidence) {
            guess.codePage = kUtf8;
            guess.decided = true;
            guess.score = sequences;
            return guess;
        }
    }
    Score best;
    bool first = true;
    for (int codePage : candidates) {
        const Codec* codec = Codec::find(codePage);
        if (!codec || (!codec->singleByte() && codePage != kUtf8)) continue;
        Score total;
        for (const QByteArray& value : sample) {
            if (!hasHighByte(value)) continue;
            const Score s = scoreText(codec->decode(value));
            total.plausible += s.plausible;
            total.russian += s.russian;
        }
        // The Russian frequencies settle a tie only between two readings as Russian words.
        const bool better = total.plausible > best.plausible ||
                            (total.plausible == best.plausible && total.russian != 0 &&
                             best.russian != 0 && total.russian > best.russian);
        if (first || better) {
            best = total;
            guess.codePage = codePage;
            first = false;
        }
    }
    guess.score = best.plausible;
    guess.decided = !first && best.plausible > 0;
    if (!guess.decided && !candidates.isEmpty()) guess.codePage = candidates.first();
    return guess;
}

}  // namespace engine
