#pragma once
#include <opencv2/core.hpp>

namespace inference_onnx_static {

// Box sizes, in the picture's pixels, of blur fusion's two passes: the wide one gathers the
// colours on either side of the outline, the narrow one follows them along it.
struct ForegroundBoxes {
    int wide = 91;
    int narrow = 7;
};

// The foreground colour of a picture whose alpha is known, for mattes that come without one:
// blur fusion (Forte and Pitie 2021). Near each pixel, blurF and blurB are box means of the
// picture weighted by alpha and by 1 - alpha, and the pixel's colour I is split between them:
// F = I + (1 - a) ((blurF - I) + a (blurF - blurB)), run with the wide box and then with the
// narrow one on the first F and blurB. image is CV_32FC3 in 0..1 (each channel on its own, in
// any order), alpha CV_32FC1 in 0..1 of the same size; the result is CV_32FC3 in 0..1, exactly
// image where alpha is 1. OpenCV's threads are the caller's. Throws std::invalid_argument for
// other types, sizes or boxes.
cv::Mat estimate_foreground(const cv::Mat& image, const cv::Mat& alpha, ForegroundBoxes boxes = {});

}  // namespace inference_onnx_static
