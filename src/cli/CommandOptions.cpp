/*
 * Turns the command line into an Options value in two stages: a table of rules reads the arguments
 * one by one into the options, then the finished set is checked as a whole and given the defaults
 * that depend on the destination. The first fault found throws UsageError with the message for the
 * user, so no half-checked options come back. Whether --all is present and whether --csv takes a
 * file name are settled before the reading loop, because both change how arguments standing
 * earlier on the line are read. A request for help or the version skips the second stage.
 */
#include "cli/CommandOptions.h"

#include <algorithm>

#include "cli/CodePageName.h"
#include "engine/Codepage.h"
#include "export/SqlText.h"

namespace cli {

namespace {

// The text options of the destination, with its defaults: 1251 and a tab for the wizard's
// text, UTF-8, a comma and CR LF for CSV; none of them for the other destinations.
void settleTextOptions(Options& o) {
    // Refusals of misplaced options come before the defaults are filled in: until then a set code
    // page or a non-empty separator can only have come from the command line.
    const bool text = o.target == Target::Text;
    const bool csv = o.target == Target::Csv;
    if (!text && !csv && (o.codePage || !o.separator.isEmpty() || o.byteOrderMark))
        throw UsageError{QStringLiteral(
            "Параметры --codepage, --separator и --bom относятся только к --text и --csv")};
    if (!csv && (o.decimalComma || o.lineFeedOnly))
        throw UsageError{
            QStringLiteral("Параметры --decimal-comma и --eol относятся только к --csv")};
    if (!text && !csv) return;
    // The checks below see the settled code page, not just a typed one. So --csv FILE --bom
    // passes, since the page has become 65001, while --text FILE --bom is refused, since it has
    // become 1251.
    if (!o.codePage) o.codePage = csv ? 65001 : 1251;
    if (o.separator.isEmpty()) o.separator = csv ? QStringLiteral(",") : QStringLiteral("\t");
    // A quote or a line end as the separator could not be told from the quoting or from the end of
    // a record when the file is read back.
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
    // Nothing is changed here. An empty table or schema name counts as not given, which holds
    // because the reader refuses empty values for both options.
    const bool database = isDatabase(o.target);
    if (!database && (!o.database.table.isEmpty() || o.database.replace || o.database.append))
        throw UsageError{QStringLiteral(
            "Параметры --table, --replace и --append относятся только к --sqlite и --postgres")};
    if (o.target != Target::Postgres && !o.database.schema.isEmpty())
        throw UsageError{QStringLiteral("Параметр --schema относится только к --postgres")};
    // Stands before the check of --replace with --append, so --postgres with both gets this
    // message and the next check in effect serves --sqlite.
    if (o.target == Target::Postgres && o.database.append)
        throw UsageError{
            QStringLiteral("Параметр --append относится только к --sqlite: в "
                           "PostgreSQL таблицы и так добавляются")};
    if (o.database.replace && o.database.append)
        throw UsageError{QStringLiteral("Параметры --replace и --append несовместимы")};
    // From here on the rules concern a whole folder going into one database: there is no single
    // table to name and no folder of results to fill.
    if (!o.all || !database) return;
    if (!o.database.table.isEmpty())
        throw UsageError{QStringLiteral(
            "С --all каждая таблица получает имя своего файла: --table не указывается")};
    if (!o.toDir.isEmpty())
        throw UsageError{QStringLiteral(
            "С --sqlite и --postgres все таблицы идут в одну базу: --to не указывается")};
    // Zero jobs means that --jobs was not given; the option itself accepts nothing below 1.
    if (o.target == Target::Sqlite && o.jobs)
        throw UsageError{QStringLiteral(
            "С --sqlite таблицы пишутся в один файл по очереди: --jobs не указывается")};
}

// One option being read: its name as typed (without a value joined to it by "=" or, for a
// short name, directly), and what the options read so far have made.
struct OptionReader {
    // The three references tie the reader to parseOptions: it lives for one argument, while the
    // list, the loop's index and the options outlast it.
    const QStringList& args;
    int& index;  // of the option; a value in the next argument moves it on
    Options& o;
    QString arg;
    QString inlineValue;
    bool hasInline = false;
    // `--csv` names its file, but is the form of the text file with --text FILE (and with
    // --all), as it was before it became a destination of its own.
    bool csvIsForm = false;
    // Kept by parseOptions and not here, since a --csv read by one reader must still be known
    // after the loop, when settle turns the text target into CSV.
    bool& csvForm;

    // A joined value wins, even an empty one: "--sort=" yields an empty string and leaves the next
    // argument alone. Otherwise the next argument is taken whatever it looks like, so "-" or a
    // word starting with a dash can be a value. In {"--sort", "NAME", "T.DB"} it returns "NAME"
    // and leaves the index at 1, so the loop goes on with "T.DB".
    QString value() {
        if (hasInline) return inlineValue;
        if (index + 1 >= args.size())
            throw UsageError{QStringLiteral("Параметру %1 нужно значение").arg(arg)};
        return args[++index];
    }
    // Takes no argument from the list, so the word after a flag is read on its own. Repeating a
    // flag changes nothing; "--desc=1" is refused.
    void flag(bool& b) {
        if (hasInline)
            throw UsageError{QStringLiteral("Параметр %1 не принимает значения").arg(arg)};
        b = true;
    }
    // A destination's file name; none with --all.
    QString targetValue() {
        // With --all the next argument is not touched: in "--all --text DIR" the word DIR stays
        // free to become the source. This depends on o.all being set before the loop starts.
        if (!o.all) return value();
        if (hasInline)
            throw UsageError{QStringLiteral("С --all параметр %1 указывается без имени файла: "
                                            "каждая таблица получает своё имя в папке --to")
                                 .arg(arg)};
        return {};
    }
    void setTarget(Target t, const QString& file) {
        // Target::None marks that no destination has been read yet, so a second one is refused
        // even when it repeats the first.
        if (o.target != Target::None)
            throw UsageError{QStringLiteral("Укажите одно назначение экспорта")};
        // An empty name is let through with --all because targetValue returns one there on
        // purpose.
        if (file.isEmpty() && !o.all) throw UsageError{QStringLiteral("Укажите имя файла")};
        o.target = t;
        o.targetFile = file;
    }
    // --sqlite FILE, --postgres CONNINFO: a database takes every table of --all, so it is named
    // then too.
    void setDatabase(bool postgres) {
        // Uses value() and not targetValue(), which would return an empty name with --all and
        // leave the database to be read as a second source.
        const QString database = value();
        if (database.isEmpty())
            throw UsageError{postgres ? QStringLiteral("Укажите строку подключения")
                                      : QStringLiteral("Укажите имя файла")};
        // Goes first so that a second destination throws before the database fields are
        // overwritten. The string is kept in targetFile as well, where settle looks for "-".
        setTarget(postgres ? Target::Postgres : Target::Sqlite, database);
        o.database.postgres = postgres;
        o.database.database = database;
    }
    // A value that must not be empty.
    QString given(const QString& missing) {
        // Later checks read an empty string as "option not given", so accepting "--table=" would
        // make the option vanish without a word.
        const QString v = value();
        if (v.isEmpty()) throw UsageError{missing};
        return v;
    }
};

// One row of the option table. The functions are lambdas without captures, which is what lets them
// be stored as plain pointers; everything they need reaches them through the reader.
struct OptionRule {
    const char* shortName;  // "-f"; nullptr when there is none
    const char* longName;   // "--fields"
    // An option with a value takes it in the next argument or after "=" (--fields=A,B); by its
    // short name also joined to it (-fA,B, -tFILE, -j4).
    bool takesValue;
    // Decides by itself whether a value is consumed, by calling value() or flag(). takesValue is
    // consulted only for values joined to a short name, so it must agree with what this function
    // does wherever there is a short name.
    void (*apply)(OptionReader& r);
};

// Searched from the top, first match wins. A new option needs a row here, and if it does not go
// with every other option, a check in settle or one of its helpers.
const OptionRule kOptions[] = {
    {"-f", "--fields", true,
     [](OptionReader& r) {
         // Spaces around names and empty pieces are dropped: "A, ,B" gives A and B. The order
         // typed is kept, since it is the order of export.
         QStringList names;
         for (const QString& n : r.value().split(u','))
             if (!n.trimmed().isEmpty()) names.append(n.trimmed());
         r.o.fields = names;
     }},
    {"-s", "--sort", true, [](OptionReader& r) { r.o.sort = r.value().trimmed(); }},
    {"-d", "--desc", false, [](OptionReader& r) { r.flag(r.o.descending); }},
    {"-q", "--sql", true, [](OptionReader& r) { r.o.sqlFile = r.value(); }},
    {nullptr, "--print-sql", false, [](OptionReader& r) { r.flag(r.o.printSql); }},
    {"-t", "--text", true, [](OptionReader& r) { r.setTarget(Target::Text, r.targetValue()); }},
    {nullptr, "--dbase", true,
     [](OptionReader& r) { r.setTarget(Target::DBase, r.targetValue()); }},
    {nullptr, "--paradox", true,
     [](OptionReader& r) { r.setTarget(Target::Paradox, r.targetValue()); }},
    {"-x", "--excel", true, [](OptionReader& r) { r.setTarget(Target::Excel, r.targetValue()); }},
    {nullptr, "--jsonl", true,
     [](OptionReader& r) { r.setTarget(Target::JsonLines, r.targetValue()); }},
    {nullptr, "--sqlite", true, [](OptionReader& r) { r.setDatabase(false); }},
    {nullptr, "--postgres", true, [](OptionReader& r) { r.setDatabase(true); }},
    {nullptr, "--schema", true,
     [](OptionReader& r) { r.o.database.schema = r.given(QStringLiteral("Укажите схему")); }},
    {nullptr, "--table", true,
     [](OptionReader& r) { r.o.database.table = r.given(QStringLiteral("Укажите имя таблицы")); }},
    {nullptr, "--replace", false, [](OptionReader& r) { r.flag(r.o.database.replace); }},
    {nullptr, "--append", false, [](OptionReader& r) { r.flag(r.o.database.append); }},
    {nullptr, "--codepage", true,
     [](OptionReader& r) {
         const QString v = r.value();
         // An unknown spelling gives 0 and falls under the same refusal as a known page that
         // cannot be written: "cp866" becomes 866 and passes, "koi8-r" becomes 20866 and is
         // refused.
         r.o.codePage = codePageNumber(v);
         if (r.o.codePage != 1251 && r.o.codePage != 866 && r.o.codePage != 65001)
             throw UsageError{
                 QStringLiteral("Кодовая страница должна быть 1251, 866 или utf-8: %1").arg(v)};
     }},
    {nullptr, "--source-codepage", true,
     [](OptionReader& r) {
         const QString v = r.value();
         // Wider than --codepage: any page for which the engine finds a codec will do. The 0 of an
         // unknown spelling is caught before the engine is asked.
         r.o.sourceCodePage = codePageNumber(v);
         if (!r.o.sourceCodePage || !engine::Codec::find(r.o.sourceCodePage))
             throw UsageError{
                 QStringLiteral("Неизвестная кодовая страница текста таблицы: %1").arg(v)};
     }},
    {nullptr, "--bom", false, [](OptionReader& r) { r.flag(r.o.byteOrderMark); }},
    {nullptr, "--csv", true,
     [](OptionReader& r) {
         // As a form, --csv is a plain flag: in "--text out.txt --csv T.DB" the word T.DB remains
         // the source. As a destination it takes the next word: in "--csv out.csv T.DB" that is
         // out.csv.
         if (r.csvIsForm)
             r.flag(r.csvForm);
         else
             r.setTarget(Target::Csv, r.targetValue());
     }},
    {nullptr, "--decimal-comma", false, [](OptionReader& r) { r.flag(r.o.decimalComma); }},
    {nullptr, "--eol", true,
     [](OptionReader& r) {
         const QString v = r.value();
         // Both branches assign, so of several --eol options the last one counts.
         if (v.compare(QLatin1String("lf"), Qt::CaseInsensitive) == 0)
             r.o.lineFeedOnly = true;
         else if (v.compare(QLatin1String("crlf"), Qt::CaseInsensitive) == 0)
             r.o.lineFeedOnly = false;
         else
             throw UsageError{QStringLiteral("Концом строки должен быть lf или crlf: %1").arg(v)};
     }},
    {nullptr, "--quiet", false, [](OptionReader& r) { r.flag(r.o.quiet); }},
    // Read before the others (parseOptions): here only checked for a value.
    {nullptr, "--all", false,
     [](OptionReader& r) {
         // The search in parseOptions looks for exactly "--all", so "--all=X" does not switch the
         // mode on; it arrives here and flag() refuses it. The result is thrown away because o.all
         // is already set.
         bool seen = false;
         r.flag(seen);
     }},
    {nullptr, "--to", true,
     [](OptionReader& r) { r.o.toDir = r.given(QStringLiteral("Укажите папку для --to")); }},
    {"-j", "--jobs", true,
     [](OptionReader& r) {
         const QString v = r.value();
         // toInt clears ok for text such as "4x" and for numbers that overflow. The lower bound of
         // 1 also keeps 0 free to mean "not given" in the later checks.
         bool ok = false;
         r.o.jobs = v.toInt(&ok);
         if (!ok || r.o.jobs < 1 || r.o.jobs > 1024)
             throw UsageError{
                 QStringLiteral("Число одновременных экспортов должно быть от 1 до 1024: %1")
                     .arg(v)};
     }},
    {nullptr, "--report-records", false, [](OptionReader& r) { r.flag(r.o.reportRecords); }},
    {nullptr, "--json", false, [](OptionReader& r) { r.flag(r.o.json); }},
    {nullptr, "--separator", true,
     [](OptionReader& r) {
         // The words must be typed in lower case; anything else has to be a single character. An
         // empty value has size 0 and is refused, so an empty separator still means "use the
         // default" in settleTextOptions. Size counts UTF-16 units, so a character that needs two
         // of them is refused too.
         const QString v = r.value();
         if (v == QLatin1String("tab"))
             r.o.separator = QStringLiteral("\t");
         else if (v == QLatin1String("semicolon"))
             r.o.separator = QStringLiteral(";");
         else if (v == QLatin1String("comma"))
             r.o.separator = QStringLiteral(",");
         else if (v.size() != 1)
             throw UsageError{QStringLiteral("Укажите символ разделитель")};
         else
             r.o.separator = v;
     }},
    {nullptr, "--info", false, [](OptionReader& r) { r.flag(r.o.info); }},
    {nullptr, "--list-fields", false, [](OptionReader& r) { r.flag(r.o.listFields); }},
    {nullptr, "--aliases", false, [](OptionReader& r) { r.flag(r.o.aliases); }},
    {nullptr, "--tables", true, [](OptionReader& r) { r.o.tablesOf = r.value(); }},
    {nullptr, "--strict", false, [](OptionReader& r) { r.flag(r.o.strict); }},
    {nullptr, "--with-deleted", false, [](OptionReader& r) { r.flag(r.o.withDeleted); }},
    {"-p", "--progress", false, [](OptionReader& r) { r.flag(r.o.progress); }},
    {"-h", "--help", false, [](OptionReader& r) { r.flag(r.o.help); }},
    {nullptr, "--version", false, [](OptionReader& r) { r.flag(r.o.version); }},
};

// Names must match in full and in case; abbreviations are not recognised. nullptr is no error yet:
// the argument may be "--" or the source.
const OptionRule* ruleNamed(const QString& name) {
    for (const OptionRule& rule : kOptions)
        if ((rule.shortName && name == QLatin1String(rule.shortName)) ||
            name == QLatin1String(rule.longName))
            return &rule;
    return nullptr;
}

// A short option with its value joined to it (-tFILE): the rule, or nullptr.
const OptionRule* joinedShortRule(const QString& arg) {
    // Leaves a bare "-t" and a lone "-" to the other branches, and long names too. "-j4" finds the
    // rule of --jobs; "-d1" finds none because -d takes no value, so flags cannot be bunched
    // behind one dash either.
    if (arg.size() <= 2 || arg[0] != u'-' || arg[1] == u'-') return nullptr;
    for (const OptionRule& rule : kOptions)
        if (rule.takesValue && rule.shortName && arg.startsWith(QLatin1String(rule.shortName)))
            return &rule;
    return nullptr;
}

// What the options ask for as a whole: the one source, which options go together, and the
// text destination's defaults.
void settle(Options& o, const QStringList& positional, bool csvForm) {
    // These listings need neither a table nor a destination, so they return before the checks
    // below, among them the one that would refuse --json.
    if (o.aliases || o.tablesOf) {
        if (!positional.isEmpty())
            throw UsageError{QStringLiteral("Лишний аргумент: %1").arg(positional.first())};
        return;
    }
    // With two or more words the message names the second, the first one that is too many.
    if (positional.size() != 1)
        throw UsageError{positional.isEmpty()
                             ? QStringLiteral("Необходимо указать таблицу !!!")
                             : QStringLiteral("Лишний аргумент: %1").arg(positional[1])};
    o.source = positional.first();
    // Has to run before settleTextOptions, so that "--text FILE --csv" gets the defaults of CSV,
    // UTF-8 and a comma, and not those of the wizard's text. With --all, --csv alone is enough as
    // a destination; "--all --csv --dbase" is refused.
    if (csvForm) {
        if (o.target == Target::Text || (o.all && o.target == Target::None))
            o.target = Target::Csv;
        else
            throw UsageError{QStringLiteral("Параметр --csv сочетается только с --text")};
    }
    settleTextOptions(o);
    // --aliases and --tables also take --json, but they have already returned above.
    if (o.json && !o.info && !o.listFields)
        throw UsageError{QStringLiteral(
            "Параметр --json относится только к --info, --list-fields, --tables и --aliases")};
    settleDatabaseOptions(o);
    if (o.all) {
        if (o.target == Target::None)
            throw UsageError{
                QStringLiteral("Укажите для --all вид назначения: --text, --csv, --jsonl, "
                               "--dbase, --paradox, --excel, --sqlite или --postgres")};
        // A database destination needs no folder; settleDatabaseOptions has already refused --to
        // for it.
        if (o.toDir.isEmpty() && !isDatabase(o.target))
            throw UsageError{QStringLiteral("Укажите для --all папку результатов: --to ПАПКА")};
        // Whatever depends on the fields of one particular table is refused, as are the listings,
        // so with --all the count of listings below is 0.
        if (o.fields || !o.sort.isEmpty() || o.descending || o.sqlFile || o.printSql || o.info ||
            o.listFields || o.progress)
            throw UsageError{
                QStringLiteral("С --all все поля каждой таблицы экспортируются как есть: "
                               "--fields, --sort, --desc, --sql, --print-sql, --info, "
                               "--list-fields и --progress не указываются")};
    } else if (!o.toDir.isEmpty() || o.jobs) {
        // The reader refuses an empty --to and a --jobs of 0, so testing the values is enough to
        // see that either option was typed.
        throw UsageError{QStringLiteral("Параметры --to и --jobs относятся только к --all")};
    }
    if (o.quiet && o.progress)
        throw UsageError{QStringLiteral("Параметры --quiet и --progress несовместимы")};
    // Each flag counts as 1. The checks that follow leave exactly one outcome: a single listing
    // without a destination, or a destination without a listing.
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
    // --print-sql shows the composed statement, and --sql puts the user's own in its place, so
    // together there would be nothing to show.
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
        // The other file formats, SQLite included, cannot go to a stream here. With --all a file
        // destination has an empty name and does not come this far.
        if (o.target != Target::Text && o.target != Target::Csv && o.target != Target::JsonLines)
            throw UsageError{
                QStringLiteral("На стандартный вывод (-) пишут только --text, --csv и --jsonl")};
    }
}

}  // namespace

// Takes the arguments without the program's name: the first element is already read as an option
// or the source. Throws UsageError for anything it cannot accept.
Options parseOptions(const QStringList& args) {
    Options o;
    QStringList positional;
    // With --all, wherever it stands, a destination names only its kind: each table's file is
    // named after the table.
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    // The search stops at "--", after which words are no longer options: a source literally named
    // "--all" does not switch the mode on.
    o.all = args.mid(0, end < 0 ? args.size() : end).contains(QStringLiteral("--all"));
    bool csvForm = false;
    // Looked up ahead because --csv may stand before --text, and when it is read it must already
    // be known whether the next word is its file name.
    const bool csvIsForm = o.all || std::any_of(args.begin(), args.end(), [](const QString& a) {
                               return a == QLatin1String("-t") || a == QLatin1String("--text") ||
                                      a.startsWith(QLatin1String("--text="));
                           });
    for (int i = 0; i < args.size(); ++i) {
        // The values follow the order in which the reader's fields are declared. i goes in by
        // reference, so a value taken from the next argument makes the loop skip it.
        OptionReader r{args, i, o, args[i], {}, false, csvIsForm, csvForm};
        if (r.arg.startsWith(QLatin1String("--"))) {
            // Cut at the first "=", so later ones belong to the value: "--postgres=host=db" gives
            // "--postgres" and "host=db", and "--separator==" gives "=".
            const qsizetype eq = r.arg.indexOf(u'=');
            if (eq > 0) {
                r.inlineValue = r.arg.mid(eq + 1);
                r.arg = r.arg.left(eq);
                r.hasInline = true;
            }
        }
        // Short names are two characters long, so "-j4" becomes "-j" with the joined value "4",
        // and the lookup below finds it like a separate "-j".
        if (joinedShortRule(r.arg)) {
            r.hasInline = true;
            r.inlineValue = r.arg.mid(2);
            r.arg = r.arg.left(2);
        }
        if (const OptionRule* rule = ruleNamed(r.arg)) {
            rule->apply(r);
        } else if (r.arg == QLatin1String("--")) {
            // The rest is taken as it stands, so a source whose name starts with a dash can be
            // given after "--".
            positional += args.mid(i + 1);
            break;
        } else if (r.arg.startsWith(u'-') && r.arg.size() > 1) {
            // Shows the argument as typed; r.arg may have lost its "=value" by now. A lone "-"
            // does not come here but counts as a source.
            throw UsageError{QStringLiteral("Неизвестный параметр: %1").arg(args[i])};
        } else {
            positional.append(r.arg);
        }
    }
    // The options returned here are not settled: source is empty and no defaults are filled in.
    // Faults met while reading have still thrown, so "--help --nosuch" is an error.
    if (o.help || o.version) return o;
    settle(o, positional, csvForm);
    return o;
}

QString usageLine() {
    return QStringLiteral(
        "Использование: velloran-export [ПАРАМЕТРЫ] ИСТОЧНИК  (velloran-export --help — справка)");
}

// Written out by hand and not built from kOptions: a new row there, a changed default in
// settleTextOptions or a new limit on combinations appears in the help only when this text is
// changed along with it.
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

}  // namespace cli
