#include "engine/TextCodePage.h"

#include <algorithm>

#include "core/Error.h"
#include "engine/Codepage.h"
#include "engine/CodepageDetector.h"
#include "engine/TableFile.h"

namespace engine {

namespace {

// How much of a table the sample reads: its first records, until enough text with non-ASCII
// bytes has been seen. Past the first records it goes on, to the end of the table if need be,
// while it holds less than a few words of such text and has looked at less than 64 MB of text
// in all: the letters of a table whose first thousands of records are plain ASCII (codes, Latin
// names, a rarely filled note) decide too.
constexpr int kSampleRecords = 10000;
// A header that names a code page is only checked against its sibling: the first records do.
constexpr int kNamedSampleRecords = 1000;
constexpr qsizetype kSampleBytes = 16 * 1024;
constexpr qsizetype kFewWords = 64;
constexpr qint64 kExaminedBytes = 64 * 1024 * 1024;
// The longest memo value the sample reads.
constexpr qint64 kSampledValueBytes = 16 * 1024 * 1024;

// The start of a long value the sample takes: its first kSampleBytes up to a byte below 0x40
// (a space, a digit, punctuation), which is never part of a character of more bytes in any
// code page (UTF-8 continuations and the second bytes of the Asian pages are 0x40 and above);
// the whole value when none is there.
QByteArray sampledStart(const QByteArray& bytes) {
    if (bytes.size() <= kSampleBytes) return bytes;
    for (qsizetype i = kSampleBytes; i > 0; --i)
        if (static_cast<unsigned char>(bytes[i]) < 0x40) return bytes.left(i);
    return bytes;
}

}  // namespace

bool isWesternDefault(int codePage) {
    return codePage == 437 || codePage == 850 || codePage == 1252;
}

QList<int> siblingCodePages(int codePage) {
    static const QList<QList<int>> families = {
        {1252, 850, 437, 858}, {1251, 866}, {1250, 852}, {1253, 737},
        {1254, 857},           {1255, 862}, {1257, 775},
    };
    for (const QList<int>& family : families) {
        if (!family.contains(codePage)) continue;
        QList<int> others = family;
        others.removeOne(codePage);
        return others;
    }
    return {};
}

namespace {

QString languageClause(const char* language) {
    return QStringLiteral("язык текста: %1").arg(QString::fromUtf8(language));
}

// Why a reading better than the header's was not followed.
QString keptClause(const CodePageGuess& guess, const QString& why) {
    QString text = QStringLiteral("по тексту похожа на %1").arg(guess.codePage);
    if (guess.language) text += QStringLiteral(" (%1)").arg(QString::fromUtf8(guess.language));
    return text + QStringLiteral(", но ") + why;
}

// The reason when the header's code page stays and its reading is the best.
QString headerClause(const CodePageGuess& guess, int declared) {
    const CodePageReading* own = guess.readingOf(declared);
    if (own && own->language && own->evidence > 0) return languageClause(own->language);
    return QStringLiteral("по тексту не определяется");
}

// A header naming a code page none of our languages is written in (936, 932, 874, 865, ...):
// its text cannot be judged as words, so the header stays unless plenty of text reads plainly
// as one of the code pages we can judge and either cannot be decoded in the header's at all
// or reads far better in the other (a Russian table written in 1251 under a header naming
// 936, where every pair of Cyrillic letters decodes as a Chinese character).
TextCodePage chooseOverUnmodelled(int declared, const std::function<QList<QByteArray>()>& sample) {
    const QList<QByteArray> text = sample ? sample() : QList<QByteArray>{};
    if (isPlainAscii(text)) return {declared, CodePageOrigin::Header, {}};
    QList<int> candidates;
    for (int c :
         {1251, 866, 1252, 850, 437, 858, 1250, 852, 1253, 737, 1254, 857, 1255, 862, 1257, 775})
        if (c != declared) candidates += c;
    const CodePageGuess guess = detectCodePage(text, candidates);
    const UnmodelledReading own = readUnmodelled(text, declared);
    const CodePageReading* best = guess.decided ? guess.readingOf(guess.codePage) : nullptr;
    if (!best) {
        if (own.undecodable > 0)
            return {declared, CodePageOrigin::Header,
                    QStringLiteral("текст читается в ней с ошибками (нечитаемых символов: %1), "
                                   "но и другая кодовая страница по тексту не определяется")
                        .arg(own.undecodable)};
        return {declared, CodePageOrigin::Header, {}};
    }
    const double margin = best->evidence - std::max(own.evidence, 0.0);
    const QString language = guess.language ? languageClause(guess.language)
                                            : QStringLiteral("язык текста не определён");
    const bool enough = guess.nonAsciiBytes >= kNamedBytes;
    if (enough && own.undecodable > 0 && margin > 0)
        return {guess.codePage, CodePageOrigin::Detected,
                QStringLiteral("в кодовой странице заголовка (%1) текст читается с ошибками "
                               "(нечитаемых символов: %2); %3")
                    .arg(declared)
                    .arg(own.undecodable)
                    .arg(language)};
    if (enough && margin >= kNamedMargin)
        return {guess.codePage, CodePageOrigin::Detected,
                QStringLiteral("текст читается в ней намного лучше, чем в кодовой странице "
                               "заголовка (%1); %2")
                    .arg(declared)
                    .arg(language)};
    if (margin <= 0) return {declared, CodePageOrigin::Header, {}};
    return {declared, CodePageOrigin::Header,
            keptClause(guess, QStringLiteral("текста мало, чтобы не верить кодовой "
                                             "странице, названной в заголовке"))};
}

}  // namespace

TextCodePage chooseTextCodePage(int declared, const CodePageSetting& setting,
                                const std::function<QList<QByteArray>()>& sample,
                                const QString& tablePath) {
    if (setting.codePage > 0) {
        Codec::require(setting.codePage, tablePath);
        return {setting.codePage, setting.origin, {}};
    }
    if (declared > 0) Codec::require(declared, tablePath);
    const bool open = declared == 0 || isWesternDefault(declared);
    const QList<int> siblings = siblingCodePages(declared);
    if (!open && siblings.isEmpty()) return chooseOverUnmodelled(declared, sample);

    // Between readings that cost the same the earlier candidate wins: UTF-8 first (well-formed
    // UTF-8 that reads as words in another code page too, "cafÃ©" in 1252, is still UTF-8),
    // then the header's and its siblings, then Russian before the other languages.
    QList<int> candidates;
    if (open) {
        candidates = QList<int>{kUtf8};
        if (declared > 0) candidates += QList<int>{declared} + siblings;
        for (int c : {1251, 866, 1252, 850, 437, 858, 1250, 852, 1253, 737, 1254, 857, 1255, 862,
                      1257, 775})
            if (!candidates.contains(c)) candidates += c;
    } else {
        candidates = QList<int>{declared} + siblings;
    }
    const int undecided = declared > 0 ? declared : 1251;
    const CodePageOrigin fallback = declared > 0 ? CodePageOrigin::Header : CodePageOrigin::Default;
    const QList<QByteArray> text = sample ? sample() : QList<QByteArray>{};
    const CodePageGuess guess = detectCodePage(text, candidates);
    if (guess.nonAsciiBytes == 0) return {undecided, fallback, {}};
    if (!guess.decided)
        return {undecided, fallback,
                declared > 0 ? QStringLiteral("по тексту не определяется") : QString()};
    if (guess.codePage == declared)
        return {declared, CodePageOrigin::Header, headerClause(guess, declared)};
    if (declared == 0 || guess.codePage == kUtf8)
        return {guess.codePage, CodePageOrigin::Detected,
                guess.language ? languageClause(guess.language) : QString()};

    // Another code page reads the text better than the header's: followed only on enough text.
    const CodePageReading* own = guess.readingOf(declared);
    const CodePageReading* best = guess.readingOf(guess.codePage);
    const double margin = own && best ? own->cost - best->cost : 0;
    if (open) {
        if (guess.nonAsciiBytes < kFewBytes)
            return {declared, CodePageOrigin::Header,
                    keptClause(guess, QStringLiteral("байтов вне ASCII в нём лишь %1 — мало, "
                                                     "чтобы не верить заголовку")
                                          .arg(guess.nonAsciiBytes))};
        if (margin < kMargin)
            return {declared, CodePageOrigin::Header,
                    keptClause(guess, QStringLiteral("ненамного лучше, чем в кодовой странице "
                                                     "заголовка"))};
    } else if (guess.nonAsciiBytes < kNamedBytes || margin < kNamedMargin) {
        return {declared, CodePageOrigin::Header,
                keptClause(guess, QStringLiteral("текста мало, чтобы не верить кодовой "
                                                 "странице, названной в заголовке"))};
    }
    return {guess.codePage, CodePageOrigin::Detected,
            guess.language ? languageClause(guess.language) : QString()};
}

const Codec& rawTextCodec() {
    static const Codec& latin1 = Codec::require(28591, QStringLiteral("ISO 8859-1"));
    return latin1;
}

int codePageOfCpgText(const QByteArray& text) {
    QByteArray t = text.toUpper();
    t.replace(' ', "").replace('_', "").replace('-', "").replace('\r', "").replace('\n', "");
    t.replace('\t', "");
    if (t == "UTF8") return 65001;
    for (const char* prefix : {"WINDOWS", "ANSI", "OEM", "CP", "IBM", "ISO"}) {
        if (t.startsWith(prefix)) {
            t = t.mid(qsizetype(qstrlen(prefix)));
            break;
        }
    }
    bool ok = false;
    int codePage = 0;
    if (t.startsWith("8859") && t.size() > 4) {
        const int part = t.mid(4).toInt(&ok);
        codePage = ok && part >= 1 && part <= 16 ? 28590 + part : 0;
    } else {
        codePage = t.toInt(&ok);
    }
    return ok && codePage > 0 && Codec::find(codePage) ? codePage : 0;
}

QList<QByteArray> sampleTableText(const TableFile& file, const QList<QByteArray>& rawNames,
                                  int declared) {
    const bool readOn = declared == 0 || isWesternDefault(declared);
    const int records = readOn ? kSampleRecords : kNamedSampleRecords;
    QList<QByteArray> sample = rawNames;
    const FieldDefs& defs = file.fieldDefs();
    QList<int> textFields;
    for (int i = 0; i < defs.size(); ++i)
        if (defs[i].type == ftString || defs[i].type == ftMemo || defs[i].type == ftFmtMemo)
            textFields.append(i);
    if (textFields.isEmpty()) return sample;

    qsizetype collected = 0;
    qint64 examined = 0;
    QList<bool> unreadable(defs.size(), false);
    try {
        std::unique_ptr<TableCursor> cursor = file.openCursor();
        // A memo longer than this is left out of the sample unread (a damaged or huge memo file
        // must not be read whole to open the table); the other values still tell.
        cursor->setValueLimit(kSampledValueBytes);
        for (qint64 record = 0;
             (record < records || (readOn && collected < kFewWords && examined < kExaminedBytes)) &&
             collected < kSampleBytes && cursor->next();
             ++record) {
            for (int i : textFields) {
                if (unreadable[i]) continue;
                Value v;
                try {
                    v = cursor->value(i);
                } catch (const Error&) {
                    // A memo file that is missing or damaged: the other values still tell.
                    unreadable[i] = true;
                    continue;
                }
                if (v.kind() != Value::Kind::Text) continue;
                const QByteArray bytes = v.asText().toLatin1();
                examined += bytes.size();
                if (isPlainAscii({bytes})) continue;
                // A long memo tells by its start what it would tell whole: the language
                // model is not run over megabytes of it.
                const QByteArray start = sampledStart(bytes);
                collected += start.size();
                sample.append(start);
            }
        }
    } catch (const Error&) {
        // Records that cannot be read are reported by the export that reads them; the sample
        // keeps what came before.
    }
    return sample;
}

QString codePageOriginText(CodePageOrigin origin) {
    switch (origin) {
        case CodePageOrigin::Alias:
            return QStringLiteral("задана в настройке алиаса (CODEPAGE)");
        case CodePageOrigin::Command:
            return QStringLiteral("задана параметром --source-codepage");
        case CodePageOrigin::Header:
            return QStringLiteral("из заголовка таблицы");
        case CodePageOrigin::Companion:
            return QStringLiteral("из файла .CPG рядом с таблицей");
        case CodePageOrigin::Detected:
            return QStringLiteral("определена по тексту таблицы");
        case CodePageOrigin::Default:
            return QStringLiteral(
                "в заголовке не указана, по тексту не определяется; принята 1251");
    }
    return {};
}

}  // namespace engine
