/*
 * Implements the workbook server as three automation objects around one shared ApplicationState. A
 * call reaches dispatch with a member id from that class's own table; Application passes cell
 * values on to the sheet of the active workbook, and Workbooks adds new workbooks to the shared
 * list. A workbook either keeps its sheet whole until SaveAs or, when an .xlsx name is expected,
 * hands rows to a stream writer as they are filled. Closing or quitting also marks a workbook
 * closed, because a client may still hold the object.
 */
#include "excel/ExcelApplication.h"

#include <QFileInfo>
#include <vector>

#include "excel/Sheet.h"
#include "excel/WorkbookFile.h"
#include "excel/xlsx/XlsxWriter.h"

namespace excel {

namespace {

const QString kSheetName = QStringLiteral("Лист1");

class Workbook;

// What the application and its workbooks share: the open workbooks, the last one active.
struct ApplicationState {
    // The order is that of Add, and the back is the active one: with A, B and C open, closing C
    // makes B active, while closing A leaves C active.
    std::vector<std::shared_ptr<Workbook>> workbooks;
    bool quit = false;

    Workbook* active() const { return workbooks.empty() ? nullptr : workbooks.back().get(); }
};

class Workbook final : public AutomationObject {
public:
    explicit Workbook(std::weak_ptr<ApplicationState> app) : m_app(std::move(app)) {
        startStream(expectedWorkbookName());
    }

    QString typeName() const override { return QStringLiteral("Workbook"); }
    Sheet& sheet() { return m_sheet; }
    void markClosed() { m_closed = true; }

protected:
    enum Id { kAuthor, kSaveAs, kClose };
    const MemberTable& members() const override {
        static const MemberTable table{
            {"Author", kAuthor, 0, 0, 1},
            {"SaveAs", kSaveAs, 1, 1, -1},
            {"Close", kClose, 0, 1, -1},
        };
        return table;
    }

    Variant dispatch(int id, InvokeKind kind, const VariantList& args) override {
        // Close and Quit set this flag while a client may still hold the object; from then on each
        // member is refused, reading Author included.
        if (m_closed)
            throw AutomationError(QStringLiteral("Книга закрыта: к ней нельзя обращаться"));
        switch (id) {
            case kAuthor:
                if (kind == InvokeKind::PropertyPut) {
                    m_author = stringArg(args, 0, "Author");
                    return {};
                }
                return m_author;
            case kSaveAs:
                save(stringArg(args, 0, "SaveAs"));
                return {};
            case kClose:
                // Without an argument, or with false, nothing is saved. With true the save comes
                // first: if it throws, the workbook stays open and in the list.
                if (!args.isEmpty() && boolArg(args, 0, "Close")) {
                    if (m_fileName.isEmpty())
                        throw AutomationError(QStringLiteral(
                            "Книга ещё не сохранялась: чтобы закрыть её с сохранением, сначала "
                            "вызовите SaveAs с именем файла"));
                    save(m_fileName);
                }
                close();
                return {};
        }
        return {};
    }

private:
    // A workbook announced for an .xlsx file streams its rows to the writer; when the writer
    // cannot start (say, the folder is missing), the workbook is held whole as any other and
    // SaveAs reports the problem.
    void startStream(const QString& expected) {
        if (expected.isEmpty() || workbookFormatFor(expected) != WorkbookFormat::Xlsx) return;
        try {
            m_stream = std::make_unique<XlsxSheetWriter>(QFileInfo(expected).absolutePath(),
                                                         expected, kSheetName);
        } catch (const AutomationError&) {
            return;
        }
        m_sheet.streamRowsTo(
            [this](const SheetRow& row, const Sheet& sheet) { m_stream->writeRow(row, sheet); });
    }

    void save(const QString& fileName) {
        // Close with true after a streamed SaveAs arrives here with the same name and returns
        // without writing again. An empty m_fileName means that the flag was set but the save did
        // not finish, hence the two messages.
        if (m_stream && m_streamSpent) {
            // Its rows have been written once: the file saved holds them, and nothing can
            // change them any more.
            if (!m_fileName.isEmpty() && fileName == m_fileName) return;
            throw AutomationError(saveFailure(
                fileName, m_fileName.isEmpty()
                              ? QStringLiteral("книга писалась по мере заполнения, и её запись "
                                               "не удалась; заполните книгу заново")
                              : QStringLiteral("книга уже сохранена как \"%1\" по мере "
                                               "заполнения; другой копии из неё не сделать")
                                    .arg(m_fileName)));
        }
        if (m_stream) {
            if (workbookFormatFor(fileName) == WorkbookFormat::Xlsx) {
                // Rows go to the writer only when a later row begins, so the last ones are still
                // in the sheet and must be handed over before the file is completed.
                m_sheet.flushRows();
                // Set before saveWorkbook, so that a second attempt after a failed save is
                // refused: the rows have left the sheet and cannot be written again.
                m_streamSpent = true;
            }
            saveWorkbook(fileName, WorkbookContent{m_sheet, m_author, kSheetName, m_stream.get()});
        } else {
            saveWorkbook(fileName, WorkbookContent{m_sheet, m_author, kSheetName});
        }
        // Reached only when the save did not throw, so a failed save leaves the earlier name in
        // place.
        m_fileName = fileName;
    }

    void close() {
        m_closed = true;
        if (auto app = m_app.lock()) {
            auto& list = app->workbooks;
            // The loop must end with the erase, which invalidates the iterator. If the application
            // state is already gone, setting the flag is all there is to do.
            for (auto it = list.begin(); it != list.end(); ++it)
                if (it->get() == this) {
                    list.erase(it);
                    break;
                }
        }
    }

    // Weak, because the state owns its workbooks: a strong pointer back would make a cycle that
    // keeps both alive.
    std::weak_ptr<ApplicationState> m_app;
    std::unique_ptr<XlsxSheetWriter> m_stream;
    // Declared after m_stream, so it is destroyed first and its sink never outlives the writer it
    // calls.
    Sheet m_sheet;  // hands its rows to m_stream
    QString m_author;
    QString m_fileName;
    bool m_closed = false;
    bool m_streamSpent = false;
};

void checkRunning(const ApplicationState& app) {
    if (app.quit)
        throw AutomationError(
            QStringLiteral("Сервер Excel.Application завершил работу: к нему нельзя обращаться"));
}

class Workbooks final : public AutomationObject {
public:
    explicit Workbooks(std::shared_ptr<ApplicationState> app) : m_app(std::move(app)) {}
    QString typeName() const override { return QStringLiteral("Workbooks"); }

protected:
    enum Id { kAdd, kCount };
    const MemberTable& members() const override {
        static const MemberTable table{
            {"Add", kAdd, 0, 0, -1},
            {"Count", kCount, 0, 0, -1},
        };
        return table;
    }

    Variant dispatch(int id, InvokeKind, const VariantList&) override {
        checkRunning(*m_app);
        if (id == kCount) return std::int32_t(m_app->workbooks.size());
        auto workbook = std::make_shared<Workbook>(m_app);
        m_app->workbooks.push_back(workbook);
        return workbook;
    }

private:
    std::shared_ptr<ApplicationState> m_app;
};

class Application final : public AutomationObject {
public:
    Application()
        : m_state(std::make_shared<ApplicationState>()),
          m_workbooks(std::make_shared<Workbooks>(m_state)) {}

    QString typeName() const override { return QStringLiteral("Application"); }

protected:
    enum Id { kWorkbooks, kCells, kActiveWorkBook, kQuit };
    const MemberTable& members() const override {
        static const MemberTable table{
            {"Workbooks", kWorkbooks, 0, 0, -1},
            {"Cells", kCells, -1, -1, 3},
            {"ActiveWorkBook", kActiveWorkBook, 0, 0, -1},
            {"Quit", kQuit, 0, 0, -1},
        };
        return table;
    }

    Variant dispatch(int id, InvokeKind, const VariantList& args) override {
        checkRunning(*m_state);
        switch (id) {
            case kCells: {
                Workbook* active = m_state->active();
                if (!active)
                    throw AutomationError(QStringLiteral(
                        "Нет активной книги: ячейки некуда записать (сначала Workbooks.Add)"));
                // The table admits a put with exactly three arguments, so args[2] exists and is
                // the new value.
                active->sheet().put(intArg(args, 0, "Cells"), intArg(args, 1, "Cells"), args[2]);
                return {};
            }
            case kWorkbooks:
                return m_workbooks;
            case kActiveWorkBook:
                if (m_state->workbooks.empty()) return {};
                return m_state->workbooks.back();
            case kQuit:
                // Clearing the list drops only the application's own references, so each workbook
                // is marked first; one still held by a client then refuses calls.
                for (auto& wb : m_state->workbooks) wb->markClosed();
                m_state->workbooks.clear();
                m_state->quit = true;
                return {};
        }
        return {};
    }

private:
    std::shared_ptr<ApplicationState> m_state;
    std::shared_ptr<Workbooks> m_workbooks;
};

}  // namespace

// Each call builds a state of its own, so the workbooks of one application object are not seen by
// another.
std::shared_ptr<AutomationObject> createExcelApplication() {
    return std::make_shared<Application>();
}

}  // namespace excel
