// Writes the Paradox sample tables of the built-in SAMPLES alias that our own writer makes:
// CLIENTS.DB (CP866) and GOODS.DB (Windows-1251, with memo and graphic blobs in GOODS.MB).
// The keyed SALES.DB comes from tools/make_samples_paradox.sh through pxlib.
//   make_samples_paradox OUTPUT_DIR
#include <QCoreApplication>
#include <QDir>
#include <cstdio>

#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;

namespace {

FieldDefs defsOf(const QList<std::tuple<QString, TFieldType, int>>& list) {
    FieldDefs defs;
    // The size is read before the append, so the numbering starts at 1 and follows the order of
    // the list.
    for (const auto& [name, type, size] : list)
        defs.append(FieldDef{int(defs.size()) + 1, name, type, size, false});
    return defs;
}

// These words are stored in a CP866 table, so a new entry may use only characters which that code
// page has, and must fit the field widths given in makeClients().
const QStringList surnames = {"Иванов",   "Петров",   "Сидоров",  "Кузнецов", "Смирнов", "Попов",
                              "Васильев", "Соколов",  "Михайлов", "Новиков",  "Фёдоров", "Морозов",
                              "Волков",   "Алексеев", "Лебедев",  "Семёнов"};
const QStringList names = {"Иван",    "Пётр",    "Сергей", "Алексей",
                           "Николай", "Дмитрий", "Андрей", "Михаил"};
const QStringList cities = {
    "Москва",          "Санкт-Петербург", "Новосибирск", "Екатеринбург",   "Казань",
    "Нижний Новгород", "Самара",          "Омск",        "Ростов-на-Дону", "Уфа"};

void makeClients(const QString& dir) {
    auto sink = createParadoxTable(dir + QStringLiteral("/CLIENTS.DB"),
                                   defsOf({{"ID", ftInteger, 0},
                                           {"NAME", ftString, 40},
                                           {"CITY", ftString, 20},
                                           {"PHONE", ftString, 20},
                                           {"BORN", ftDate, 0},
                                           {"BALANCE", ftCurrency, 0},
                                           {"ACTIVE", ftBoolean, 0}}),
                                   866);
    // Every column is computed from i, so repeated runs produce the same records.
    for (int i = 0; i < 60; ++i) {
        // Stepping by 5 through 8 first names reaches all of them, but surname and first name
        // together repeat after 16 rows: rows 0 and 16 have the same NAME and differ in ID.
        const QString name = surnames[i % surnames.size()] + u' ' + names[(i * 5) % names.size()];
        // In the arguments * and % bind before +, so the groups keep 3, 3 and 4 digits. Row 10
        // gives +7 (910) 170-1370, which is 17 characters and fits the field of 20.
        const QString phone = QStringLiteral("+7 (%1) %2-%3")
                                  .arg(900 + i % 90)
                                  .arg(100 + i * 7 % 900)
                                  .arg(1000 + i * 37 % 9000);
        // Values must follow the order of the field list above. Rows 4, 13, 22 and so on pass a
        // default Value instead of a phone. The day never exceeds 28, so the date is valid in any
        // month; row 59 gets 4 December 1959. Balances start at -150.00 and rise by 12.37 a row,
        // so the first 13 are negative.
        sink->append({Value::integer(i + 1), Value::text(name),
                      Value::text(cities[i % cities.size()]),
                      i % 9 == 4 ? Value() : Value::text(phone),
                      Value::date(QDate(1950 + i % 50, 1 + i % 12, 1 + i % 28)),
                      Value::real((i * 1237 % 100000) / 100.0 - 150), Value::boolean(i % 4 != 0)});
    }
    sink->finish();
}

// A small 24-bit BMP: a colour gradient, different for every item.
QByteArray picture(int seed) {
    // BMP rows must be a multiple of 4 bytes long. With w = 16 a row is 48 bytes and needs no
    // padding; a width of 15 would give 45 and would need it. The whole file is 54 + 768 = 822
    // bytes.
    const int w = 16, h = 16, row = w * 3, size = 54 + row * h;
    QByteArray b(size, 0);
    // Writes n bytes of v at offset at, lowest byte first, as BMP requires: 822 in 4 bytes becomes
    // 36 03 00 00 in hexadecimal. Header fields not written below keep the zeros of the initial
    // fill.
    auto le = [&](int at, quint32 v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    le(2, quint32(size), 4);
    le(10, 54, 4);
    le(14, 40, 4);
    le(18, w, 4);
    le(22, h, 4);
    le(26, 1, 2);
    le(28, 24, 2);
    le(34, quint32(row * h), 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int p = 54 + y * row + x * 3;
            // Bytes go in the order blue, green, red, and with a positive height y = 0 is the
            // bottom row. Sums above 255 wrap: for seed 7 the red value 350 is stored as 94.
            b[p] = char(x * 16 + seed * 30);
            b[p + 1] = char(y * 16);
            b[p + 2] = char(seed * 50);
        }
    return b;
}

void makeGoods(const QString& dir) {
    const QStringList goods = {
        "Чайник электрический", "Утюг с паром",      "Пылесос",   "Холодильник двухкамерный",
        "Микроволновая печь",   "Стиральная машина", "Кофеварка", "Тостер"};
    auto sink = createParadoxTable(dir + QStringLiteral("/GOODS.DB"),
                                   defsOf({{"CODE", ftInteger, 0},
                                           {"NAME", ftString, 40},
                                           {"PRICE", ftCurrency, 0},
                                           {"NOTE", ftMemo, 20},
                                           {"PHOTO", ftGraphic, 0}}),
                                   1251);
    for (int i = 0; i < goods.size(); ++i) {
        // The trailing space separates the copies when the note is repeated. The first note has 39
        // characters, so 120 copies make 4680.
        QString note = QStringLiteral("%1: гарантия %2 мес. ").arg(goods[i]).arg(12 + i * 6);
        if (i % 3 == 0) note = note.repeated(120);  // a long one, in a block of its own
        // Item 5 has a picture but no note, and item 6 a long note but no picture, so each kind of
        // blob also occurs without the other.
        sink->append({Value::integer(1000 + i), Value::text(goods[i]),
                      Value::real(1490 + i * 2350.5), i == 5 ? Value() : Value::text(note),
                      i == 6 ? Value() : Value::bytes(picture(i))});
    }
    sink->finish();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples_paradox OUTPUT_DIR\n");
        return 1;
    }
    // This only makes the path absolute; it does not check that the directory exists.
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    try {
        // An Error here skips the second table, while one from makeGoods() comes after CLIENTS.DB
        // has been finished. Either way the exit code is 2; wrong usage gives 1.
        makeClients(dir);
        makeGoods(dir);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
