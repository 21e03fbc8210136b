/*
 * Mattes single pictures with a network that keeps no state between them. A picture is mapped to
 * -1..1 and shrunk or enlarged in double precision, laid out as float planes, run through the
 * session, and the output is reduced to a height x width matrix. model_two_input_size works out
 * the fed size beforehand from the same scale factors. For a whole job, SingleImageModelFile holds
 * the model and opens it again when the file's stamp changes.
 */
#include "models/model_two.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <stdexcept>
#include <system_error>

#include "models/output_check.h"
#include "models/preprocessing.h"
#include "models/weights_check.h"

namespace inference_onnx_static {

namespace {

// Shared by the size calculation and the real resize, which must agree.
constexpr int kReferenceSide = 512;

}  // namespace

// A picture 1920 wide and 1080 high gives 896x512: the height becomes 512, the width 910, cut down
// to 896. One 20 wide and 600 high is not scaled first, and its width is cut down to 0.
cv::Size model_two_input_size(int im_h, int im_w) {
    const auto [x, y] = get_scale_factor(im_h, im_w, kReferenceSide);
    // The same rounding OpenCV's resize applies to a side times its factor.
    return {cv::saturate_cast<int>(im_w * x), cv::saturate_cast<int>(im_h * y)};
}

Tensor model_two_input(const cv::Mat& frame) {
    if (frame.type() != CV_8UC3)
        throw std::invalid_argument("model two: expected an 8-bit BGR picture");
    // One entry per byte value, worked out once: 0 gives -1 and 255 gives 1.
    static const std::array<double, 256> kSigned = [] {
        std::array<double, 256> t{};
        for (size_t v = 0; v < t.size(); ++v) t[v] = (static_cast<double>(v) - 127.5) / 127.5;
        return t;
    }();
    cv::Mat im(frame.size(), CV_64FC3);
    for (int y = 0; y < frame.rows; ++y) {
        const uint8_t* px = frame.ptr<uint8_t>(y);
        double* out = im.ptr<double>(y);
        for (int x = 0; x < frame.cols; ++x, px += 3, out += 3) {
            out[0] = kSigned[px[2]];
            out[1] = kSigned[px[1]];
            out[2] = kSigned[px[0]];
        }
    }
    const auto [fx, fy] = get_scale_factor(frame.rows, frame.cols, kReferenceSide);
    cv::Mat small;
    // With an empty size, cv::resize derives the sides from the factors. A factor of 0 makes it
    // throw, which is why the picture must be feedable.
    cv::resize(im, small, cv::Size(), fx, fy, cv::INTER_AREA);

    Tensor tensor;
    const size_t h = static_cast<size_t>(small.rows), w = static_cast<size_t>(small.cols);
    const size_t plane = h * w;
    tensor.shape = {1, 3, small.rows, small.cols};
    tensor.data.resize(3 * plane);
    for (size_t y = 0; y < h; ++y) {
        const double* px = small.ptr<double>(static_cast<int>(y));
        // Interleaved pixels become three planes. At 896x512 a plane has 458752 values, so R
        // starts at 0, G at 458752 and B at 917504.
        for (size_t x = 0; x < w; ++x, px += 3)
            for (size_t c = 0; c < 3; ++c)
                tensor.data[c * plane + y * w + x] = static_cast<float>(px[c]);
    }
    return tensor;
}

SingleImageMattingModel::SingleImageMattingModel(const std::string& model_path)
    : SingleImageMattingModel(model_path, ort::ThreadOptions{}) {}

SingleImageMattingModel::SingleImageMattingModel(const std::string& model_path,
                                                 const ort::ThreadOptions& threads)
    : path_(model_path), session_(open_checked_session(ModelRole::two, model_path, threads)) {
    input_name_ = session_.inputs().front().name;
    output_name_ = session_.outputs().front().name;
}

// The closing multiplication and division each round, so a value may differ from the network's in
// its last bit; leaving the pair out would change results.
cv::Mat SingleImageMattingModel::matte(Tensor& input) {
    ort::Value value = ort::Value::view(input.data.data(), input.data.size(), input.shape);
    std::vector<ort::Value> result;
    try {
        result = session_.run({input_name_}, {value.get()}, {output_name_});
    } catch (const ort::Error& e) {
        throw model_error(ModelRole::two, path_, one_line(e.what()));
    }
    const ort::Value& out = result.front();
    check_output_tensor(out, model_label(ModelRole::two, path_), output_name_);
    std::vector<int> sides;
    const std::vector<int64_t> shape = out.shape();
    // A shape of 1x1x512x896 leaves 512 and 896. With three channels three sides remain, and with
    // a height or width of 1 fewer than two; both are refused.
    for (int64_t d : shape)
        if (d != 1) sides.push_back(static_cast<int>(d));
    if (sides.size() != 2)
        throw model_error(ModelRole::two, path_,
                          "its output \"" + output_name_ + "\" has shape " + shape_text(shape) +
                              ", not a matte of height x width");
    // A newly allocated matrix has no gaps between rows, so it can be filled as one run. The
    // values are copied because result, which owns them, ends with this call.
    cv::Mat matte(sides[0], sides[1], CV_32F);
    const float* src = out.data();
    float* dst = matte.ptr<float>();
    // Scaled by 255 and back in single precision, as the matte is taken over.
    for (size_t i = 0; i < matte.total(); ++i) dst[i] = src[i] * 255.0f / 255.0f;
    return matte;
}

cv::Mat matte_with_model_two(const cv::Mat& frame, SingleImageMattingModel& model) {
    Tensor input = model_two_input(frame);
    return model.matte(input);
}

// The reference holds only until a later call opens the file again, since that destroys the model
// it refers to; ask for it anew for each picture.
SingleImageMattingModel& SingleImageModelFile::model() {
    // Stamped before opening: a file replaced while it loads is simply opened again next time.
    const FileStamp now = file_stamp(path_);
    // An unknown stamp cannot show that the file is unchanged, so the model is then opened on
    // every call.
    if (!model_ || !now.known() || now != stamp_) {
        // Dropping the old model first avoids holding two sessions in memory. If the opening
        // throws, model_ stays empty and the next call tries again.
        model_.reset();
        stamp_ = FileStamp{};
        model_.emplace(path_, threads_);
        stamp_ = now;
    }
    return *model_;
}

}  // namespace inference_onnx_static
