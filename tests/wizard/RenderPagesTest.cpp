// The tool that makes the README's screenshots walks the whole export and writes every picture:
// the six pages, the result viewer and the progress window, each at its window's size.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "common/Support.h"

namespace {

TEST(RenderPages, WritesEveryWindowAtItsSize) {
    QTemporaryDir out;
    const auto r =
        testing_support::run(testing_support::binaryPath("tools/render_pages"), {out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const struct {
        const char* file;
        QSize size;
    } pictures[] = {
        {"main_page1.png", {536, 379}}, {"main_page2.png", {536, 379}},
        {"main_page3.png", {536, 379}}, {"main_page4.png", {536, 379}},
        {"main_page5.png", {536, 379}}, {"main_page6.png", {536, 379}},
        {"result.png", {452, 377}},     {"progress.png", {280, 101}},
    };
    for (const auto& p : pictures) {
        const QImage image(out.filePath(p.file));
        EXPECT_EQ(image.size(), p.size) << p.file;
    }
    // Every page was reached: no message was shown on the way.
    EXPECT_FALSE(r.err.contains("refused")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Ошибка")) << r.err.toStdString();
}

}  // namespace
