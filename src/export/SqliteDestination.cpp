#include "export/SqliteDestination.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <bit>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/ByteBuffer.h"
#include "core/Error.h"
#include "core/IoError.h"
#include "core/LocalPath.h"
#include "engine/ReadableFile.h"
#include "export/TextEncoding.h"
#include "io/Replacement.h"

namespace exporting {

namespace {

const QString kCreate = QStringLiteral("Не могу создать базу данных");

// The comment table: where every column of every table came from.
const char* const kColumnsTable = "_velloran_columns";

// The most rows a statement inserts.
constexpr int kRowsAStatement = 32;

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

// Whether the shortest digits that give back `v` are at most the 15 every writer shows: the
// double of those digits is then `v` itself.
bool shownAsItIs(double v) {
    char buf[32];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    int digits = 0;
    for (const char* p = buf; p < end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    return digits <= 15;
}

// The database `real` (named `fileName` by the user) copied to `built`, by the files' bytes.
void copyDatabase(const QString& fileName, const QString& real, const QString& built) {
    QFile source;
    QFile copy;
    QString reason;
    if (!engine::openRegularFile(source, real, reason))
        throw engine::Error(QStringLiteral("Не могу прочитать базу данных '%1': %2")
                                .arg(QDir::toNativeSeparators(fileName), reason));
    if (!engine::openForWriting(copy, built))
        throw engine::IoError(QStringLiteral("Не могу создать файл"), built, errno);
    QByteArray chunk;
    while (!(chunk = source.read(1 << 20)).isEmpty())
        if (copy.write(chunk) != chunk.size())
            throw engine::Error(QStringLiteral("Не могу записать файл '%1': %2")
                                    .arg(built, engine::fileErrorText(copy)));
    if (source.error() != QFileDevice::NoError)
        throw engine::Error(
            QStringLiteral("Не могу прочитать базу данных '%1': %2")
                .arg(QDir::toNativeSeparators(fileName), engine::fileErrorText(source)));
    if (!copy.flush())
        throw engine::Error(QStringLiteral("Не могу записать файл '%1': %2")
                                .arg(built, engine::fileErrorText(copy)));
}

}  // namespace

SqliteFile::SqliteFile(const QString& fileName, ExistingDatabase existing)
    : m_fileName(fileName), m_replacement(std::make_unique<io::Replacement>(kCreate)) {
    const io::Target target = io::resolveTarget(fileName, kCreate);
    if (target.exists && target.inPlace)
        throw engine::Error(QStringLiteral("%1 '%2': это не обычный файл")
                                .arg(kCreate, QDir::toNativeSeparators(fileName)));
    if (target.exists && existing == ExistingDatabase::Refuse)
        throw engine::Error(QStringLiteral("Файл '%1' уже существует: укажите --replace, чтобы "
                                           "заменить его, или --append, чтобы добавить таблицы")
                                .arg(QDir::toNativeSeparators(fileName)));
    const QString staging = m_replacement->stagingFolder(fileName);
    m_built = staging + u'/' + QFileInfo(target.real).fileName();
    if (target.exists && existing == ExistingDatabase::Append) {
        copyDatabase(fileName, target.real, m_built);
    }
    if (sqlite3_open_v2(engine::localPath(m_built).constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const QString reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        throw engine::Error(
            QStringLiteral("%1 '%2': %3").arg(kCreate, QDir::toNativeSeparators(fileName), reason));
    }
    // The file is private until commit() moves it into place: no other connection, no journal
    // on the disk (a rollback needs only the pages this run changed), no syncs but the one
    // io::Replacement makes of the whole file.
    exec("PRAGMA locking_mode=EXCLUSIVE", kCreate);
    exec("PRAGMA journal_mode=MEMORY", kCreate);
    exec("PRAGMA synchronous=OFF", kCreate);
    exec("PRAGMA cache_size=-8192", kCreate);
    exec("BEGIN", kCreate);
    // An appended file must be a database: the first statement that reads it says so.
    exec(
        "CREATE TABLE IF NOT EXISTS _velloran_columns (\"table\" TEXT NOT NULL, \"column\" TEXT "
        "NOT NULL, source_type TEXT NOT NULL, width INTEGER, decimals INTEGER, code_page "
        "INTEGER, PRIMARY KEY (\"table\", \"column\"))",
        target.exists && existing == ExistingDatabase::Append
            ? QStringLiteral("Не могу дополнить базу данных")
            : kCreate);
}

SqliteFile::~SqliteFile() {
    sqlite3_close(m_db);
}

void SqliteFile::fail(const QString& what) const {
    throw engine::Error(QStringLiteral("%1 '%2': %3")
                            .arg(what, QDir::toNativeSeparators(m_fileName),
                                 QString::fromUtf8(sqlite3_errmsg(m_db))));
}

void SqliteFile::exec(const char* sql, const QString& what) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(what);
}

bool SqliteFile::hasTable(const QString& name) const {
    if (name.compare(QLatin1String(kColumnsTable), Qt::CaseInsensitive) == 0) return true;
    Statement s;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT 1 FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE AND type IN "
                           "('table', 'view', 'index', 'trigger')",
                           -1, &s.stmt, nullptr) != SQLITE_OK)
        fail(kCreate);
    const QByteArray utf8 = name.toUtf8();
    sqlite3_bind_text(s.stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(s.stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(kCreate);
    return rc == SQLITE_ROW;
}

void SqliteFile::commit() {
    exec("COMMIT", kCreate);
    if (sqlite3_close(m_db) != SQLITE_OK) fail(kCreate);
    m_db = nullptr;
    m_replacement->adopt(m_built, m_fileName);
    m_replacement->commit();
}

// The inserting thread of a SqliteSink and the batches of rows it is handed. A row is a cell a
// column, each one of SQLite's storage classes; texts and blobs are bytes of the batch.
class SqliteSink::Writer {
public:
    struct Cell {
        enum Tag : char { Null, Integer, Float, Text, Blob };
        Tag tag = Null;
        std::int64_t a = 0;  // the integer, the double's bits, or the bytes' offset
        qsizetype size = 0;  // of the bytes
    };
    struct Batch {
        std::vector<Cell> cells;
        engine::ByteBuffer bytes;
        int rows = 0;
        qint64 firstRecord = 0;  // the record number of its first row
    };

    // `insert` inserts a row, `insertMany` (when not null) `many` rows at once.
    Writer(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* insertMany, int many, int columns,
           QString table, QString fileName)
        : m_db(db),
          m_insert(insert),
          m_insertMany(insertMany),
          m_many(insertMany ? many : 1),
          m_columns(columns),
          m_table(std::move(table)),
          m_fileName(std::move(fileName)) {
        for (int i = 0; i < kBatches; ++i) m_free.push_back(std::make_unique<Batch>());
        m_filling = takeFree();
        m_thread = std::thread([this] { run(); });
    }
    ~Writer() { stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The batch rows are added to: `columns` cells a row.
    Batch& filling() { return *m_filling; }
    // A row of `record` is complete in filling(). Hands the batch over when it is full; throws
    // engine::Error when an earlier row was refused.
    void rowDone(qint64 record) {
        Batch& b = *m_filling;
        if (b.rows++ == 0) b.firstRecord = record;
        if (b.rows >= kRows || b.bytes.size() >= kBytes) handOver();
    }
    // Hands over the last rows and waits until every row is in. Throws engine::Error when one
    // was refused.
    void finish() {
        if (m_filling->rows > 0) handOver();
        std::unique_lock lock(m_mutex);
        m_ending = true;
        m_wake.notify_all();
        m_done.wait(lock, [&] { return m_finished; });
        if (!m_error.isEmpty()) throw engine::Error(m_error);
    }
    // Drops what was not inserted yet and ends the thread.
    void stop() noexcept {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static constexpr int kBatches = 4;  // being filled, waiting, being inserted
    static constexpr int kRows = 2048;
    static constexpr qsizetype kBytes = 1 << 20;

    std::unique_ptr<Batch> takeFree() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return !m_free.empty() || m_finished; });
        if (!m_error.isEmpty()) throw engine::Error(m_error);
        std::unique_ptr<Batch> b = std::move(m_free.front());
        m_free.pop_front();
        b->cells.clear();
        b->bytes.clear();
        b->rows = 0;
        return b;
    }
    void handOver() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_error.isEmpty()) throw engine::Error(m_error);
            m_full.push_back(std::move(m_filling));
            m_wake.notify_all();
        }
        m_filling = takeFree();
    }

    void run() {
        for (;;) {
            std::unique_ptr<Batch> b;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || m_ending || !m_full.empty(); });
                if (m_stopping || m_full.empty()) break;
                b = std::move(m_full.front());
                m_full.pop_front();
            }
            QString error = insert(*b);
            std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(b));
            if (!error.isEmpty()) {
                m_error = std::move(error);
                break;
            }
            m_done.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_done.notify_all();
    }

    // Binds the cells of `rows` rows from `cell` on to the parameters of `stmt`.
    void bind(sqlite3_stmt* stmt, const Batch& b, const Cell* cell, int rows) const {
        const int n = rows * m_columns;
        for (int i = 1; i <= n; ++i, ++cell) {
            const char* bytes = cell->size ? b.bytes.data() + cell->a : "";
            switch (cell->tag) {
                case Cell::Null:
                    sqlite3_bind_null(stmt, i);
                    break;
                case Cell::Integer:
                    sqlite3_bind_int64(stmt, i, cell->a);
                    break;
                case Cell::Float:
                    sqlite3_bind_double(stmt, i, std::bit_cast<double>(cell->a));
                    break;
                case Cell::Text:
                    sqlite3_bind_text64(stmt, i, bytes, sqlite3_uint64(cell->size), SQLITE_STATIC,
                                        SQLITE_UTF8);
                    break;
                case Cell::Blob:
                    // An empty blob stays one (a null pointer would bind NULL).
                    if (cell->size == 0)
                        sqlite3_bind_zeroblob(stmt, i, 0);
                    else
                        sqlite3_bind_blob64(stmt, i, bytes, sqlite3_uint64(cell->size),
                                            SQLITE_STATIC);
                    break;
            }
        }
    }
    static bool step(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE;
    }

    // Inserts the rows of `b`, m_many at a time while there are as many; the reason when SQLite
    // refuses one. A refused statement of many rows leaves none of them in (SQLite undoes the
    // statement), and they are tried again one by one to find the record to name.
    QString insert(const Batch& b) noexcept {
        try {
            int r = 0;
            for (; r + m_many <= b.rows && m_many > 1; r += m_many) {
                const Cell* cell = b.cells.data() + qsizetype(r) * m_columns;
                bind(m_insertMany, b, cell, m_many);
                if (!step(m_insertMany)) break;
            }
            for (; r < b.rows; ++r) {
                bind(m_insert, b, b.cells.data() + qsizetype(r) * m_columns, 1);
                if (!step(m_insert))
                    return failure(b.firstRecord + r, QString::fromUtf8(sqlite3_errmsg(m_db)));
            }
            return {};
        } catch (...) {
            return failure(b.firstRecord, QStringLiteral("недостаточно памяти"));
        }
    }
    QString failure(qint64 record, const QString& reason) const {
        return QStringLiteral("Не могу записать запись %1 в таблицу '%2' базы данных '%3': %4")
            .arg(QString::number(record), m_table, QDir::toNativeSeparators(m_fileName), reason);
    }

    sqlite3* const m_db;
    sqlite3_stmt* const m_insert;
    sqlite3_stmt* const m_insertMany;
    const int m_many;
    const int m_columns;
    const QString m_table, m_fileName;
    std::unique_ptr<Batch> m_filling;

    std::mutex m_mutex;
    std::condition_variable m_wake;  // for the thread: a batch, the end, or stop
    std::condition_variable m_done;  // for the caller: a free batch, or the thread finished
    std::deque<std::unique_ptr<Batch>> m_full, m_free;
    bool m_ending = false, m_stopping = false, m_finished = false;
    QString m_error;
    std::thread m_thread;
};

SqliteSink::SqliteSink(SqliteFile& file, DatabaseTable table, bool commitsFile)
    : m_file(file), m_table(std::move(table)), m_commitsFile(commitsFile) {}

SqliteSink::~SqliteSink() {
    abandon();
}

void SqliteSink::open(const SinkOpening& opening) {
    const QString& name = m_table.name;
    if (m_file.m_tableOpen)
        throw engine::Error(QStringLiteral("В базе данных '%1' уже создаётся другая таблица")
                                .arg(QDir::toNativeSeparators(m_file.m_fileName)));
    if (m_file.hasTable(name))
        throw engine::Error(QStringLiteral("В базе данных '%1' уже есть таблица '%2'")
                                .arg(QDir::toNativeSeparators(m_file.m_fileName), name));
    m_columns = opening.columns;
    const QString what = QStringLiteral("Не могу создать таблицу '%1' в базе данных").arg(name);
    m_file.exec("SAVEPOINT velloran_table", what);
    m_file.m_tableOpen = true;
    m_open = true;
    const QList<int> key = keyColumns(m_columns, m_table.sourceKeyFields);
    QByteArray create = "CREATE TABLE " + quotedIdentifier(name) + " (";
    QByteArray values = "(";
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const ExportColumn& c = m_columns[i];
        m_forms.push_back(columnForm(c));
        const QByteArray type = sqliteType(c);
        m_exactText.push_back(m_forms.back() == ColumnForm::Decimal && type == "TEXT");
        if (i > 0) {
            create += ", ";
            values += ", ";
        }
        create += quotedIdentifier(c.name) + ' ' + type;
        if (key.contains(int(i))) create += " NOT NULL";
        values += '?';
    }
    if (!key.isEmpty()) {
        create += ", PRIMARY KEY (";
        for (qsizetype k = 0; k < key.size(); ++k)
            create += (k ? ", " : "") + quotedIdentifier(m_columns[size_t(key[k])].name);
        create += ')';
    }
    create += ')';
    values += ')';
    const QByteArray insert = "INSERT INTO " + quotedIdentifier(name) + " VALUES " + values;
    m_file.exec(create.constData(), what);

    Statement comment;
    if (sqlite3_prepare_v2(m_file.m_db, "INSERT INTO _velloran_columns VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &comment.stmt, nullptr) != SQLITE_OK)
        m_file.fail(what);
    const QByteArray table = name.toUtf8();
    const int codePage = opening.source.textCodePage;
    for (const ExportColumn& c : m_columns) {
        const QByteArray column = c.name.toUtf8();
        const QByteArray source = sourceTypeText(c).toUtf8();
        sqlite3_bind_text(comment.stmt, 1, table.constData(), int(table.size()), SQLITE_STATIC);
        sqlite3_bind_text(comment.stmt, 2, column.constData(), int(column.size()), SQLITE_STATIC);
        sqlite3_bind_text(comment.stmt, 3, source.constData(), int(source.size()), SQLITE_STATIC);
        const int width = c.width > 0 ? c.width : c.size;
        const int decimals = declaredDecimals(c);
        width > 0 ? sqlite3_bind_int(comment.stmt, 4, width) : sqlite3_bind_null(comment.stmt, 4);
        decimals >= 0 ? sqlite3_bind_int(comment.stmt, 5, decimals)
                      : sqlite3_bind_null(comment.stmt, 5);
        codePage > 0 ? sqlite3_bind_int(comment.stmt, 6, codePage)
                     : sqlite3_bind_null(comment.stmt, 6);
        if (sqlite3_step(comment.stmt) != SQLITE_DONE) m_file.fail(what);
        sqlite3_reset(comment.stmt);
    }
    // Rows go in several to a statement: SQLite's work for each statement is done once for
    // them all. As many as the parameters a statement may have allow.
    const int columns = std::max(int(m_columns.size()), 1);
    const int many = std::min(
        kRowsAStatement, sqlite3_limit(m_file.m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) / columns);
    QByteArray insertMany = insert;
    for (int r = 1; r < many; ++r) insertMany += ", " + values;
    if (sqlite3_prepare_v2(m_file.m_db, insert.constData(), int(insert.size()), &m_insert,
                           nullptr) != SQLITE_OK ||
        (many > 1 && sqlite3_prepare_v2(m_file.m_db, insertMany.constData(), int(insertMany.size()),
                                        &m_insertMany, nullptr) != SQLITE_OK))
        m_file.fail(what);
    m_writer = std::make_unique<Writer>(m_file.m_db, m_insert, m_insertMany, many,
                                        int(m_columns.size()), name, m_file.m_fileName);
}

void SqliteSink::abandon() noexcept {
    m_writer.reset();
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    m_insert = m_insertMany = nullptr;
    if (!m_open) return;
    m_open = false;
    m_file.m_tableOpen = false;
    sqlite3_exec(m_file.m_db, "ROLLBACK TO velloran_table; RELEASE velloran_table", nullptr,
                 nullptr, nullptr);
}

void SqliteSink::store(int index, const engine::Value& value) {
    Writer::Batch& batch = m_writer->filling();
    Writer::Cell& cell = batch.cells.emplace_back();
    if (value.isNull()) return;
    const auto refuse = [&] {
        throw engine::Error(
            valueRefusal(m_table.name, m_columns[size_t(index)], m_records + 1, value));
    };
    const auto integerCell = [&](std::int64_t v) {
        cell.tag = Writer::Cell::Integer;
        cell.a = v;
    };
    const auto floatCell = [&](double v) {
        cell.tag = Writer::Cell::Float;
        cell.a = std::bit_cast<std::int64_t>(v);
    };
    const auto bytesCell = [&](Writer::Cell::Tag tag, const char* bytes, qsizetype n) {
        cell.tag = tag;
        cell.a = batch.bytes.size();
        cell.size = n;
        batch.bytes.append(bytes, n);
    };
    const auto bufferCell = [&] {
        bytesCell(Writer::Cell::Text, m_buffer.constData(), m_buffer.size());
    };
    using Kind = engine::Value::Kind;
    std::int64_t integer = 0;
    switch (m_forms[size_t(index)]) {
        case ColumnForm::Integer:
        case ColumnForm::Boolean:
            if (!integerOf(value, integer)) refuse();
            integerCell(integer);
            return;
        case ColumnForm::Double:
        case ColumnForm::Decimal:
            if (m_exactText[size_t(index)]) {
                m_buffer.resize(0);
                if (!appendDecimalText(value, declaredDecimals(m_columns[size_t(index)]), m_buffer))
                    refuse();
                bufferCell();
            } else if (value.kind() == Kind::Float &&
                       (m_forms[size_t(index)] == ColumnForm::Double ||
                        shownAsItIs(value.asFloat()))) {
                floatCell(value.asFloat());
            } else {
                // Money and numbers of declared decimals: the double of the digits every other
                // writer shows (-100.52, not the -100.52000000000001 a computation may have left
                // in the file), as PostgreSQL's numeric gets them; an integer or an exact
                // decimal only when the double keeps every digit (a REAL column would otherwise
                // lose some).
                m_buffer.resize(0);
                if (!appendDecimalText(value, -1, m_buffer)) refuse();
                char digits[64];
                int significant = 0, exponent = 0;
                bool whole = false;
                const int n = m_buffer.size() < 60
                                  ? engine::decimalText(m_buffer.constData(), int(m_buffer.size()),
                                                        digits, significant, exponent, whole)
                                  : -1;
                if (n < 0 || !engine::doubleKeeps(significant, exponent)) refuse();
                double v = 0;
                const char* end = m_buffer.constData() + m_buffer.size();
                if (std::from_chars(m_buffer.constData(), end, v).ptr != end) refuse();
                floatCell(v);
            }
            return;
        case ColumnForm::Date:
        case ColumnForm::Time:
        case ColumnForm::Timestamp:
            m_buffer.resize(0);
            if (!appendIsoForm(value, m_forms[size_t(index)], m_buffer)) refuse();
            bufferCell();
            return;
        case ColumnForm::Text:
        case ColumnForm::Bytes:
            break;
    }
    // Text and binary columns (and the computed columns of a statement, whose values may be of
    // any kind) keep each value as its own kind.
    switch (value.kind()) {
        case Kind::Text: {
            cell.tag = Writer::Cell::Text;
            cell.a = batch.bytes.size();
            appendUtf8(value.asText(), batch.bytes);
            cell.size = batch.bytes.size() - cell.a;
            return;
        }
        case Kind::Decimal:
            bytesCell(Writer::Cell::Text, value.asDecimal().constData(), value.asDecimal().size());
            return;
        case Kind::Bytes:
            bytesCell(Writer::Cell::Blob, value.asBytes().constData(), value.asBytes().size());
            return;
        case Kind::Integer:
        case Kind::Boolean:
            integerOf(value, integer);
            integerCell(integer);
            return;
        case Kind::Float:
            floatCell(value.asFloat());
            return;
        case Kind::Date:
        case Kind::Time:
        case Kind::DateTime: {
            m_buffer.resize(0);
            const ColumnForm form = value.kind() == Kind::Date   ? ColumnForm::Date
                                    : value.kind() == Kind::Time ? ColumnForm::Time
                                                                 : ColumnForm::Timestamp;
            if (!appendIsoForm(value, form, m_buffer)) refuse();
            bufferCell();
            return;
        }
        case Kind::Null:
            break;
    }
}

void SqliteSink::write(const SinkRow& row) {
    for (size_t i = 0; i < m_columns.size(); ++i) store(int(i), row.value(int(i)));
    ++m_records;
    m_writer->rowDone(m_records);
}

QStringList SqliteSink::commit() {
    m_writer->finish();
    m_writer.reset();
    sqlite3_finalize(m_insert);
    sqlite3_finalize(m_insertMany);
    m_insert = m_insertMany = nullptr;
    m_file.exec("RELEASE velloran_table",
                QStringLiteral("Не могу создать таблицу '%1' в базе данных").arg(m_table.name));
    m_open = false;
    m_file.m_tableOpen = false;
    if (!m_commitsFile) return {};
    m_file.commit();
    return {m_file.fileName()};
}

}  // namespace exporting
