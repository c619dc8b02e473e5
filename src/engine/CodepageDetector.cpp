#include "engine/CodepageDetector.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/Codepage.h"
#include "engine/LetterPairs.h"

namespace engine {

namespace {

// Multi-byte sequences that make a well-formed sample UTF-8 without judging its words.
constexpr int kUtf8Evidence = 4;

// Prices, in bits, of what is not a letter pair of the language.
constexpr double kForeignLetter = 14;  // a letter outside the language's alphabet
constexpr double kCaseBreak = 10;      // "AbC", "ABc": capitals amid small letters
constexpr double kSign = 9;            // a non-ASCII sign ordinary text holds
constexpr double kJunk = 20;           // box drawing, a control character, an unassigned byte
// What a character of text that reads as nothing costs: a reading that costs less than this
// (with one more for the piece's end) is evidence for its candidate.
constexpr double kNothing = 6;
// A candidate must read the sample this much better than an earlier one to win over it: the
// order of the candidates is a preference (Western code pages before Central European ones
// for a German word that reads the same in both).
constexpr double kPreference = 2;

// Non-ASCII characters that are not letters but belong in ordinary text: punctuation, the
// no-break space and soft hyphen, and the signs business data carries. The ordinal indicators
// and the micro sign count as signs, not letters.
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
        case 0x00AA:
        case 0x00BA:  // ª º
        case 0x00B9:
        case 0x00B2:
        case 0x00B3:  // ¹ ² ³
        case 0x00BC:
        case 0x00BD:
        case 0x00BE:  // ¼ ½ ¾
        case 0x2030:  // ‰
        case 0x00A7:  // §
            return true;
        default:
            return false;
    }
}

// The form a letter takes in the statistics: lower case, a final sigma as a sigma, Romanian
// s and t with a comma below as the cedilla forms.
char16_t foldLetter(QChar c) {
    const char16_t lower = c.toLower().unicode();
    switch (lower) {
        case 0x03C2:
            return 0x03C3;
        case 0x0219:
            return 0x015F;
        case 0x021B:
            return 0x0163;
        default:
            return lower;
    }
}

// A language's statistics with a table from character to state (letters below U+0600 only:
// every alphabet we know lies there).
struct Model {
    const letter_pairs::Language* language = nullptr;
    std::array<unsigned char, 0x600> state{};

    double pair(int from, int to) const {
        return language->costs[from * (language->size + 1) + to] / 4.0;
    }
    int stateOf(char16_t folded) const { return folded < state.size() ? state[folded] : 0; }
};

const std::vector<Model>& models() {
    static const std::vector<Model> all = [] {
        std::vector<Model> out(static_cast<size_t>(letter_pairs::languageCount));
        for (int i = 0; i < letter_pairs::languageCount; ++i) {
            out[size_t(i)].language = &letter_pairs::languages[i];
            for (int k = 0; k < letter_pairs::languages[i].size; ++k) {
                const char16_t c = letter_pairs::languages[i].letters[k];
                if (c < out[size_t(i)].state.size()) out[size_t(i)].state[c] = uchar(k + 1);
            }
        }
        return out;
    }();
    return all;
}

const Model* modelOf(const char* key) {
    for (const Model& m : models())
        if (std::strcmp(m.language->key, key) == 0) return &m;
    return nullptr;
}

// The languages each code page is written in.
std::vector<const Model*> languagesOf(int codePage) {
    static const char* const cyrillic[] = {"ru", nullptr};
    static const char* const western[] = {"de", "fr", "es", "it", "pt", "nl", "sv", "da", nullptr};
    static const char* const central[] = {"pl", "cs", "sk", "hu", "hr", "sl", "ro", nullptr};
    static const char* const greek[] = {"el", nullptr};
    static const char* const turkish[] = {"tr", nullptr};
    static const char* const hebrew[] = {"he", nullptr};
    static const char* const baltic[] = {"lt", "lv", "et", nullptr};
    const char* const* keys = nullptr;
    switch (codePage) {
        case 1251:
        case 866:
            keys = cyrillic;
            break;
        case 1252:
        case 850:
        case 858:
        case 437:
            keys = western;
            break;
        case 1250:
        case 852:
            keys = central;
            break;
        case 1253:
        case 737:
            keys = greek;
            break;
        case 1254:
        case 857:
            keys = turkish;
            break;
        case 1255:
        case 862:
            keys = hebrew;
            break;
        case 1257:
        case 775:
            keys = baltic;
            break;
        case kUtf8: {
            std::vector<const Model*> all;
            for (const Model& m : models()) all.push_back(&m);
            return all;
        }
        default:
            return {};
    }
    std::vector<const Model*> out;
    for (; *keys; ++keys)
        if (const Model* m = modelOf(*keys)) out.push_back(m);
    return out;
}

bool isLetter(QChar c) {
    return c.isLetter() && !isOrdinarySign(c);
}

// How many bytes a character of a UTF-8 reading took: a character that is no letter of the
// language costs per byte, since UTF-8 has far more characters to chance upon than a
// single-byte code page.
int utf8Bytes(char16_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return 2;
    return 3;
}

// What the n letters of a word cost in one language, read in the given direction.
double wordCost(const Model& m, const char16_t* folded, qsizetype n, bool backwards, bool utf8) {
    double cost = 0;
    int from = 0;
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t c = folded[backwards ? n - 1 - k : k];
        const int to = m.stateOf(c);
        if (to == 0) {
            if (from != 0) cost += m.pair(from, 0);
            cost += kForeignLetter * (utf8 ? utf8Bytes(c) : 1);
            from = 0;
            continue;
        }
        cost += m.pair(from, to);
        from = to;
    }
    if (from != 0) cost += m.pair(from, 0);
    return cost;
}

// Capitals stand throughout a word or as its first letter alone ("Абрамов", "ООО").
bool breaksCase(const QString& text, qsizetype begin, qsizetype end) {
    bool sawLower = false;
    int capitals = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text[i];
        if (c.isLower()) {
            sawLower = true;
        } else if (c.isUpper()) {
            if (sawLower) return true;
            ++capitals;
        }
    }
    return sawLower && capitals > 1;
}

struct PieceCost {
    double cost = 0;
    int best = -1;  // the language (index into the candidate's) that reads it best
    int letters = 0;
};

// What a decoded piece costs in a candidate's languages: the languages are alternatives, so
// the piece's cost is -log2 of the sum of its probabilities in each.
PieceCost pieceCost(const QString& text, const std::vector<const Model*>& languages, bool utf8) {
    PieceCost out;
    double common = 0;  // what the piece costs whatever the language
    struct Word {
        qsizetype begin, end;
    };
    std::vector<Word> words;
    std::vector<char16_t> folded(size_t(text.size()));
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool letter = i < text.size() && isLetter(text[i]);
        if (letter) {
            folded[size_t(i)] = foldLetter(text[i]);
            if (start < 0) start = i;
            ++out.letters;
            continue;
        }
        if (start >= 0) {
            words.push_back({start, i});
            if (breaksCase(text, start, i)) common += kCaseBreak;
            start = -1;
        }
        if (i >= text.size() || text[i].unicode() < 0x80) continue;
        if (isOrdinarySign(text[i]))
            common += kSign;
        else
            common += kJunk * (utf8 ? utf8Bytes(text[i].unicode()) : 1);
    }
    if (languages.empty()) {
        out.cost = common + out.letters * kForeignLetter;
        return out;
    }
    std::vector<double> costs(languages.size(), 0);
    for (size_t l = 0; l < languages.size(); ++l) {
        const Model& m = *languages[l];
        double c = 0;
        for (const Word& w : words) {
            const char16_t* f = folded.data() + w.begin;
            const qsizetype n = w.end - w.begin;
            double wc = wordCost(m, f, n, false, utf8);
            if (m.language->rightToLeft) wc = std::min(wc, wordCost(m, f, n, true, utf8));
            c += wc;
        }
        costs[l] = c;
    }
    const auto least = std::min_element(costs.begin(), costs.end());
    out.best = int(least - costs.begin());
    double sum = 0;
    for (double c : costs) sum += std::exp2(*least - c);
    out.cost = common + *least - std::log2(sum);
    return out;
}

bool isPieceByte(unsigned char b) {
    return b >= 0x80 || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// The pieces of the sample that hold a byte above 0x7F: runs of ASCII letters and such bytes.
QList<QByteArray> piecesOf(const QList<QByteArray>& sample) {
    QList<QByteArray> pieces;
    for (const QByteArray& value : sample) {
        const auto* p = reinterpret_cast<const unsigned char*>(value.constData());
        const qsizetype n = value.size();
        for (qsizetype i = 0; i < n;) {
            if (!isPieceByte(p[i])) {
                ++i;
                continue;
            }
            qsizetype j = i;
            bool high = false;
            while (j < n && isPieceByte(p[j])) high |= p[j++] >= 0x80;
            if (high) pieces.append(value.mid(i, j - i));
            i = j;
        }
    }
    return pieces;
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

qsizetype highBytes(const QByteArray& bytes) {
    qsizetype n = 0;
    for (char b : bytes)
        if (static_cast<unsigned char>(b) >= 0x80) ++n;
    return n;
}

}  // namespace

const CodePageReading* CodePageGuess::readingOf(int codePage) const {
    for (const CodePageReading& r : readings)
        if (r.codePage == codePage) return &r;
    return nullptr;
}

bool isPlainAscii(const QList<QByteArray>& sample) {
    for (const QByteArray& value : sample)
        if (highBytes(value) > 0) return false;
    return true;
}

CodePageGuess detectCodePage(const QList<QByteArray>& sample, const QList<int>& candidates) {
    CodePageGuess guess;
    if (!candidates.isEmpty()) guess.codePage = candidates.first();
    for (const QByteArray& value : sample) guess.nonAsciiBytes += highBytes(value);
    if (guess.nonAsciiBytes == 0) return guess;
    // A few multi-byte sequences and not one malformed byte: UTF-8, whatever the language.
    // Single-byte text is never that regular: its letters stand where UTF-8 needs lead and
    // continuation bytes in turn.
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
    const QList<QByteArray> pieces = piecesOf(sample);
    double nothing = 0;
    for (const QByteArray& piece : pieces) nothing += kNothing * double(piece.size() + 1);
    const CodePageReading* best = nullptr;
    for (int codePage : candidates) {
        const Codec* codec = Codec::find(codePage);
        if (!codec || (!codec->singleByte() && codePage != kUtf8)) continue;
        const std::vector<const Model*> languages = languagesOf(codePage);
        std::vector<double> lettersOf(languages.size(), 0);
        CodePageReading reading;
        reading.codePage = codePage;
        for (const QByteArray& piece : pieces) {
            QString text;
            if (codePage == kUtf8) {
                // A sequence cut off at the piece's end is malformed (an ASCII byte follows it,
                // or the value ends), not a character the decoder may drop.
                text = codec->decode(piece + 'x');
                text.chop(1);
            } else {
                text = codec->decode(piece);
            }
            const PieceCost c = pieceCost(text, languages, codePage == kUtf8);
            reading.cost += c.cost;
            if (c.best >= 0) lettersOf[size_t(c.best)] += c.letters;
        }
        reading.evidence = nothing - reading.cost;
        const auto most = std::max_element(lettersOf.begin(), lettersOf.end());
        if (most != lettersOf.end() && *most > 0)
            reading.language = languages[size_t(most - lettersOf.begin())]->language->name;
        guess.readings.append(reading);
    }
    for (const CodePageReading& r : guess.readings)
        if (!best || r.cost < best->cost - kPreference) best = &r;
    if (best) {
        guess.score = best->evidence;
        guess.decided = best->evidence > 0;
        if (guess.decided) {
            guess.codePage = best->codePage;
            guess.language = best->language;
        }
    }
    return guess;
}

UnmodelledReading readUnmodelled(const QList<QByteArray>& sample, int codePage) {
    UnmodelledReading out;
    const Codec* codec = Codec::find(codePage);
    if (!codec) return out;
    for (const QByteArray& value : sample) {
        if (highBytes(value) == 0) continue;
        const QString text = codec->decode(value);
        out.undecodable += text.count(QChar(QChar::ReplacementCharacter));
    }
    if (!codec->singleByte()) return out;
    std::vector<const Model*> languages;
    for (const Model& m : models()) languages.push_back(&m);
    for (const QByteArray& piece : piecesOf(sample))
        out.evidence += kNothing * double(piece.size() + 1) -
                        pieceCost(codec->decode(piece), languages, false).cost;
    return out;
}

}  // namespace engine
