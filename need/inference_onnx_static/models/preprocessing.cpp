/*
 * Prepares 8-bit pictures for the networks: brings them to a size, spreads their pixels into three
 * float planes, and works out scale factors for a reference size. normalize sizes the tensor once
 * and then fills it row by row in parallel, leaving the arithmetic to normalize_row.
 */
#include "models/preprocessing.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

namespace inference_onnx_static {

// The result refers to either picture or buffer, so both must outlive its use.
const cv::Mat& resized(const cv::Mat& picture, cv::Size size, cv::Mat& buffer) {
    if (picture.size() == size) return picture;
    cv::resize(picture, buffer, size);
    return buffer;
}

Tensor normalize(const cv::Mat& frame) {
    Tensor out;
    normalize(frame, out);
    return out;
}

void normalize(const cv::Mat& frame, Tensor& out, Instructions instructions) {
    if (frame.type() != CV_8UC3)
        throw std::invalid_argument("normalize: expected an 8-bit BGR picture");
    const int h = frame.rows;
    const size_t w = static_cast<size_t>(frame.cols);
    const size_t plane = static_cast<size_t>(h) * w;
    out.shape = {1, 3, h, frame.cols};
    // Sized before the plane pointers are taken, since growing the vector may move its memory.
    out.data.resize(3 * plane);
    float* r = out.data.data();
    float* g = r + plane;
    float* b = g + plane;
    const ProcessorFeatures features = usable_features(instructions);
    // Rows are independent; splitting them keeps this off the video loop's critical path.
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            // Each row has its own stretch in every plane, so threads never write to the same
            // place.
            const size_t row = static_cast<size_t>(y) * w;
            normalize_row(frame.ptr<uint8_t>(y), w, r + row, g + row, b + row, features);
        }
    });
}

// Takes the height first but returns the width's factor first. For 800 high and 600 wide at 512,
// the width becomes 512 and the height 682, cut to 672, giving 512/600 and 672/800.
std::pair<double, double> get_scale_factor(int im_h, int im_w, int ref_size) {
    int im_rh = im_h, im_rw = im_w;
    // Rescales only when both sides are below the reference or both above it. A 400x900 picture at
    // 512 skips this and is just cut to 384x896.
    if (std::max(im_h, im_w) < ref_size || std::min(im_h, im_w) > ref_size) {
        if (im_w >= im_h) {
            im_rh = ref_size;
            im_rw = static_cast<int>(static_cast<double>(im_w) / im_h * ref_size);
        } else {
            im_rw = ref_size;
            im_rh = static_cast<int>(static_cast<double>(im_h) / im_w * ref_size);
        }
    }
    im_rw = im_rw - im_rw % 32;
    im_rh = im_rh - im_rh % 32;
    return {static_cast<double>(im_rw) / im_w, static_cast<double>(im_rh) / im_h};
}

}  // namespace inference_onnx_static
