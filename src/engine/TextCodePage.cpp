#include "engine/TextCodePage.h"

#include "engine/Codepage.h"
#include "engine/CodepageDetector.h"
#include "engine/Error.h"
#include "engine/TableFile.h"

namespace engine {

namespace {

// How much of a table the sample reads: its first records, until enough text with non-ASCII
// bytes has been seen. Past the first records it goes on, to the end of the table if need be,
// while it holds less than a few words of such text and has looked at less than 64 MB of text
// in all: the letters of a table whose first thousands of records are plain ASCII (codes, Latin
// names, a rarely filled note) decide too.
constexpr int kSampleRecords = 10000;
constexpr qsizetype kSampleBytes = 16 * 1024;
constexpr qsizetype kFewWords = 64;
constexpr qint64 kExaminedBytes = 64 * 1024 * 1024;

}  // namespace

bool isWesternDefault(int codePage) {
    return codePage == 437 || codePage == 850 || codePage == 1252;
}

TextCodePage chooseTextCodePage(int declared, const CodePageSetting& setting,
                                const std::function<QList<QByteArray>()>& sample,
                                const QString& tablePath) {
    if (setting.codePage > 0) {
        Codec::require(setting.codePage, tablePath);
        return {setting.codePage, setting.origin};
    }
    if (declared > 0) Codec::require(declared, tablePath);
    if (declared > 0 && !isWesternDefault(declared)) return {declared, CodePageOrigin::Header};

    // UTF-8 comes first: well-formed UTF-8 that reads as words in another code page too
    // ("cafÃ©" in 1252) is still UTF-8.
    const QList<int> candidates = declared > 0 ? QList<int>{kUtf8, declared, 1251, 866}
                                               : QList<int>{kUtf8, 1251, 866, 1252, 850};
    const int undecided = declared > 0 ? declared : 1251;
    const CodePageOrigin fallback = declared > 0 ? CodePageOrigin::Header : CodePageOrigin::Default;
    const QList<QByteArray> text = sample ? sample() : QList<QByteArray>{};
    const CodePageGuess guess = detectCodePage(text, candidates);
    if (!guess.decided) return {undecided, fallback};
    if (guess.codePage == declared) return {declared, CodePageOrigin::Header};
    return {guess.codePage, CodePageOrigin::Detected};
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

QList<QByteArray> sampleTableText(const TableFile& file, const QList<QByteArray>& rawNames) {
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
        for (qint64 record = 0;
             (record < kSampleRecords || (collected < kFewWords && examined < kExaminedBytes)) &&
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
                collected += bytes.size();
                sample.append(bytes);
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
