/*
 * Prints what the command line can list about aliases, tables and fields. Each listing has two
 * forms, chosen by the JSON flag: a document built from Qt JSON values, or lines of text written
 * straight to the stream. The public printNames gathers names from the session and hands them to
 * the file-local overload of the same name, while printInfo and printFields read a table that must
 * already be open.
 */
#include "cli/TableListing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>

#include "engine/Codepage.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"

namespace cli {

namespace {

const char* originKey(engine::CodePageOrigin origin) {
    switch (origin) {
        case engine::CodePageOrigin::Alias:
            return "alias";
        case engine::CodePageOrigin::Command:
            return "command";
        case engine::CodePageOrigin::Header:
            return "header";
        case engine::CodePageOrigin::Companion:
            return "cpg";
        case engine::CodePageOrigin::Detected:
            return "detected";
        case engine::CodePageOrigin::Default:
            return "default";
    }
    // Reached just for a value outside the enumerators; the script then sees an empty origin.
    return "";
}

// The eight properties of the panel, for scripts, and the code page the text is read in.
QJsonObject infoJson(const engine::Table& table, const QString& path) {
    // Paired by index with propertyValues, so the order here must follow that array's, or a number
    // would appear under the wrong key.
    static const char* const keys[] = {"fields",         "recordSize", "records",  "indexes",
                                       "validityChecks", "references", "codePage", "tableLevel"};
    const std::array<qint64, 8> values = exporting::propertyValues(table);
    QJsonObject o;
    o.insert(QStringLiteral("table"), path);
    for (int i = 0; i < 8; ++i) o.insert(QLatin1String(keys[i]), values[i]);
    o.insert(QStringLiteral("textCodePage"), table.TextCodePage());
    o.insert(QStringLiteral("textCodePageOrigin"), originKey(table.TextCodePageOrigin()));
    o.insert(QStringLiteral("textCodePageReason"), table.TextCodePageReason());
    o.insert(QStringLiteral("headerNotes"), QJsonArray::fromStringList(table.HeaderNotes()));
    return o;
}

QJsonArray fieldsJson(const engine::FieldDefList& defs) {
    QJsonArray fields;
    for (const engine::FieldDef& d : defs) {
        QJsonObject f;
        f.insert(QStringLiteral("number"), d.number);
        f.insert(QStringLiteral("name"), d.name);
        f.insert(QStringLiteral("type"), engine::fieldTypeName(d.type));
        f.insert(QStringLiteral("size"), d.size);
        f.insert(QStringLiteral("exportable"), IsWritableType(d.type));
        fields.append(f);
    }
    return fields;
}

// Aliases or tables: one a line, or with --json an array of names.
void printNames(const QStringList& names, bool json, QTextStream& out) {
    if (json) {
        // toJson returns UTF-8 bytes, decoded here because the stream encodes text itself. The
        // indented form ends with its own line break, so none is added.
        out << QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Indented));
        return;
    }
    for (const QString& n : names) out << n << "\n";
}

}  // namespace

void printNames(const Options& o, engine::Session& session, QTextStream& out) {
    session.Open();
    if (o.aliases) {
        QStringList names;
        for (const engine::AliasInfo& a : session.Aliases())
            if (a.driverType == QLatin1String("STANDARD")) names.append(a.name);
        // Compared without case so that beta comes before Gamma; a plain comparison puts capitals
        // first.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        printNames(names, o.json, out);
    } else {
        QString alias = *o.tablesOf;
        // Swaps the typed alias for the session's own spelling: with Data known, DATA becomes
        // Data. An unknown alias goes on as typed, and TableNames decides what happens.
        for (const engine::AliasInfo& a : session.Aliases())
            if (a.name.compare(alias, Qt::CaseInsensitive) == 0) alias = a.name;
        printNames(session.TableNames(alias, QStringLiteral("*.db")), o.json, out);
    }
}

void printInfo(const engine::Table& table, const QString& path, bool json, QTextStream& out) {
    if (json) {
        out << QString::fromUtf8(
            QJsonDocument(infoJson(table, path)).toJson(QJsonDocument::Indented));
        return;
    }
    const std::array<qint64, 8> values = exporting::propertyValues(table);
    // Captions and values share one index, as the keys do in infoJson.
    for (int i = 0; i < 8; ++i) out << exporting::kPropertyCaptions[i] << " " << values[i] << "\n";
    // After the panel's eight: the code page the text is read in, and why.
    out << "Кодовая страница текста: " << table.TextCodePage() << " ("
        << engine::codePageOriginText(table.TextCodePageOrigin());
    // The reason joins the origin inside the parentheses, and an empty one leaves no stray
    // semicolon.
    if (!table.TextCodePageReason().isEmpty()) out << "; " << table.TextCodePageReason();
    out << ")\n";
    // Where the header disagrees with the file: how the table is read.
    for (const QString& note : table.HeaderNotes()) out << "Заголовок: " << note << "\n";
}

void printFields(const engine::Table& table, bool json, QTextStream& out) {
    if (json) {
        out << QString::fromUtf8(
            QJsonDocument(fieldsJson(table.FieldDefs())).toJson(QJsonDocument::Indented));
        return;
    }
    // One entry is expected for each definition, in the same order, since the loop uses one index
    // for both.
    const QStringList entries = FieldEntries(table.FieldDefs());
    for (int i = 0; i < entries.size(); ++i) {
        const engine::FieldDef& d = table.FieldDefs()[i];
        out << entries[i] << "\t" << engine::fieldTypeName(d.type) << "\t" << d.size << "\n";
    }
}

}  // namespace cli
