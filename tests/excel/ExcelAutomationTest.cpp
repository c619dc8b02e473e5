// The automation layer: late binding by member name, the kinds of call, argument checks, the
// registry of program identifiers, and the life of the server's objects.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "excel/AutomationError.h"
#include "excel/ExcelApplication.h"
#include "excel/ProgIdRegistry.h"

using excel::AutomationError;
using excel::InvokeKind;
using excel::Variant;
using excel::VariantList;

namespace {

// The description of the AutomationError that f raises, or "" when it raises none.
template <typename F>
QString failure(F&& f) {
    // Only AutomationError is caught. Any other exception leaves the helper and fails the test, so
    // callers also check the type of the error.
    try {
        f();
    } catch (const AutomationError& e) {
        // Each error raised through this helper is also checked for what() carrying the
        // description as UTF-8.
        EXPECT_EQ(QString::fromStdString(e.what()), e.description());
        return e.description();
    }
    // No error gives an empty string, which contains none of the expected parts, so a call that
    // wrongly succeeds fails its test.
    return {};
}

// Goes through the registry, so it depends on "Excel.Application" being registered. A test that
// removes the entry has to put it back.
Variant newApplication() {
    return excel::createOleObject(QStringLiteral("Excel.Application"));
}

}  // namespace

TEST(ExcelAutomation, MemberNamesAreMatchedWithoutRegardToCase) {
    const Variant app = newApplication();
    ASSERT_TRUE(app.isObject());
    const Variant workbooks = app.get("WORKBOOKS");
    ASSERT_TRUE(workbooks.isObject());
    // The type name comes back in the server's own spelling, not in the one used for the lookup.
    EXPECT_EQ(workbooks.toObject()->typeName(), "Workbooks");
    // A method answers a property get as well as a call, under any spelling of its name.
    const Variant first = workbooks.call("add");
    const Variant second = workbooks.get("ADD");
    EXPECT_TRUE(first.isObject() && second.isObject());
    // A count of 2 shows that the property get really ran Add and did not just return the first
    // workbook.
    EXPECT_EQ(app.get("workbooks").get("Count").toInt(), 2);
    // The active workbook is the one added last, whatever the member's spelling.
    EXPECT_EQ(app.get("ActiveWorkbook").toObject(), second.toObject());
    EXPECT_EQ(app.call("aCtIvEwOrKbOoK").toObject(), second.toObject());
    // The put reaches the second workbook through the application. The first one's author staying
    // empty shows that the property belongs to each workbook by itself.
    app.get("activeworkbook").put("AUTHOR", {"Кто-то"});
    EXPECT_EQ(second.get("author").toString(), "Кто-то");
    EXPECT_EQ(first.get("Author").toString(), "");
}

// All cases share one application with one open workbook and capture both by reference. A new case
// must leave the workbook open and active, or the later ones would fail for another reason.
TEST(ExcelAutomation, FailingCallsRaiseTheServersDescription) {
    const Variant app = newApplication();
    app.get("Workbooks").call("Add");
    const Variant book = app.get("ActiveWorkBook");
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* expected;  // a part of the description
    };
    const Case cases[] = {
        {"unknown member", [&] { app.call("Visible"); }, "нет члена \"Visible\""},
        {"unknown member of a workbook", [&] { book.call("Save"); }, "Workbook нет члена \"Save\""},
        {"put on a method", [&] { app.get("Workbooks").put("Add", {1}); },
         "не допускает присваивания"},
        {"get of a put-only property",
         [&] {
             // The arguments are a valid cell, so the refusal can only come from the kind of
             // access.
             app.get("Cells", {1, 1});
         },
         "не допускает: чтение свойства"},
        {"too few cell arguments",
         [&] {
             // The value of a put counts as its last argument. Cells wants row, column and value,
             // so {1, "x"} is reported as 2 parameters.
             app.put("Cells", {1, "x"});
         },
         "Неверное число параметров (2)"},
        {"too many arguments",
         [&] {
             book.call("SaveAs", {"a.xls", 1});
         },
         "Неверное число параметров (2)"},
        {"no file name", [&] { book.call("SaveAs"); }, "Неверное число параметров (0)"},
        {"row as text",
         [&] {
             // Text is not converted to a row number, even when it looks like one. Parameters are
             // numbered from 1 in the message.
             app.put("Cells", {"1", 1, "x"});
         },
         "параметр 1 члена \"Cells\""},
        {"column as object",
         [&] {
             app.put("Cells", {1, book, "x"});
         },
         "параметр 2 члена \"Cells\""},
        {"object as cell value",
         [&] {
             app.put("Cells", {1, 1, book});
         },
         "нельзя записать объект"},
        {"file name as number", [&] { book.call("SaveAs", {12}); }, "должен быть строкой"},
        {"author as Boolean", [&] { book.put("Author", {true}); }, "параметр 1 члена \"Author\""},
        {"row 0",
         [&] {
             // Rows and columns count from 1, so 0 is the nearest value outside at the low end.
             app.put("Cells", {0, 1, "x"});
         },
         "вне листа"},
        {"column past the sheet",
         [&] {
             // One past the last column, 16384; the row case below is likewise one past 1048576.
             // Each keeps the other index valid, so the message must name the right limit.
             app.put("Cells", {1, 16385, "x"});
         },
         "столбцы от 1 до 16384"},
        {"row past the sheet",
         [&] {
             app.put("Cells", {1048577, 1, "x"});
         },
         "строки от 1 до 1048576"},
        {"call on an empty variant", [&] { Variant().call("Quit"); }, "не ссылается на объект"},
        {"call on a string", [&] { Variant("Excel").get("Workbooks"); }, "(строка) не ссылается"},
    };
    // The trace names the case in a failure message, as all of them fail on the same line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString description = failure(c.call);
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.expected)))
            << description.toStdString();
    }
}

TEST(ExcelAutomation, CellsNeedAnActiveWorkbook) {
    const Variant app = newApplication();
    EXPECT_TRUE(failure([&] { app.put("Cells", {1, 1, "x"}); }).contains("Нет активной книги"));
    // Asking for the active workbook when there is none is not an error: it gives an empty
    // variant, while writing a cell raises.
    EXPECT_TRUE(app.get("ActiveWorkBook").isEmpty());
    // Closing the only workbook leaves none active again; the closed one answers nothing.
    app.get("Workbooks").call("Add");
    // This variant keeps hold of the workbook after Close, so the error below comes from the
    // workbook's closed state and not from an empty variant.
    const Variant book = app.get("ActiveWorkBook");
    book.call("Close", {false});
    EXPECT_TRUE(app.get("ActiveWorkBook").isEmpty());
    EXPECT_EQ(app.get("Workbooks").get("Count").toInt(), 0);
    EXPECT_TRUE(failure([&] { book.get("Author"); }).contains("Книга закрыта"));
    // Close(true) of a workbook never saved has no name to save under.
    app.get("Workbooks").call("Add");
    EXPECT_TRUE(
        failure([&] { app.get("ActiveWorkBook").call("Close", {true}); }).contains("SaveAs"));
}

TEST(ExcelAutomation, QuitEndsTheApplication) {
    const Variant app = newApplication();
    app.get("Workbooks").call("Add");
    // The workbook has to be fetched before Quit, because the application answers no member
    // afterwards.
    const Variant book = app.get("ActiveWorkBook");
    app.call("Quit");
    // The variant still refers to the object after Quit, so the members themselves have to refuse,
    // a second Quit included.
    for (const auto& call :
         std::initializer_list<std::function<void()>>{[&] { app.get("Workbooks"); },
                                                      [&] {
                                                          app.put("Cells", {1, 1, "x"});
                                                      },
                                                      [&] { app.call("Quit"); }})
        EXPECT_TRUE(failure(call).contains("завершил работу"));
    // Quit closes the open workbooks too: the error speaks of a closed workbook, not of the ended
    // application.
    EXPECT_TRUE(failure([&] { book.call("SaveAs", {"x.xls"}); }).contains("Книга закрыта"));
    // Each creation starts a fresh server.
    EXPECT_EQ(newApplication().get("Workbooks").get("Count").toInt(), 0);
}

TEST(ExcelAutomation, InvokeIsTheOneEntryOfEveryCall) {
    const Variant app = newApplication();
    // The reference is valid only while app holds the object.
    excel::AutomationObject& object = *app.toObject();
    const Variant workbooks = object.invoke("Workbooks", InvokeKind::PropertyGet, {});
    // The collection is fetched here as a method and above as a property. The workbook added
    // through this one is counted in the other, so both lead to the same collection.
    object.invoke("Workbooks", InvokeKind::Method, {}).call("Add");
    EXPECT_EQ(workbooks.get("Count").toInt(), 1);
    // Row 2, column 3, then the value, the same order that Variant::put passes on.
    object.invoke("cells", InvokeKind::PropertyPut, {2, 3, "x"});
    EXPECT_TRUE(failure([&] {
                    object.invoke("Cells", InvokeKind::Method, {2, 3, "x"});
                }).contains("вызов метода"));
}

TEST(ExcelAutomation, RegistryMakesTheServerUnavailableAndBack) {
    auto& registry = excel::ProgIdRegistry::instance();
    ASSERT_TRUE(registry.isRegistered("excel.application"));
    registry.unregister("Excel.Application");
    // The registry is shared by the whole process, so the server is registered again before the
    // result is checked. Other tests need it whatever the outcome here.
    const QString description = failure([] { newApplication(); });
    registry.registerServer("Excel.Application", &excel::createExcelApplication);
    EXPECT_TRUE(description.contains("\"Excel.Application\" не зарегистрирован"))
        << description.toStdString();
    EXPECT_TRUE(newApplication().isObject());

    // A server that fails to start: its description reaches the caller.
    registry.registerServer("Broken.Server", []() -> std::shared_ptr<excel::AutomationObject> {
        // This is not an AutomationError, and failure() catches nothing else. The check therefore
        // also shows that createOleObject turns a foreign exception into one and keeps its text.
        throw std::runtime_error("нет лицензии");
    });
    EXPECT_TRUE(failure([] { excel::createOleObject("broken.server"); }).contains("нет лицензии"));
    // A factory may also return a null pointer without throwing, which must be reported as an
    // error and not handed on as an object.
    registry.registerServer("Null.Server",
                            [] { return std::shared_ptr<excel::AutomationObject>(); });
    EXPECT_TRUE(
        failure([] { excel::createOleObject("Null.Server"); }).contains("не создал объект"));
    // Removes the test's own entries, since the shared registry outlives this test.
    registry.unregister("Broken.Server");
    registry.unregister("Null.Server");
    EXPECT_FALSE(registry.isRegistered("Broken.Server"));
}

TEST(ExcelAutomation, EmptyingTheVariantGivesUpTheObject) {
    Variant app = newApplication();
    // A weak pointer does not keep the application alive, so it can tell whether anyone else still
    // does.
    std::weak_ptr<excel::AutomationObject> watch = app.toObject();
    app.get("Workbooks").call("Add");
    app.call("Quit");
    app.clear();
    EXPECT_TRUE(app.isEmpty());
    // app was the last owner. If the collection or a workbook held the application by a strong
    // pointer in a cycle, it would outlive clear() and this check would fail.
    EXPECT_TRUE(watch.expired());
}
