#include "cli/ExportCommand.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "cli/BatchExport.h"
#include "cli/CodePageName.h"
#include "cli/DatabaseExport.h"
#include "cli/StatementSignals.h"
#include "core/Error.h"
#include "core/ErrorReport.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "engine/Codepage.h"
#include "engine/Table.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/ProgressSink.h"
#include "export/SqlText.h"
#include "query/Query.h"
#include "query/Session.h"

namespace cli {

namespace {

const char* const kVersion = "0.1.0";

QString usageLine() {
    return QStringLiteral(
        "Использование: velloran-export [ПАРАМЕТРЫ] ИСТОЧНИК  (velloran-export --help — справка)");
}

QString helpText() {
    return QStringLiteral(
        "Использование: velloran-export [ПАРАМЕТРЫ] ИСТОЧНИК\n"
        "       velloran-export --all ПАПКА|АЛИАС --to ПАПКА --text|--csv|--jsonl|--dbase|...\n"
        "       velloran-export [--all] ИСТОЧНИК --sqlite ФАЙЛ | --postgres СТРОКА\n"
        "Экспорт записей таблицы Paradox или dBase в текстовый файл, новую таблицу или книгу.\n"
        "ИСТОЧНИК — файл таблицы (.db, .dbf) или АЛИАС:ТАБЛИЦА.\n"
        "\n"
        "  -f, --fields A,B,C     поля в порядке экспорта (по умолчанию все поля: memo — их\n"
        "                         текстом, двоичные — шестнадцатеричными цифрами в тексте)\n"
        "  -s, --sort ПОЛЕ        поле сортировки (одно из выбранных)\n"
        "  -d, --desc             сортировка по убыванию\n"
        "  -q, --sql ФАЙЛ         выполнить этот SQL-оператор вместо составленного (- читает\n"
        "                         стандартный ввод; не больше 1 МБ)\n"
        "      --print-sql        напечатать составленный оператор и выйти\n"
        "  -t, --text ФАЙЛ        текстовый файл мастера: разделители, без заголовка и кавычек\n"
        "      --csv ФАЙЛ         CSV для других программ: UTF-8, запятая, строка имён полей,\n"
        "                         кавычки по RFC 4180, CR LF, десятичная точка, даты ISO 8601\n"
        "                         (2024-03-01, 13:05:00, 2024-03-01T13:05:00), true/false;\n"
        "                         --text ФАЙЛ --csv — то же\n"
        "      --jsonl ФАЙЛ       JSON lines: объект JSON на запись, UTF-8\n"
        "                         ФАЙЛ - (минус) — стандартный вывод для --text, --csv, --jsonl\n"
        "      --codepage 1251|866|utf-8   кодовая страница текста (по умолчанию 1251, для CSV\n"
        "                         utf-8; также cp866, windows-1251, 65001 ...)\n"
        "      --bom              с --codepage utf-8: метка порядка байтов в начале файла\n"
        "      --separator tab|semicolon|comma|C   разделитель (по умолчанию tab, для CSV ,)\n"
        "      --decimal-comma    CSV: числа с десятичной запятой\n"
        "      --eol lf|crlf      CSV: конец строки (по умолчанию crlf)\n"
        "      --dbase ФАЙЛ       новая таблица dBase\n"
        "      --paradox ФАЙЛ     новая таблица Paradox\n"
        "  -x, --excel ФАЙЛ       книга (.xlsx по расширению, иначе .xls)\n"
        "      --sqlite ФАЙЛ      база данных SQLite (с --all — все таблицы в один файл)\n"
        "      --postgres СТРОКА  сервер PostgreSQL: строка подключения libpq или URI (- читает\n"
        "                         её со стандартного ввода); пароль — из PGPASSWORD или ~/.pgpass\n"
        "      --schema СХЕМА     схема PostgreSQL для таблиц (по умолчанию текущая)\n"
        "      --table ИМЯ        имя новой таблицы (по умолчанию имя файла без расширения)\n"
        "      --replace          SQLite: заменить существующий файл; PostgreSQL: заменить\n"
        "                         существующую таблицу\n"
        "      --append           SQLite: добавить таблицы в существующий файл\n"
        "      --all              все таблицы папки или алиаса (ИСТОЧНИК), каждая в свой файл\n"
        "                         папки --to под своим именем; назначение без имени файла\n"
        "      --to ПАПКА         папка результатов для --all\n"
        "  -j, --jobs N           с --all: сколько таблиц экспортировать одновременно (по\n"
        "                         умолчанию по числу процессоров)\n"
        "      --source-codepage N   кодовая страница текста таблицы-источника (866, 1251,\n"
        "                         cp866, koi8-r, любой номер), если у алиаса она не задана\n"
        "                         (CODEPAGE=); без\n"
        "                         параметра — по заголовку таблицы и её тексту\n"
        "      --info             свойства таблицы\n"
        "      --list-fields      поля таблицы\n"
        "      --json             --info, --list-fields, --tables и --aliases в виде JSON\n"
        "      --aliases          алиасы типа STANDARD\n"
        "      --tables АЛИАС     таблицы алиаса\n"
        "      --with-deleted     и записи, помеченные удалёнными (dBase), с первым столбцом\n"
        "                         DELETED (true — удалена); у Paradox удалённых записей нет —\n"
        "                         замечание и только действующие записи; не с --sql\n"
        "      --strict           не экспортировать таблицу, значения или заголовок которой\n"
        "                         прочитаны не точно (без него — экспорт и строка «Внимание:»\n"
        "                         на каждое такое поле)\n"
        "  -p, --progress         индикатор хода экспорта на стандартном потоке ошибок (на\n"
        "                         терминале он и так появляется, если экспорт идёт дольше\n"
        "                         секунды)\n"
        "      --quiet            без индикатора и без замечаний о тексте мастера\n"
        "  -h, --help             эта справка\n"
        "      --version          версия\n"
        "\n"
        "Коды завершения: 0 — экспорт выполнен, 1 — ошибка (файл назначения не изменён; с --all —\n"
        "хотя бы одна таблица не экспортирована), 2 — неверные параметры. Если читатель\n"
        "стандартного вывода закрыл его раньше (head), экспорт молча кончается сигналом SIGPIPE,\n"
        "как другие фильтры.\n");
}

struct UsageError {
    QString message;
};

enum class Target { None, Text, DBase, Paradox, Excel, Csv, JsonLines, Sqlite, Postgres };

bool isDatabase(Target t) {
    return t == Target::Sqlite || t == Target::Postgres;
}

struct Options {
    QString source;
    std::optional<QStringList> fields;
    QString sort;
    bool descending = false;
    std::optional<QString> sqlFile;
    bool printSql = false;
    Target target = Target::None;
    QString targetFile;  // "-": standard output
    // The text file's code page and separator: 1251 and a tab, for CSV UTF-8 and a comma.
    int codePage = 0;        // 65001: UTF-8; 0 until settled
    int sourceCodePage = 0;  // --source-codepage; 0 when not given
    bool byteOrderMark = false;
    QString separator;  // empty until settled
    bool decimalComma = false;
    std::optional<bool> lineFeedOnly;  // --eol
    bool quiet = false;
    bool all = false;
    DatabaseTarget database;  // --sqlite, --postgres and their options
    QString toDir;
    int jobs = 0;  // 0: the number of processors
    bool reportRecords = false;
    bool json = false;
    bool info = false;
    bool listFields = false;
    bool aliases = false;
    std::optional<QString> tablesOf;
    bool progress = false;
    bool strict = false;
    bool withDeleted = false;
    bool help = false;
    bool version = false;
};

// The text options of the destination, with its defaults: 1251 and a tab for the wizard's
// text, UTF-8, a comma and CR LF for CSV; none of them for the other destinations.
void settleTextOptions(Options& o) {
    const bool text = o.target == Target::Text;
    const bool csv = o.target == Target::Csv;
    if (!text && !csv && (o.codePage || !o.separator.isEmpty() || o.byteOrderMark))
        throw UsageError{QStringLiteral(
            "Параметры --codepage, --separator и --bom относятся только к --text и --csv")};
    if (!csv && (o.decimalComma || o.lineFeedOnly))
        throw UsageError{
            QStringLiteral("Параметры --decimal-comma и --eol относятся только к --csv")};
    if (!text && !csv) return;
    if (!o.codePage) o.codePage = csv ? 65001 : 1251;
    if (o.separator.isEmpty()) o.separator = csv ? QStringLiteral(",") : QStringLiteral("\t");
    if (csv && (o.separator == QLatin1String("\"") || o.separator == QLatin1String("\r") ||
                o.separator == QLatin1String("\n")))
        throw UsageError{
            QStringLiteral("В CSV разделителем не может быть кавычка или перевод строки")};
    // UTF-8 holds any separator; the two code pages of the wizard only what Windows-1251 has.
    if (o.codePage != 65001)
        if (const QString refusal = exporting::separatorRefusal(o.separator); !refusal.isEmpty())
            throw UsageError{refusal};
    if (o.byteOrderMark && o.codePage != 65001)
        throw UsageError{QStringLiteral("Параметр --bom относится только к --codepage utf-8")};
}

// The options of the database destinations, each only where it means something.
void settleDatabaseOptions(const Options& o) {
    const bool database = isDatabase(o.target);
    if (!database && (!o.database.table.isEmpty() || o.database.replace || o.database.append))
        throw UsageError{QStringLiteral(
            "Параметры --table, --replace и --append относятся только к --sqlite и --postgres")};
    if (o.target != Target::Postgres && !o.database.schema.isEmpty())
        throw UsageError{QStringLiteral("Параметр --schema относится только к --postgres")};
    if (o.target == Target::Postgres && o.database.append)
        throw UsageError{
            QStringLiteral("Параметр --append относится только к --sqlite: в "
                           "PostgreSQL таблицы и так добавляются")};
    if (o.database.replace && o.database.append)
        throw UsageError{QStringLiteral("Параметры --replace и --append несовместимы")};
    if (!o.all || !database) return;
    if (!o.database.table.isEmpty())
        throw UsageError{QStringLiteral(
            "С --all каждая таблица получает имя своего файла: --table не указывается")};
    if (!o.toDir.isEmpty())
        throw UsageError{QStringLiteral(
            "С --sqlite и --postgres все таблицы идут в одну базу: --to не указывается")};
    if (o.target == Target::Sqlite && o.jobs)
        throw UsageError{QStringLiteral(
            "С --sqlite таблицы пишутся в один файл по очереди: --jobs не указывается")};
}

Options parse(const QStringList& args) {
    Options o;
    QStringList positional;
    // With --all, wherever it stands, a destination names only its kind: each table's file is
    // named after the table.
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    o.all = args.mid(0, end < 0 ? args.size() : end).contains(QStringLiteral("--all"));
    // `--csv` names its file, but is the form of the text file with --text FILE (and with
    // --all), as it was before it became a destination of its own.
    const bool csvIsForm = o.all || std::any_of(args.begin(), args.end(), [](const QString& a) {
                               return a == QLatin1String("-t") || a == QLatin1String("--text") ||
                                      a.startsWith(QLatin1String("--text="));
                           });
    bool csvForm = false;
    auto setTarget = [&](Target t, const QString& file) {
        if (o.target != Target::None)
            throw UsageError{QStringLiteral("Укажите одно назначение экспорта")};
        if (file.isEmpty() && !o.all) throw UsageError{QStringLiteral("Укажите имя файла")};
        o.target = t;
        o.targetFile = file;
    };
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        QString inlineValue;
        bool hasInline = false;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(u'=');
            if (eq > 0) {
                inlineValue = arg.mid(eq + 1);
                arg = arg.left(eq);
                hasInline = true;
            }
        }
        auto value = [&]() -> QString {
            if (hasInline) return inlineValue;
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("Параметру %1 нужно значение").arg(arg)};
            return args[++i];
        };
        auto flag = [&](bool& b) {
            if (hasInline)
                throw UsageError{QStringLiteral("Параметр %1 не принимает значения").arg(arg)};
            b = true;
        };
        // A destination's file name; none with --all.
        auto targetValue = [&]() -> QString {
            if (!o.all) return value();
            if (hasInline)
                throw UsageError{QStringLiteral("С --all параметр %1 указывается без имени файла: "
                                                "каждая таблица получает своё имя в папке --to")
                                     .arg(arg)};
            return {};
        };
        // A short option with its value joined to it: -tFILE, -fA,B, -j4.
        if (arg.size() > 2 && arg[0] == u'-' && arg[1] != u'-' &&
            QStringLiteral("tfsqxj").contains(arg[1])) {
            hasInline = true;
            inlineValue = arg.mid(2);
            arg = arg.left(2);
        }
        if (arg == QLatin1String("-f") || arg == QLatin1String("--fields")) {
            QStringList names;
            for (const QString& n : value().split(u','))
                if (!n.trimmed().isEmpty()) names.append(n.trimmed());
            o.fields = names;
        } else if (arg == QLatin1String("-s") || arg == QLatin1String("--sort")) {
            o.sort = value().trimmed();
        } else if (arg == QLatin1String("-d") || arg == QLatin1String("--desc")) {
            flag(o.descending);
        } else if (arg == QLatin1String("-q") || arg == QLatin1String("--sql")) {
            o.sqlFile = value();
        } else if (arg == QLatin1String("--print-sql")) {
            flag(o.printSql);
        } else if (arg == QLatin1String("-t") || arg == QLatin1String("--text")) {
            setTarget(Target::Text, targetValue());
        } else if (arg == QLatin1String("--dbase")) {
            setTarget(Target::DBase, targetValue());
        } else if (arg == QLatin1String("--paradox")) {
            setTarget(Target::Paradox, targetValue());
        } else if (arg == QLatin1String("-x") || arg == QLatin1String("--excel")) {
            setTarget(Target::Excel, targetValue());
        } else if (arg == QLatin1String("--jsonl")) {
            setTarget(Target::JsonLines, targetValue());
        } else if (arg == QLatin1String("--sqlite") || arg == QLatin1String("--postgres")) {
            // A database takes every table of --all: it is named then too.
            const bool postgres = arg == QLatin1String("--postgres");
            const QString database = value();
            if (database.isEmpty())
                throw UsageError{postgres ? QStringLiteral("Укажите строку подключения")
                                          : QStringLiteral("Укажите имя файла")};
            setTarget(postgres ? Target::Postgres : Target::Sqlite, database);
            o.database.postgres = postgres;
            o.database.database = database;
        } else if (arg == QLatin1String("--schema")) {
            o.database.schema = value();
            if (o.database.schema.isEmpty()) throw UsageError{QStringLiteral("Укажите схему")};
        } else if (arg == QLatin1String("--table")) {
            o.database.table = value();
            if (o.database.table.isEmpty()) throw UsageError{QStringLiteral("Укажите имя таблицы")};
        } else if (arg == QLatin1String("--replace")) {
            flag(o.database.replace);
        } else if (arg == QLatin1String("--append")) {
            flag(o.database.append);
        } else if (arg == QLatin1String("--codepage")) {
            const QString v = value();
            o.codePage = codePageNumber(v);
            if (o.codePage != 1251 && o.codePage != 866 && o.codePage != 65001)
                throw UsageError{
                    QStringLiteral("Кодовая страница должна быть 1251, 866 или utf-8: %1").arg(v)};
        } else if (arg == QLatin1String("--source-codepage")) {
            const QString v = value();
            o.sourceCodePage = codePageNumber(v);
            if (!o.sourceCodePage || !engine::Codec::find(o.sourceCodePage))
                throw UsageError{
                    QStringLiteral("Неизвестная кодовая страница текста таблицы: %1").arg(v)};
        } else if (arg == QLatin1String("--bom")) {
            flag(o.byteOrderMark);
        } else if (arg == QLatin1String("--csv")) {
            if (csvIsForm)
                flag(csvForm);
            else
                setTarget(Target::Csv, targetValue());
        } else if (arg == QLatin1String("--decimal-comma")) {
            flag(o.decimalComma);
        } else if (arg == QLatin1String("--eol")) {
            const QString v = value();
            if (v.compare(QLatin1String("lf"), Qt::CaseInsensitive) == 0)
                o.lineFeedOnly = true;
            else if (v.compare(QLatin1String("crlf"), Qt::CaseInsensitive) == 0)
                o.lineFeedOnly = false;
            else
                throw UsageError{
                    QStringLiteral("Концом строки должен быть lf или crlf: %1").arg(v)};
        } else if (arg == QLatin1String("--quiet")) {
            flag(o.quiet);
        } else if (arg == QLatin1String("--all")) {
            bool seen = false;
            flag(seen);
        } else if (arg == QLatin1String("--to")) {
            o.toDir = value();
            if (o.toDir.isEmpty()) throw UsageError{QStringLiteral("Укажите папку для --to")};
        } else if (arg == QLatin1String("-j") || arg == QLatin1String("--jobs")) {
            const QString v = value();
            bool ok = false;
            o.jobs = v.toInt(&ok);
            if (!ok || o.jobs < 1 || o.jobs > 1024)
                throw UsageError{
                    QStringLiteral("Число одновременных экспортов должно быть от 1 до 1024: %1")
                        .arg(v)};
        } else if (arg == QLatin1String("--report-records")) {
            flag(o.reportRecords);
        } else if (arg == QLatin1String("--json")) {
            flag(o.json);
        } else if (arg == QLatin1String("--separator")) {
            const QString v = value();
            if (v == QLatin1String("tab"))
                o.separator = QStringLiteral("\t");
            else if (v == QLatin1String("semicolon"))
                o.separator = QStringLiteral(";");
            else if (v == QLatin1String("comma"))
                o.separator = QStringLiteral(",");
            else if (v.size() != 1)
                throw UsageError{QStringLiteral("Укажите символ разделитель")};
            else
                o.separator = v;
        } else if (arg == QLatin1String("--info")) {
            flag(o.info);
        } else if (arg == QLatin1String("--list-fields")) {
            flag(o.listFields);
        } else if (arg == QLatin1String("--aliases")) {
            flag(o.aliases);
        } else if (arg == QLatin1String("--tables")) {
            o.tablesOf = value();
        } else if (arg == QLatin1String("--strict")) {
            flag(o.strict);
        } else if (arg == QLatin1String("--with-deleted")) {
            flag(o.withDeleted);
        } else if (arg == QLatin1String("-p") || arg == QLatin1String("--progress")) {
            flag(o.progress);
        } else if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            flag(o.help);
        } else if (arg == QLatin1String("--version")) {
            flag(o.version);
        } else if (arg == QLatin1String("--")) {
            positional += args.mid(i + 1);
            break;
        } else if (arg.startsWith(u'-') && arg.size() > 1) {
            throw UsageError{QStringLiteral("Неизвестный параметр: %1").arg(args[i])};
        } else {
            positional.append(arg);
        }
    }
    if (o.help || o.version) return o;
    if (o.aliases || o.tablesOf) {
        if (!positional.isEmpty())
            throw UsageError{QStringLiteral("Лишний аргумент: %1").arg(positional.first())};
        return o;
    }
    if (positional.size() != 1)
        throw UsageError{positional.isEmpty()
                             ? QStringLiteral("Необходимо указать таблицу !!!")
                             : QStringLiteral("Лишний аргумент: %1").arg(positional[1])};
    o.source = positional.first();
    if (csvForm) {
        if (o.target == Target::Text || (o.all && o.target == Target::None))
            o.target = Target::Csv;
        else
            throw UsageError{QStringLiteral("Параметр --csv сочетается только с --text")};
    }
    settleTextOptions(o);
    if (o.json && !o.info && !o.listFields)
        throw UsageError{QStringLiteral(
            "Параметр --json относится только к --info, --list-fields, --tables и --aliases")};
    settleDatabaseOptions(o);
    if (o.all) {
        if (o.target == Target::None)
            throw UsageError{
                QStringLiteral("Укажите для --all вид назначения: --text, --csv, --jsonl, "
                               "--dbase, --paradox, --excel, --sqlite или --postgres")};
        if (o.toDir.isEmpty() && !isDatabase(o.target))
            throw UsageError{QStringLiteral("Укажите для --all папку результатов: --to ПАПКА")};
        if (o.fields || !o.sort.isEmpty() || o.descending || o.sqlFile || o.printSql || o.info ||
            o.listFields || o.progress)
            throw UsageError{
                QStringLiteral("С --all все поля каждой таблицы экспортируются как есть: "
                               "--fields, --sort, --desc, --sql, --print-sql, --info, "
                               "--list-fields и --progress не указываются")};
    } else if (!o.toDir.isEmpty() || o.jobs) {
        throw UsageError{QStringLiteral("Параметры --to и --jobs относятся только к --all")};
    }
    if (o.quiet && o.progress)
        throw UsageError{QStringLiteral("Параметры --quiet и --progress несовместимы")};
    const int listings = int(o.info) + int(o.listFields) + int(o.printSql);
    if (listings > 1)
        throw UsageError{
            QStringLiteral("Параметры --info, --list-fields и --print-sql несовместимы")};
    if (listings == 0 && o.target == Target::None)
        throw UsageError{
            QStringLiteral("Укажите, куда передать результат: --text, --csv, "
                           "--jsonl, --dbase, --paradox, --excel, --sqlite или --postgres")};
    if (listings && o.target != Target::None)
        throw UsageError{QStringLiteral(
            "Назначение экспорта не сочетается с --info, --list-fields и --print-sql")};
    if (o.printSql && o.sqlFile)
        throw UsageError{QStringLiteral("Параметр --print-sql не сочетается с --sql")};
    if (o.sqlFile && o.withDeleted)
        throw UsageError{QStringLiteral(
            "Параметр --with-deleted не сочетается с --sql: удалённые записи выгружает только "
            "экспорт полей таблицы")};
    if (o.sqlFile && !o.sort.isEmpty())
        throw UsageError{
            QStringLiteral("Параметр --sort не сочетается с --sql: сортируйте в операторе")};
    // --postgres - reads the connection string from standard input.
    if (o.targetFile == QLatin1String("-") && o.target != Target::Postgres) {
        if (o.target != Target::Text && o.target != Target::Csv && o.target != Target::JsonLines)
            throw UsageError{
                QStringLiteral("На стандартный вывод (-) пишут только --text, --csv и --jsonl")};
    }
    return o;
}

// The source path: a table file, or ALIAS:TABLE through the session's alias directory.
QString resolveSource(const QString& source, engine::Session& session) {
    if (engine::pathExists(source)) return QFileInfo(source).absoluteFilePath();
    const qsizetype colon = source.indexOf(u':');
    if (colon > 0) {
        const QString alias = source.left(colon);
        const QString table = source.mid(colon + 1);
        session.Open();
        for (const engine::AliasInfo& a : session.Aliases()) {
            if (a.name.compare(alias, Qt::CaseInsensitive) != 0) continue;
            const QString dir = session.AliasDirectory(a.name);
            // The alias's table of that name, matched without regard to case.
            const QStringList names = engine::filesIn(dir);
            for (const QString& n : names)
                if (n.compare(table, Qt::CaseInsensitive) == 0) return QDir(dir).filePath(n);
            return QDir(dir).filePath(table);
        }
        throw engine::Error(QStringLiteral("Алиас '%1' не найден").arg(alias));
    }
    return source;
}

// The code page the source's text is read in: its alias's CODEPAGE (the alias named in the
// source, or the one whose directory holds the file), else --source-codepage, else none.
// With --with-deleted the setting asks for the deleted records too.
engine::CodePageSetting sourceCodePage(const Options& o, engine::Session& session,
                                       const QString& path) {
    engine::CodePageSetting setting{o.sourceCodePage, engine::CodePageOrigin::Command};
    try {
        if (!session.Active()) session.Open();
        const engine::CodePageSetting alias = session.CodePageFor(path);
        if (alias.codePage > 0) setting = alias;
    } catch (const engine::Error&) {
        // A source named by its path does not need the alias file; an alias source has
        // opened it already.
    }
    setting.withDeleted = o.withDeleted;
    return setting;
}

// A table opened for its deleted records too has one field more than its own, the first,
// telling them (a dBase table); a Paradox table keeps no deleted record to give.
bool flagsDeleted(const engine::Table& table) {
    return table.SourceCodePage().withDeleted &&
           table.FieldDefs().size() > table.Properties().fields;
}

// Why a table asked for its deleted records gives only its live ones; empty when it gives them.
QString deletedLeftNote(const engine::Table& table) {
    if (!table.SourceCodePage().withDeleted || flagsDeleted(table)) return {};
    return QStringLiteral(
        "удалённые записи таблицы Paradox не восстановить (удаление уплотняет блок таблицы): "
        "экспортированы только действующие записи, без столбца признака удаления");
}

void openTable(engine::Table& table, const QString& path, const engine::CodePageSetting& setting) {
    table.Close();
    table.SetDatabaseName(DirectoryOf(path));
    table.SetTableName(FileNameOf(path));
    table.SetSourceCodePage(setting);
    table.Open();
}

// The fields of the chosen names, in the order given. Without names: every field but those of
// a type nothing can write, which are named in `left` ("NAME (ftCursor)"). Unlike the wizard's
// lists, memos and binary fields are exported too.
QList<exporting::FieldChoice> chosenFields(const engine::FieldDefList& defs,
                                           const std::optional<QStringList>& names,
                                           QStringList* left = nullptr) {
    QList<exporting::FieldChoice> fields;
    if (!names) {
        for (int i = 0; i < defs.size(); ++i) {
            if (IsWritableType(defs[i].type))
                fields.append({defs[i].name, defs[i].number});
            else if (left)
                left->append(QStringLiteral("%1 (%2)").arg(defs[i].name,
                                                           engine::fieldTypeName(defs[i].type)));
        }
        return fields;
    }
    for (const QString& name : *names) {
        int found = -1;
        for (int i = 0; i < defs.size() && found < 0; ++i)
            if (defs[i].name.compare(name, Qt::CaseInsensitive) == 0) found = i;
        if (found < 0) throw UsageError{QStringLiteral("Поле '%1' не найдено").arg(name)};
        if (!IsWritableType(defs[found].type))
            throw UsageError{QStringLiteral("Поле '%1' типа %2 нельзя экспортировать")
                                 .arg(defs[found].name, engine::fieldTypeName(defs[found].type))};
        fields.append({defs[found].name, defs[found].number});
    }
    return fields;
}

// The sort field among the chosen ones (the last of its name); none for no sort.
std::optional<exporting::FieldChoice> sortFieldOf(const Options& o,
                                                  const QList<exporting::FieldChoice>& fields) {
    std::optional<exporting::FieldChoice> sort;
    if (!o.sort.isEmpty()) {
        for (const exporting::FieldChoice& f : fields)
            if (f.name.compare(o.sort, Qt::CaseInsensitive) == 0) sort = f;
        if (!sort)
            throw UsageError{
                QStringLiteral("Поле сортировки '%1' не входит в выбранные поля").arg(o.sort)};
    }
    return sort;
}

// The wizard's composition of the chosen fields and sort field: `request` gets them, `left` the
// fields left out (chosenFields).
void composeRequest(const Options& o, const engine::Table& table, exporting::ExportRequest& request,
                    QStringList* left = nullptr) {
    request.fields = chosenFields(table.FieldDefs(), o.fields, left);
    // The field telling the deleted records comes first, chosen or not.
    if (flagsDeleted(table)) {
        const engine::FieldDef& flag = table.FieldDefs().first();
        if (std::none_of(request.fields.begin(), request.fields.end(),
                         [&](const exporting::FieldChoice& f) { return f.number == flag.number; }))
            request.fields.prepend({flag.name, flag.number});
    }
    if (request.fields.isEmpty()) throw UsageError{QStringLiteral("Необходимо выбрать поля !!!")};
    request.sortField = sortFieldOf(o, request.fields);
    request.descending = o.descending;
}

// The most a statement file (or standard input) may hold: far more than any statement, and a
// device or a huge file named by mistake is not read into memory.
constexpr qint64 maxStatementBytes = 1024 * 1024;

QStringList readStatement(const QString& file) {
    const bool standardInput = file == QLatin1String("-");
    const QString name =
        standardInput ? QStringLiteral("стандартный ввод") : QStringLiteral("файл '%1'").arg(file);
    QFile in;
    if (standardInput) {
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw engine::Error(
                QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::fileErrorText(in)));
    } else {
        // By its bytes (engine/LocalPath.h); a pipe is fine here (-q <(...)).
        const int fd = ::open(engine::localPath(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            throw engine::Error(
                QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::osErrorText(err)));
        }
    }
    // One byte past the limit tells a statement of exactly 1 MB from a longer one.
    QByteArray bytes;
    while (bytes.size() <= maxStatementBytes) {
        const QByteArray chunk = in.read(maxStatementBytes + 1 - bytes.size());
        if (chunk.isEmpty()) break;
        bytes += chunk;
    }
    if (in.error() != QFileDevice::NoError)
        throw engine::Error(
            QStringLiteral("Не могу прочитать %1: %2").arg(name, engine::fileErrorText(in)));
    if (bytes.size() > maxStatementBytes)
        throw engine::Error(QStringLiteral("SQL-оператор длиннее 1 МБ (%1 байт): %2")
                                .arg(maxStatementBytes)
                                .arg(name));
    QString text = QString::fromUtf8(bytes);
    text.remove(u'\r');
    QStringList lines = text.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// A progress bar on standard error, redrawn only when the whole percentage changes.
// `delayed`: the bar appears only once the export has taken a second, so that a short one
// leaves the terminal as it was.
class StderrProgress : public exporting::ProgressSink {
public:
    StderrProgress(qint64 maximum, bool delayed) : m_max(maximum), m_waiting(delayed) {
        m_clock.start();
        if (!m_waiting) draw();
    }
    ~StderrProgress() override {
        if (m_drawn) std::fputs("\n", stderr);
    }
    void step() override {
        if (m_done < m_max) ++m_done;
        if (m_waiting) {
            if ((m_done & 1023) != 0 || m_clock.elapsed() < 1000) return;
            m_waiting = false;
        }
        draw();
    }
    void rescale(qint64 maximum) override {
        m_max = maximum;
        m_done = std::min(m_done, m_max);
        m_percent = -1;
        draw();
    }

private:
    void draw() {
        const int percent = m_max > 0 ? int(m_done * 100 / m_max) : 0;
        if (percent == m_percent) return;
        m_percent = percent;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(40 - filled, ' ').c_str(), percent);
        std::fflush(stderr);
        m_drawn = true;
    }
    qint64 m_max;
    qint64 m_done = 0;
    int m_percent = -1;
    bool m_drawn = false;
    bool m_waiting;
    QElapsedTimer m_clock;
};

// For a table exported as part of --all: the records done so far, as lines "p N" on standard
// output at most every 4,096 records, for the batch's progress display. The batch reads the
// final "r N" once the export has succeeded.
class RecordReporter : public exporting::ProgressSink {
public:
    void step() override {
        if ((++m_done & 4095) == 0) {
            std::fprintf(stdout, "p %lld\n", static_cast<long long>(m_done));
            std::fflush(stdout);
        }
    }
    void rescale(qint64) override {}

private:
    qint64 m_done = 0;
};

int exportRecords(const Options& o, engine::Table& table, const QString& sourcePath,
                  QTextStream& err) {
    exporting::ExportRequest request;
    request.sourcePath = sourcePath;
    if (o.sqlFile) {
        request.statement = readStatement(*o.sqlFile);
        if (o.fields) request.fields = chosenFields(table.FieldDefs(), o.fields);
    } else {
        QStringList left;
        composeRequest(o, table, request, &left);
        // What the user would never find missing otherwise.
        for (const QString& field : left)
            err << "velloran-export: "
                << QStringLiteral("поле %1 не экспортируется: значения этого типа не записать")
                       .arg(field)
                << "\n";
    }
    switch (o.target) {
        case Target::Text:
            request.destination = exporting::DestinationKind::TextFile;
            break;
        case Target::DBase:
            request.destination = exporting::DestinationKind::DBaseTable;
            break;
        case Target::Paradox:
            request.destination = exporting::DestinationKind::ParadoxTable;
            break;
        case Target::Excel:
        case Target::None:
        case Target::Sqlite:  // for the checks of the target: one plain file, as a workbook
        case Target::Postgres:
            request.destination = exporting::DestinationKind::Workbook;
            break;
        case Target::Csv:
            request.destination = exporting::DestinationKind::CsvFile;
            break;
        case Target::JsonLines:
            request.destination = exporting::DestinationKind::JsonLinesFile;
            break;
    }
    request.codePage = o.codePage == 866     ? exporting::TextCodePage::Dos
                       : o.codePage == 65001 ? exporting::TextCodePage::Utf8
                                             : exporting::TextCodePage::Windows;
    request.byteOrderMark = o.byteOrderMark;
    request.separator = exporting::SeparatorChoice::Other;
    request.otherSeparator = o.separator;
    request.strict = o.strict;
    request.decimalComma = o.decimalComma;
    request.lineFeedOnly = o.lineFeedOnly.value_or(false);
    request.standardOutput = o.targetFile == QLatin1String("-");
    if (!request.standardOutput && o.target != Target::Postgres) request.fileName = o.targetFile;

    // Nothing is opened for a destination that is part of the source table.
    const QString conflict = exporting::destinationConflict(request, table);
    if (!conflict.isEmpty()) throw engine::Error(conflict);

    engine::Query query;
    query.SetSourceCodePage(table.SourceCodePage());
    exporting::setQueryStatement(request, query);
    // A progress bar needs the record count before the first row: only without one are the
    // rows of the statement written as they come (into the files, not the databases).
    const bool bar = o.progress || (!o.quiet && !o.reportRecords && ::isatty(STDERR_FILENO));
    query.SetStreamed(!bar && !isDatabase(o.target) && exporting::streamsRows(request));
    // The user's own statement failed, or the table could not be read.
    const auto readFailed = [&](const engine::Error& e) {
        if (o.sqlFile)
            err << "velloran-export: Ошибка выполнения SQL-оператора!\n" << e.message() << "\n";
        else
            err << "velloran-export: "
                << QStringLiteral("Не могу прочитать таблицу %1: %2").arg(sourcePath, e.message())
                << "\n";
        return ExitFailed;
    };
    // A streamed statement runs on while its rows are written: a signal stops it there too.
    std::optional<StatementSignals> stop;
    try {
        stop.emplace(query);
        query.Open();
        stop->throwIfReceived();
    } catch (const engine::Error& e) {
        return readFailed(e);
    }
    if (!query.Streamed()) stop.reset();

    std::unique_ptr<exporting::ProgressSink> progress;
    qint64 records = 0;
    auto progressFor = [&](qint64 count) -> exporting::ProgressSink& {
        if (count < 0 && !query.Streamed())
            throw engine::Error(QStringLiteral("Значение должно быть между 1 и 2147483647"));
        records = count;
        if (o.progress)
            progress = std::make_unique<StderrProgress>(count, false);
        else if (!o.quiet && !o.reportRecords && ::isatty(STDERR_FILENO))
            progress = std::make_unique<StderrProgress>(count, true);
        else if (o.reportRecords && o.target != Target::DBase && o.target != Target::Paradox)
            progress = std::make_unique<RecordReporter>();
        else
            progress = std::make_unique<exporting::NullProgress>();
        return *progress;
    };
    if (isDatabase(o.target)) {
        exportToDatabase(o.database, request, table, query, progressFor(query.RecordCount()));
        progress.reset();
        for (const QString& line : query.Warnings().lines()) err << "Внимание: " << line << "\n";
        if (o.reportRecords) {
            std::fprintf(stdout, "r %lld\n", static_cast<long long>(records));
            std::fflush(stdout);
        }
        return ExitOk;
    }
    exporting::ExportTools tools{table, query};
    exporting::ExportResult result;
    try {
        result = exporting::runExport(request, tools, progressFor);
    } catch (const engine::Error& e) {
        if (query.StreamFailed()) return readFailed(e);
        throw;
    }
    stop.reset();
    if (!result.workbookServer) {
        err << "velloran-export: Не могу создать OLE-объект\n";
        return ExitFailed;
    }
    // Nothing is quoted in the wizard's text: say where a reader will see shifted columns. The
    // export itself has done what was asked.
    if (result.text.valuesWithBreaks > 0 && !o.quiet) {
        err << QStringLiteral(
                   "Внимание: значений с разделителем или переводом строки: %1 (в файле '%2' "
                   "столбцы этих строк сдвинутся; --csv заключает такие значения в кавычки)\n")
                   .arg(result.text.valuesWithBreaks)
                   .arg(o.targetFile);
    }
    // What could not be read exactly, one line per field: the export has still succeeded.
    for (const QString& line : result.warnings) err << "Внимание: " << line << "\n";
    // A streamed statement's rows are counted as they are written.
    if (query.Streamed()) records = query.RecNo();
    if (o.reportRecords) {
        std::fprintf(stdout, "r %lld\n", static_cast<long long>(records));
        std::fflush(stdout);
    }
    return ExitOk;
}

int exportAll(const Options& o, QTextStream& out, QTextStream& err) {
    if (o.target == Target::Sqlite) {
        engine::Session session;
        return exportAllToSqlite(
            o.database, o.source,
            [&](engine::Table& table, const QString& path, QStringList& notes) {
                openTable(table, path, sourceCodePage(o, session, path));
                exporting::ExportRequest request;
                request.sourcePath = path;
                request.strict = o.strict;
                QStringList left;
                request.fields = chosenFields(table.FieldDefs(), std::nullopt, &left);
                if (request.fields.isEmpty())
                    throw engine::Error(QStringLiteral("В таблице нет полей для экспорта"));
                const QString deletedNote = deletedLeftNote(table);
                if (!deletedNote.isEmpty()) notes.append(deletedNote);
                for (const QString& field : left)
                    notes.append(
                        QStringLiteral("поле %1 не экспортируется: значения этого типа не записать")
                            .arg(field));
                return request;
            },
            out, err);
    }
    BatchRequest b;
    b.source = o.source;
    b.toDir = o.toDir;
    b.jobs = o.jobs;
    b.quiet = o.quiet;
    if (o.quiet) b.textOptions << QStringLiteral("--quiet");
    switch (o.target) {
        case Target::Text:
        case Target::Csv:
            b.targetOption =
                o.target == Target::Csv ? QStringLiteral("--csv") : QStringLiteral("--text");
            b.extension = o.target == Target::Csv ? QStringLiteral("csv") : QStringLiteral("txt");
            b.textOptions << QStringLiteral("--codepage") << QString::number(o.codePage)
                          << QStringLiteral("--separator")
                          << (o.separator == QLatin1String("\t") ? QStringLiteral("tab")
                                                                 : o.separator);
            if (o.byteOrderMark) b.textOptions << QStringLiteral("--bom");
            if (o.decimalComma) b.textOptions << QStringLiteral("--decimal-comma");
            if (o.lineFeedOnly)
                b.textOptions << QStringLiteral("--eol")
                              << (*o.lineFeedOnly ? QStringLiteral("lf") : QStringLiteral("crlf"));
            break;
        case Target::JsonLines:
            b.targetOption = QStringLiteral("--jsonl");
            b.extension = QStringLiteral("jsonl");
            break;
        case Target::DBase:
            b.targetOption = QStringLiteral("--dbase");
            b.extension = QStringLiteral("dbf");
            break;
        case Target::Paradox:
            b.targetOption = QStringLiteral("--paradox");
            b.extension = QStringLiteral("db");
            break;
        case Target::Postgres:
            // Every table's export reads the connection string from its standard input, so
            // that it stays off the command lines other users see.
            b.targetOption = QStringLiteral("--postgres");
            b.database = QStringLiteral("-");
            b.input = connectionString(o.database).toUtf8() + '\n';
            if (!o.database.schema.isEmpty())
                b.textOptions << QStringLiteral("--schema") << o.database.schema;
            if (o.database.replace) b.textOptions << QStringLiteral("--replace");
            break;
        case Target::Excel:
        case Target::Sqlite:
        case Target::None:
            b.targetOption = QStringLiteral("--excel");
            b.extension = QStringLiteral("xlsx");
            break;
    }
    if (o.sourceCodePage > 0)
        b.textOptions << QStringLiteral("--source-codepage") << QString::number(o.sourceCodePage);
    if (o.strict) b.textOptions << QStringLiteral("--strict");
    if (o.withDeleted) b.textOptions << QStringLiteral("--with-deleted");
    try {
        return runBatch(b, out, err);
    } catch (const BatchUsageError& e) {
        throw UsageError{e.message};
    }
}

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
    return "";
}

// The eight properties of the panel, for scripts, and the code page the text is read in.
QJsonObject infoJson(const engine::Table& table, const QString& path) {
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
        out << QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Indented));
        return;
    }
    for (const QString& n : names) out << n << "\n";
}

int run(const Options& o, QTextStream& out, QTextStream& err) {
    engine::Session session;
    if (o.aliases || o.tablesOf) {
        session.Open();
        if (o.aliases) {
            QStringList names;
            for (const engine::AliasInfo& a : session.Aliases())
                if (a.driverType == QLatin1String("STANDARD")) names.append(a.name);
            std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
                return a.compare(b, Qt::CaseInsensitive) < 0;
            });
            printNames(names, o.json, out);
        } else {
            QString alias = *o.tablesOf;
            for (const engine::AliasInfo& a : session.Aliases())
                if (a.name.compare(alias, Qt::CaseInsensitive) == 0) alias = a.name;
            printNames(session.TableNames(alias, QStringLiteral("*.db")), o.json, out);
        }
        return ExitOk;
    }

    if (o.all) return exportAll(o, out, err);

    const QString sourcePath = resolveSource(o.source, session);
    engine::Table table;
    openTable(table, sourcePath, sourceCodePage(o, session, sourcePath));
    const QString deletedNote = deletedLeftNote(table);
    if (!deletedNote.isEmpty())
        err << "Внимание: " << QDir::toNativeSeparators(sourcePath) << ": " << deletedNote << "\n";

    if (o.json) {
        const QJsonDocument doc = o.info ? QJsonDocument(infoJson(table, sourcePath))
                                         : QJsonDocument(fieldsJson(table.FieldDefs()));
        out << QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
        return ExitOk;
    }
    if (o.info) {
        const std::array<qint64, 8> values = exporting::propertyValues(table);
        for (int i = 0; i < 8; ++i)
            out << exporting::kPropertyCaptions[i] << " " << values[i] << "\n";
        // After the panel's eight: the code page the text is read in, and why.
        out << "Кодовая страница текста: " << table.TextCodePage() << " ("
            << engine::codePageOriginText(table.TextCodePageOrigin());
        if (!table.TextCodePageReason().isEmpty()) out << "; " << table.TextCodePageReason();
        out << ")\n";
        // Where the header disagrees with the file: how the table is read.
        for (const QString& note : table.HeaderNotes()) out << "Заголовок: " << note << "\n";
        return ExitOk;
    }
    if (o.listFields) {
        const QStringList entries = FieldEntries(table.FieldDefs());
        for (int i = 0; i < entries.size(); ++i) {
            const engine::FieldDef& d = table.FieldDefs()[i];
            out << entries[i] << "\t" << engine::fieldTypeName(d.type) << "\t" << d.size << "\n";
        }
        return ExitOk;
    }
    if (o.printSql) {
        exporting::ExportRequest request;
        request.sourcePath = sourcePath;
        composeRequest(o, table, request);
        for (const QString& line : exporting::statementLines(request)) out << line << "\n";
        return ExitOk;
    }
    return exportRecords(o, table, sourcePath, err);
}

}  // namespace

int runExportCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
    Options o;
    try {
        o = parse(args);
    } catch (const UsageError& e) {
        err << "velloran-export: " << e.message << "\n" << usageLine() << "\n";
        return ExitUsage;
    }
    if (o.help) {
        out << helpText();
        return ExitOk;
    }
    if (o.version) {
        out << "velloran-export " << kVersion << "\n";
        return ExitOk;
    }
    try {
        return run(o, out, err);
    } catch (const UsageError& e) {
        err << "velloran-export: " << e.message << "\n" << usageLine() << "\n";
        return ExitUsage;
    } catch (const engine::IoError& e) {
        if (e.osError() == EPIPE) return ExitReaderGone;
        err << "velloran-export: " << exporting::errorReportText(e.message()) << "\n";
        return ExitFailed;
    } catch (const std::exception& e) {
        err << "velloran-export: " << exporting::errorReportText(QString::fromStdString(e.what()))
            << "\n";
        return ExitFailed;
    }
}

}  // namespace cli
