#include "common/preview.h"

#include <opencv2/highgui.hpp>

#include <cmath>

namespace inference_onnx_static {

int preview_side(int source_side) {
    // nearbyint follows the default rounding mode, round half to even.
    return static_cast<int>(std::nearbyint(source_side / 4.0));
}

namespace {

void open_window() {
    // GUI_NORMAL: no toolbar, status bar or key shortcuts; the picture is the whole window.
    cv::namedWindow(kPreviewWindow,
                    cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
}

void present(const cv::Mat& picture) {
    cv::imshow(kPreviewWindow, picture);
    (void)cv::waitKey(1);  // keys are ignored; this only lets the window draw
}

}  // namespace

void show_preview(const cv::Mat& picture) {
    open_window();
    present(picture);
}

void show_preview(const cv::Mat& picture, int show_width, int show_height) {
    open_window();
    cv::resizeWindow(kPreviewWindow, show_width, show_height);
    present(picture);
}

}  // namespace inference_onnx_static
