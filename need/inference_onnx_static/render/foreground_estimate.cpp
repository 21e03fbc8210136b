/*
 * Estimates the foreground colours of a picture from its alpha, so that background colour mixed
 * into soft edges is reduced. Alpha-weighted box means of foreground and background are taken
 * around each pixel, and a correction step combines them with the original colours. This runs
 * twice, first with a wide box and then with a narrow one that starts from the first result.
 */
#include "render/foreground_estimate.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace inference_onnx_static {

namespace {

// Keeps the means' divisions finite where one side has no weight at all.
constexpr float kEps = 1e-5f;

struct Means {
    cv::Mat fore, back;  // blurF and blurB, CV_32FC3
};

// Divides the mean of colour times weight by the mean weight, so pixels count by how far they
// belong to a side. For two pixels of alpha 1 and 0 with colours 0.8 and 0.2, the foreground mean
// is 0.4 / 0.5, about 0.8: the second pixel adds nothing.
Means box_means(const cv::Mat& alpha, const cv::Mat& alpha3, const cv::Mat& fore,
                const cv::Mat& back, int box) {
    const cv::Size size(box, box);
    cv::Mat mean_a, mean_fa, mean_br;
    cv::blur(alpha, mean_a, size, cv::Point(-1, -1), cv::BORDER_REFLECT);
    cv::blur(fore.mul(alpha3), mean_fa, size, cv::Point(-1, -1), cv::BORDER_REFLECT);
    cv::blur(back.mul(cv::Scalar::all(1.0) - alpha3), mean_br, size, cv::Point(-1, -1),
             cv::BORDER_REFLECT);
    cv::Mat weight_f, weight_b;
    // The weights are repeated over three channels because the division works element by element
    // on three-channel means.
    cv::merge(std::vector<cv::Mat>(3, mean_a + kEps), weight_f);
    cv::merge(std::vector<cv::Mat>(3, (1.0f + kEps) - mean_a), weight_b);
    Means m;
    cv::divide(mean_fa, weight_f, m.fore);
    cv::divide(mean_br, weight_b, m.back);
    return m;
}

// F = I + (1 - a) ((blurF - I) + a (blurF - blurB)), clamped to 0..1; where a is 1 the step is
// exactly zero, so F is I.
cv::Mat split(const cv::Mat& image, const cv::Mat& alpha, const Means& m) {
    cv::Mat out(image.size(), CV_32FC3);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const float* i = image.ptr<float>(y);
            const float* a = alpha.ptr<float>(y);
            const float* f = m.fore.ptr<float>(y);
            const float* b = m.back.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x) {
                const float ax = a[x], rest = 1.0f - ax;
                for (int c = 0; c < 3; ++c) {
                    const int k = 3 * x + c;
                    // With i 0.5, alpha 0.5, f 0.8 and b 0.2 this is 0.5 + 0.5 * (0.3 + 0.5 * 0.6)
                    // = 0.8. The sum can leave 0..1, hence the clamp.
                    const float v = i[k] + rest * ((f[k] - i[k]) + ax * (f[k] - b[k]));
                    o[k] = std::clamp(v, 0.0f, 1.0f);
                }
            }
        }
    });
    return out;
}

}  // namespace

cv::Mat estimate_foreground(const cv::Mat& image, const cv::Mat& alpha, ForegroundBoxes boxes) {
    if (image.type() != CV_32FC3 || alpha.type() != CV_32FC1 || image.size() != alpha.size())
        throw std::invalid_argument(
            "estimate_foreground: the picture must be CV_32FC3 and the alpha CV_32FC1 of its "
            "size");
    if (boxes.wide < 1 || boxes.narrow < 1)
        throw std::invalid_argument("estimate_foreground: box sizes must be at least 1");
    // Returns before the filters, since OpenCV's blur rejects an empty picture.
    if (image.empty()) return cv::Mat(image.size(), CV_32FC3);
    cv::Mat alpha3;
    cv::merge(std::vector<cv::Mat>(3, alpha), alpha3);
    // Nothing is separated yet, so the picture itself stands in for both foreground and
    // background; only the weights tell them apart.
    const Means wide = box_means(alpha, alpha3, image, image, boxes.wide);
    const cv::Mat first = split(image, alpha, wide);
    // The narrow pass refines the first foreground estimate and the wide background means, not the
    // raw picture.
    const Means narrow = box_means(alpha, alpha3, first, wide.back, boxes.narrow);
    // The correction starts again from the original picture, so the first estimate acts only
    // through the means and opaque pixels keep their input colour.
    return split(image, alpha, narrow);
}

}  // namespace inference_onnx_static
