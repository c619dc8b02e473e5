// While a big workbook is written, the save-progress hook keeps being called, so that the
// progress window of a caller holding the GUI thread keeps moving: every few hundred rows, and
// while the .xlsx package is compressed after the last row.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "excel/SaveProgress.h"
#include "excel/WorkbookFile.h"
#include "excel/xlsx/XlsxWriter.h"

namespace {

// An .xlsx workbook writes its rows while they are filled, an .xls one when it is saved: the
// hook is there for both.
int ticksWhileWriting(const QString& fileName, int rows) {
    int ticks = 0;
    excel::SaveProgressHook hook([&ticks] { ++ticks; });
    excel::WorkbookFile book(fileName);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 3; ++c) book.sheet().put(r, c, QString::number(r * c));
    book.save();
    return ticks;
}

TEST(ExcelSaveProgress, HookRunsDuringTheSaveAndIsRemovedAfterIt) {
    QTemporaryDir dir;
    for (const char* name : {"big.xls", "big.xlsx"}) {
        SCOPED_TRACE(name);
        const QString file = dir.filePath(name);
        // 5,000 rows: the hook runs every few hundred rows.
        EXPECT_GE(ticksWhileWriting(file, 5000), 5);
        EXPECT_TRUE(QFile::exists(file));
    }
    // Without a hook a save runs as before.
    int outside = 0;
    {
        excel::SaveProgressHook hook([&outside] { ++outside; });
    }
    excel::saveProgressTick();
    for (int i = 0; i < 1000; ++i) excel::saveProgressTick();
    EXPECT_EQ(outside, 0);
}

// The long step runs beside the hook: here it cannot end before the hook has run three times.
TEST(ExcelSaveProgress, LongStepRunsWhileTheHookKeepsBeingCalled) {
    std::atomic<int> calls{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id hookThread, workThread;
    {
        excel::SaveProgressHook hook([&] {
            hookThread = std::this_thread::get_id();
            ++calls;
        });
        excel::runKeepingProgress([&] {
            workThread = std::this_thread::get_id();
            while (calls < 3) std::this_thread::yield();
        });
        EXPECT_GE(calls, 3);
        EXPECT_EQ(hookThread, caller);
        EXPECT_NE(workThread, caller);

        // What the step throws reaches the caller, after the step has ended.
        EXPECT_THROW(excel::runKeepingProgress([] { throw std::runtime_error("сбой"); }),
                     std::runtime_error);
    }
    // A step that ends at once is still heard of as it starts.
    {
        int quick = 0;
        excel::SaveProgressHook hook([&quick] { ++quick; });
        excel::runKeepingProgress([] {});
        EXPECT_GE(quick, 1);
    }
    // Without a hook the step runs on the calling thread.
    excel::runKeepingProgress([&] { workThread = std::this_thread::get_id(); });
    EXPECT_EQ(workThread, caller);
}

// Every row already written, the hook installed only for finish: the calls it gets come from
// the assembly and compression of the package, at least the one as that step starts, however
// fast the machine compresses.
TEST(ExcelSaveProgress, HookRunsWhileTheXlsxPackageIsCompressed) {
    QTemporaryDir dir;
    excel::Sheet sheet;
    excel::XlsxSheetWriter writer(dir.path(), "big.xlsx", "Лист1");
    sheet.streamRowsTo([&writer](const excel::SheetRow& row, const excel::Sheet& s) {
        writer.writeRow(row, s.texts());
    });
    for (int r = 1; r <= 200000; ++r)
        for (int c = 1; c <= 4; ++c)
            sheet.put(r, c, QStringLiteral("Строка %1, столбец %2").arg(r).arg(c));
    sheet.flushRows();
    int calls = 0;
    {
        excel::SaveProgressHook hook([&calls] { ++calls; });
        writer.finish(dir.filePath("big.xlsx"), "big.xlsx", "автор");
    }
    EXPECT_GT(calls, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("big.xlsx")));
}

}  // namespace
