// While SaveAs writes a big workbook, the save-progress hook keeps being called, so that the
// progress window of a caller holding the GUI thread keeps moving.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "excel/ProgIdRegistry.h"
#include "excel/SaveProgress.h"
#include "excel/Variant.h"

namespace {

int ticksWhileSaving(const QString& fileName, int rows) {
    excel::Variant app = excel::createOleObject("Excel.Application");
    app.get("Workbooks").call("Add");
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= 3; ++c) app.put("Cells", {r, c, QString::number(r * c)});
    int ticks = 0;
    {
        excel::SaveProgressHook hook([&ticks] { ++ticks; });
        app.get("ActiveWorkBook").call("SaveAs", {fileName});
    }
    app.get("ActiveWorkBook").call("Close", {false});
    app.call("Quit");
    return ticks;
}

TEST(ExcelSaveProgress, HookRunsDuringTheSaveAndIsRemovedAfterIt) {
    QTemporaryDir dir;
    for (const char* name : {"big.xls", "big.xlsx"}) {
        SCOPED_TRACE(name);
        const QString file = dir.filePath(name);
        // 5,000 rows: the hook runs every few hundred rows.
        EXPECT_GE(ticksWhileSaving(file, 5000), 5);
        EXPECT_TRUE(QFile::exists(file));
    }
    // Without a hook a save runs as before.
    int outside = 0;
    { excel::SaveProgressHook hook([&outside] { ++outside; }); }
    excel::saveProgressTick();
    for (int i = 0; i < 1000; ++i) excel::saveProgressTick();
    EXPECT_EQ(outside, 0);
}

}  // namespace
