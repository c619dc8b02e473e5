// A statement given as text is taken for a composed one only when it is word for word what
// composedStatement makes of a plan: then the command walks the table as the composed export
// does. Any other statement, however close, goes to SQLite.
#include <gtest/gtest.h>

#include "query/TableScan.h"

namespace {

engine::ScanPlan planOf(const char* table, QStringList fields, const char* sort = "",
                        bool descending = false) {
    engine::ScanPlan plan;
    plan.tablePath = QStringLiteral("/data/") + QString::fromUtf8(table);
    plan.fields = fields;
    plan.sortField = QString::fromUtf8(sort);
    plan.descending = descending;
    return plan;
}

}  // namespace

TEST(ComposedPlanOf, FindsThePlanOfEveryComposedStatement) {
    const engine::ScanPlan plans[] = {
        planOf("BENCH.DBF", {"NAME", "LNG"}),
        planOf("Sales.db", {"Client", "Amount"}, "Amount", true),
        planOf("Продажи.db", {"Клиент"}, "Клиент"),
        planOf("3dpoints.dbf", {"X", "Y Z"}, "Y Z"),
        planOf("$x.dbf", {"A"}),
    };
    for (const engine::ScanPlan& plan : plans) {
        const QStringList lines = engine::composedStatement(plan);
        SCOPED_TRACE(lines.join(u'\n').toStdString());
        EXPECT_EQ(engine::composedPlanOf(lines, "/data"), plan);
        // Blanks and line breaks between the words do not count.
        EXPECT_EQ(engine::composedPlanOf({lines.join(u' ')}, "/data"), plan);
        EXPECT_EQ(engine::composedPlanOf({lines.join("\n\n  \t")}, "/data/"), plan);
    }
}

TEST(ComposedPlanOf, TakesNoOtherStatement) {
    const char* const statements[] = {
        "select\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" b",
        "SELECT\n     B.\"NAME\"\nFROM \"bench.dbf\" B",
        "SELECT\n     B.NAME\nFROM \"BENCH.DBF\" B",
        "SELECT\n     B.\"NAME\",\nFROM \"BENCH.DBF\" B",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B\nWHERE B.\"LNG\" > 0",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B\nLIMIT 5",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B\nORDER BY B.\"NAME\" ASC",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B\nORDER BY B.\"NAME\" DESC DESC",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B -- comment",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B;",
        "SELECT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" AS B",
        "SELECT DISTINCT\n     B.\"NAME\"\nFROM \"BENCH.DBF\" B",
        "SELECT\n     B.\"NA\"\"ME\nFROM \"BENCH.DBF\" B",
        "SELECT * FROM \"BENCH.DBF\" B",
        "",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        EXPECT_FALSE(engine::composedPlanOf(QString::fromUtf8(statement).split(u'\n'), "/data"));
    }
}
