// The engine session: the configured aliases and their tables.
//
// Aliases come from an INI file, one section per alias:
//     [SALES]
//     TYPE=STANDARD
//     PATH=/srv/data/sales
// (a non-STANDARD alias gives SERVER NAME= instead of PATH=). CODEPAGE=866, CODEPAGE=1251 or
// any other code page number says which code page the text of the alias's tables is in,
// whatever their headers declare. The file is the one named by
// VELLORAN_ALIASES, else $XDG_CONFIG_HOME/velloran/aliases.ini (~/.config/velloran/...).
// When VELLORAN_ALIASES is not set and no file exists, one built-in alias SAMPLES (STANDARD)
// points at the bundled samples/. The file is read as UTF-8; a byte in it that is not part of
// valid UTF-8 is kept as a byte of a file's name is (core/LocalPath.h), so that a PATH written in
// the bytes of a folder named in CP866 names that folder, and a file of valid UTF-8 reads as it
// always did.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "engine/TextCodePage.h"

namespace engine {

struct AliasInfo {
    QString name;
    QString driverType;  // "STANDARD" for local tables, as the configuration spells it
    QString path;        // PATH, or SERVER NAME for other drivers
    int codePage = 0;    // CODEPAGE: the code page of its tables' text; 0 when not given
};

class Session {
public:
    // Reads the alias configuration; a file that cannot be read or parsed, or is named by
    // VELLORAN_ALIASES and does not exist, or gives a CODEPAGE that is no code page number
    // the program knows, throws engine::Error naming it.
    void Open();
    bool Active() const { return m_active; }

    // Every configured alias, in the configuration's order. Requires Active().
    const QList<AliasInfo>& Aliases() const { return m_aliases; }
    // An alias's directory: PATH for type STANDARD (any case), else its SERVER NAME.
    // Unknown alias: engine::Error.
    QString AliasDirectory(const QString& alias) const;
    // Table file names of an alias matching a pattern such as "*.db" (case-insensitive), with
    // extensions, without system tables, sorted case-insensitively. A missing directory throws.
    QStringList TableNames(const QString& alias, const QString& pattern) const;
    // The code page setting for a table file: the CODEPAGE of the first STANDARD alias whose
    // directory holds it (picked from the alias's list or browsed to), else none.
    CodePageSetting CodePageFor(const QString& tablePath) const;

    // Where the configuration is looked for, and the bundled samples directory.
    static QString configurationPath();
    static QString samplesDirectory();

private:
    bool m_active = false;
    QList<AliasInfo> m_aliases;
};

}  // namespace engine
