#include "person_scorer.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

#include "models/model_one.h"
#include "models/preprocessing.h"
#include "render/result_picture.h"

namespace demo_quality {

using namespace inference_onnx_static;

namespace {

const cv::Size kFrameSize = RecurrentMattingModel::kFrameSize;

std::vector<std::vector<cv::Point>> read_polygons(const cv::FileNode& node, const cv::Size& size,
                                                  const std::string& where) {
    std::vector<std::vector<cv::Point>> polygons;
    if (node.empty()) return polygons;
    if (!node.isSeq()) throw std::runtime_error(where + ": not a list of polygons");
    for (const cv::FileNode& poly : node) {
        std::vector<cv::Point> points;
        for (const cv::FileNode& vertex : poly) {
            if (!vertex.isSeq() || vertex.size() != 2)
                throw std::runtime_error(where + ": a vertex is not an [x, y] pair");
            const cv::Point p(static_cast<int>(vertex[0]), static_cast<int>(vertex[1]));
            // The far edge itself is allowed, so outlines can run along the border.
            if (p.x < 0 || p.y < 0 || p.x > size.width || p.y > size.height)
                throw std::runtime_error(where + ": vertex (" + std::to_string(p.x) + ", " +
                                         std::to_string(p.y) + ") lies outside the picture");
            points.push_back(p);
        }
        if (points.size() < 3) throw std::runtime_error(where + ": a polygon has under 3 vertices");
        polygons.push_back(std::move(points));
    }
    return polygons;
}

cv::Mat fill(const std::vector<std::vector<cv::Point>>& polygons, const cv::Size& size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    if (!polygons.empty()) cv::fillPoly(mask, polygons, cv::Scalar(255));
    return mask;
}

// The matte as a one-channel foreground mask at the threshold 0.5.
cv::Mat foreground(const cv::Mat& matte) {
    cv::Mat first;
    cv::extractChannel(matte, first, 0);
    if (first.depth() == CV_8U) return first >= 128;  // 128 / 255 is the first level >= 0.5
    if (first.depth() == CV_32F) return first >= 0.5f;
    throw std::invalid_argument("person_iou: the matte must be 8-bit or float");
}

cv::Mat single_channel(const cv::Mat& picture) {
    cv::Mat first;
    cv::extractChannel(picture, first, 0);
    return first;
}

// pha of a step as a float matte at the model's output size.
cv::Mat alpha_of(const StepResult& out) {
    return cv::Mat(out.height, out.width, CV_32F, out.pha.data()).clone();
}

}  // namespace

std::vector<PersonMask> load_person_masks(const std::string& json_path) {
    cv::FileStorage file(json_path, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
    if (!file.isOpened()) throw std::runtime_error(json_path + ": cannot be read");
    const cv::FileNode pictures = file["pictures"];
    if (!pictures.isMap()) throw std::runtime_error(json_path + ": no \"pictures\" map");
    std::vector<PersonMask> masks;
    for (const cv::FileNode& entry : pictures) {
        const std::string where = json_path + ": " + entry.name();
        const cv::Size size(static_cast<int>(entry["width"]), static_cast<int>(entry["height"]));
        if (size.width <= 0 || size.height <= 0)
            throw std::runtime_error(where + ": width and height must be positive");
        const auto person = read_polygons(entry["person"], size, where);
        if (person.empty()) throw std::runtime_error(where + ": no person polygon");
        masks.push_back({entry.name(), fill(person, size),
                         fill(read_polygons(entry["ignore"], size, where), size)});
    }
    return masks;
}

double person_iou(const cv::Mat& matte, const cv::Mat& person, const cv::Mat& ignore) {
    if (matte.size() != person.size() || (!ignore.empty() && ignore.size() != person.size()))
        throw std::invalid_argument("person_iou: the matte and the masks differ in size");
    cv::Mat fg = foreground(matte);
    cv::Mat truth = person > 0;
    if (!ignore.empty()) {
        const cv::Mat counted = ignore == 0;
        fg &= counted;
        truth &= counted;
    }
    const int both = cv::countNonZero(fg & truth);
    const int either = cv::countNonZero(fg | truth);
    return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

cv::Mat model_one_matte(const cv::Mat& picture, RecurrentMattingModel& m) {
    return single_channel(
        render_model_one(matte_with_model_one(picture, m), std::nullopt, picture.size()));
}

cv::Mat model_two_matte(const cv::Mat& picture, SingleImageMattingModel& m) {
    return single_channel(
        render_model_two(picture, matte_with_model_two(picture, m), std::nullopt));
}

std::vector<cv::Mat> noisy_clip(const cv::Mat& picture, int frames, double sigma, uint64_t seed) {
    cv::Mat resized, still;
    cv::resize(picture, resized, kFrameSize);
    resized.convertTo(still, CV_32FC3);
    cv::RNG rng(seed);
    std::vector<cv::Mat> clip;
    for (int i = 0; i < frames; ++i) {
        cv::Mat noise(still.size(), CV_32FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
        cv::Mat frame;
        cv::Mat(still + noise).convertTo(frame, CV_8UC3);  // rounded and saturated
        clip.push_back(frame);
    }
    return clip;
}

double mean_frame_change(const std::vector<cv::Mat>& mattes) {
    if (mattes.size() < 2) return 0.0;
    double total = 0;
    for (size_t i = 1; i < mattes.size(); ++i) {
        if (mattes[i].size() != mattes[0].size() || mattes[i].type() != CV_32FC1)
            throw std::invalid_argument("mean_frame_change: mattes of one size, float, expected");
        cv::Mat change;
        cv::absdiff(mattes[i], mattes[i - 1], change);
        total += cv::mean(change)[0];
    }
    return total / static_cast<double>(mattes.size() - 1);
}

Flicker measure_flicker(const std::vector<cv::Mat>& clip, RecurrentMattingModel& model) {
    std::vector<cv::Mat> carried, alone;
    RecurrentState state = RecurrentState::initial();
    for (const cv::Mat& frame : clip) {
        Tensor src = normalize(frame);
        StepResult out = model.step(src, state);
        carried.push_back(alpha_of(out));
        state = std::move(out.next);  // the next frame sees this frame's memory
        StepResult fresh = model.step(src, RecurrentState::initial());
        alone.push_back(alpha_of(fresh));
    }
    return {mean_frame_change(carried), mean_frame_change(alone)};
}

}  // namespace demo_quality
