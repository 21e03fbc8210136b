/*
 * Turns model results into 8-bit B, G, R pictures, either blended over a plain background or,
 * without one, as a grey picture of the matte. For model one the float planes are first rendered
 * at the model's size into merge_frame and then scaled, while for model two the matte is scaled
 * first and blended with the full-size frame. Rows are shared among OpenCV's threads, and each row
 * is written by one thread, so the loops here need no lock.
 */
#include "render/result_picture.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "models/preprocessing.h"
#include "render/compositing.h"
#include "render/row_kernels.h"

namespace inference_onnx_static {

const cv::Mat& model_one_picture(const StepResult& out,
                                 const std::optional<BackgroundRgb>& background,
                                 RenderBuffers& buffers) {
    if (background) {
        composite_over_background(out.fgr.data(), out.pha.data(), out.height, out.width,
                                  *background, buffers.merge_frame);
    } else {
        // The three equal channels written in the one pass over the alpha.
        buffers.merge_frame.create(out.height, out.width, CV_8UC3);
        const float* pha = out.pha.data();
        const size_t w = static_cast<size_t>(out.width);
        cv::parallel_for_(cv::Range(0, out.height), [&](const cv::Range& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                matte_row(pha + static_cast<size_t>(y) * w, out.width,
                          buffers.merge_frame.ptr<uint8_t>(y));
        });
    }
    return buffers.merge_frame;
}

const cv::Mat& render_model_one(const StepResult& out,
                                const std::optional<BackgroundRgb>& background, cv::Size size,
                                RenderBuffers& buffers) {
    // The reference points into buffers, so the next call with the same buffers overwrites the
    // picture.
    return resized(model_one_picture(out, background, buffers), size, buffers.resized);
}

cv::Mat render_model_one(const StepResult& out, const std::optional<BackgroundRgb>& background,
                         cv::Size size) {
    RenderBuffers buffers;
    // Returning by value copies the cv::Mat header, whose reference count keeps the pixels alive
    // after the local buffers are gone.
    return render_model_one(out, background, size, buffers);
}

cv::Mat render_model_two(const cv::Mat& frame, const cv::Mat& model_matte,
                         const std::optional<BackgroundRgb>& background) {
    cv::Mat matte;
    cv::resize(model_matte, matte, frame.size());
    cv::Mat out(frame.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, frame.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uint8_t* px = frame.ptr<uint8_t>(y);
            const float* m = matte.ptr<float>(y);
            uint8_t* o = out.ptr<uint8_t>(y);
            for (int x = 0; x < frame.cols; ++x, px += 3, o += 3) {
                const float a = m[x];
                if (!background) {
                    o[0] = o[1] = o[2] = truncate_to_u8(a * 255.0f);
                    continue;
                }
                // a x colour in single precision; the background term and the sum in double.
                const double rest = static_cast<double>(1.0f - a);
                // Reordered to match px, so c picks the same channel in both.
                const double bgr[3] = {background->b, background->g, background->r};
                for (int c = 0; c < 3; ++c) {
                    const float own = static_cast<float>(px[c]) / 255.0f;
                    // With a = 0.25, a channel of 200 and a background of 1.0, this is (0.196 +
                    // 0.75) x 255 = 241.25, stored as 241.
                    o[c] = truncate_to_u8((static_cast<double>(a * own) + rest * bgr[c]) * 255.0);
                }
            }
        }
    });
    return out;
}

}  // namespace inference_onnx_static
