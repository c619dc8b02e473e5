#include "query/Session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/ReadableFile.h"
#include "engine/TableFile.h"

namespace engine {

namespace {

// One section of the alias file: its name and its parameters in file order. Keys compare
// without regard to case and keep their inner blanks ("SERVER NAME").
struct IniSection {
    QString name;
    QList<std::pair<QString, QString>> entries;

    QString value(const QString& key) const {
        for (const auto& [k, v] : entries)
            if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
};

// A small INI reader: "[name]" opens a section, "key = value" adds to it, ";" and "#" start
// comment lines. Anything else is a syntax error reported with its line number.
QList<IniSection> parseIni(const QString& path) {
    // Opened as a table file is: a pipe or a device under its name is refused without waiting
    // on it, and no more than the limit is ever read.
    QFile file;
    QString reason;
    if (!openRegularFile(file, path, reason))
        throw Error(QStringLiteral("Не удаётся прочитать файл настройки алиасов '%1': %2")
                        .arg(path, reason));
    const qint64 limit = 1024 * 1024;
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        throw Error(
            QStringLiteral("Файл настройки алиасов '%1' слишком велик (больше 1 МБ)").arg(path));
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Не удаётся прочитать файл настройки алиасов '%1': %2")
                        .arg(path, fileErrorText(file)));
    // UTF-8, with a byte that is not part of valid UTF-8 kept as in a file's name: a PATH written
    // in the bytes of a folder named in CP866 names that folder.
    QString text = pathFromLocal(bytes);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

    QList<IniSection> sections;
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        auto syntaxError = [&] {
            return Error(QStringLiteral("Ошибка в файле настройки алиасов '%1', строка %2: \"%3\"")
                             .arg(path)
                             .arg(i + 1)
                             .arg(line));
        };
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']') || line.size() < 3) throw syntaxError();
            sections.append(IniSection{line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || sections.isEmpty()) throw syntaxError();
        sections.last().entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
    }
    return sections;
}

bool isSystemFile(const QString& fileName) {
    const QString upper = fileName.toUpper();
    return upper.endsWith(QLatin1String(".LCK")) || upper.endsWith(QLatin1String(".NET")) ||
           upper == QLatin1String("PDOXUSRS.NET") || upper == QLatin1String("PARADOX.NET");
}

bool isTableFile(const QString& path) {
    try {
        sniffTableFormat(path);
        return true;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

QString Session::configurationPath() {
    const QString named = pathFromLocal(qgetenv("VELLORAN_ALIASES"));
    if (!named.isEmpty()) return named;
    QString base = pathFromLocal(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty()) {
        QString home = pathFromLocal(qgetenv("HOME"));
        if (home.isEmpty()) home = QDir::homePath();
        base = home + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/velloran/aliases.ini");
}

QString Session::samplesDirectory() {
    const QString named = qEnvironmentVariable("VELLORAN_SAMPLES");
    if (!named.isEmpty()) return QDir(named).absolutePath();
    // An installed program finds them in share/velloran/samples beside its bin/ folder; one run
    // from the build tree (build/src/app/, build/src/cli/) in samples/ at the root of the
    // source tree, a few folders up.
    QStringList starts;
    if (QCoreApplication::instance()) {
        const QString app = QCoreApplication::applicationDirPath();
        const QFileInfo installed(app + QStringLiteral("/../share/velloran/samples"));
        if (installed.isDir()) return installed.canonicalFilePath();
        starts << app;
    }
    starts << QDir::currentPath();
    for (const QString& start : std::as_const(starts)) {
        QDir dir(start);
        for (int up = 0; up <= 4; ++up) {
            const QFileInfo info(dir.filePath(QStringLiteral("samples")));
            if (info.isDir()) return info.absoluteFilePath();
            if (!dir.cdUp()) break;
        }
    }
    return {};
}

void Session::Open() {
    QList<AliasInfo> aliases;
    const QString path = configurationPath();
    // A file named by VELLORAN_ALIASES is meant to be read: its absence is an error, not the
    // built-in alias in its place.
    if (!qEnvironmentVariableIsEmpty("VELLORAN_ALIASES") && !pathExists(path))
        throw Error(
            QStringLiteral("Не удаётся прочитать файл настройки алиасов '%1': файл не найден")
                .arg(path));
    if (pathExists(path)) {
        for (const IniSection& section : parseIni(path)) {
            AliasInfo alias;
            alias.name = section.name;
            alias.driverType = section.value(QStringLiteral("TYPE"));
            alias.path =
                alias.driverType.compare(QLatin1String("STANDARD"), Qt::CaseInsensitive) == 0
                    ? section.value(QStringLiteral("PATH"))
                    : section.value(QStringLiteral("SERVER NAME"));
            const QString codePage = section.value(QStringLiteral("CODEPAGE"));
            if (!codePage.isEmpty()) {
                bool ok = false;
                alias.codePage = codePage.toInt(&ok);
                if (!ok || !Codec::find(alias.codePage))
                    throw Error(QStringLiteral("Файл настройки алиасов '%1': у алиаса %2 указана "
                                               "неизвестная кодовая страница CODEPAGE=%3")
                                    .arg(path, alias.name, codePage));
            }
            aliases.append(alias);
        }
    } else {
        aliases.append(
            AliasInfo{QStringLiteral("SAMPLES"), QStringLiteral("STANDARD"), samplesDirectory()});
    }
    m_aliases = aliases;
    m_active = true;
}

CodePageSetting Session::CodePageFor(const QString& tablePath) const {
    const QString dir = canonicalPath(QFileInfo(tablePath).absolutePath());
    if (dir.isEmpty()) return {};
    for (const AliasInfo& a : m_aliases) {
        if (a.codePage == 0 || a.path.isEmpty() ||
            a.driverType.compare(QLatin1String("STANDARD"), Qt::CaseInsensitive) != 0)
            continue;
        if (canonicalPath(a.path) == dir) return {a.codePage, CodePageOrigin::Alias};
    }
    return {};
}

QString Session::AliasDirectory(const QString& alias) const {
    for (const AliasInfo& a : m_aliases)
        if (a.name.compare(alias, Qt::CaseInsensitive) == 0) return a.path;
    throw Error(QStringLiteral("Алиас '%1' не найден (файл настройки '%2')")
                    .arg(alias, configurationPath()));
}

QStringList Session::TableNames(const QString& alias, const QString& pattern) const {
    const QString directory = AliasDirectory(alias);
    const QDir dir(directory);
    if (directory.isEmpty() || !isDirectory(directory))
        throw Error(QStringLiteral("Каталог '%1' алиаса '%2' не найден").arg(directory, alias));
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(
                                       pattern.isEmpty() ? QStringLiteral("*") : pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& name : filesIn(directory, true)) {
        if (!match.match(name).hasMatch() || isSystemFile(name)) continue;
        if (isTableFile(dir.filePath(name))) names.append(name);
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

}  // namespace engine
