// The preview window only displays: no toolbar, no status bar, no key shortcuts, and the picture
// fills the window at the size asked for. Inspected in-process under Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QWidget>
#include <opencv2/highgui.hpp>

#include "common/preview.h"

using namespace inference_onnx_static;

namespace {

QWidget* preview_window() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == QString(kPreviewWindow)) return widget;
    return nullptr;
}

}  // namespace

TEST(PreviewWindow, OnlyDisplaysThePictureAtTheAskedSize) {
    const cv::Mat picture(90, 160, CV_8UC3, cv::Scalar(153, 255, 119));
    show_preview(picture, 160, 90);
    show_preview(picture, 160, 90);  // the window exists now: it is reused and resized again
    ASSERT_NE(qApp, nullptr);
    QWidget* window = preview_window();
    ASSERT_NE(window, nullptr);

    EXPECT_TRUE(window->findChildren<QToolBar*>().isEmpty());
    EXPECT_TRUE(window->findChildren<QStatusBar*>().isEmpty());
    EXPECT_TRUE(window->findChildren<QShortcut*>().isEmpty());
    for (const QAction* action : window->findChildren<QAction*>())
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    EXPECT_EQ(window->size(), QSize(160, 90));
    // The widget that draws the picture covers the whole window.
    bool filled = false;
    for (const QWidget* child : window->findChildren<QWidget*>())
        filled = filled || (child->isVisible() && child->geometry() == window->rect());
    EXPECT_TRUE(filled);
    cv::destroyAllWindows();
}

struct SideCase {
    int source, quarter;
};
void PrintTo(const SideCase& c, std::ostream* os) {
    *os << "side " << c.source;
}

class PreviewSide : public ::testing::TestWithParam<SideCase> {};

TEST_P(PreviewSide, IsAQuarterRoundedHalfToEven) {
    EXPECT_EQ(preview_side(GetParam().source), GetParam().quarter);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewSide,
                         ::testing::Values(SideCase{640, 160}, SideCase{642, 160},
                                           SideCase{646, 162}, SideCase{644, 161},
                                           SideCase{360, 90}, SideCase{2, 0}, SideCase{6, 2},
                                           SideCase{7, 2}, SideCase{0, 0}));
