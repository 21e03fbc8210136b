/*
 * Turns a sequence of mattes and true masks into a few figures, and produces that input from
 * fixtures on disk. Fixtures are loaded with their frame ranges, run_model_one mattes their frames
 * and pairs each with its truth, and clip_figures reduces the pairs using the per-frame measures.
 * The measures pass mattes through as_float, so 8-bit and float mattes mix freely. Ranges are
 * frame indices with both ends included, and clip_figures checks them against the number of frames
 * before indexing.
 */
#include "clip_figures.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/fused_input.h"
#include "models/model_one.h"
#include "render/result_picture.h"

namespace demo_quality {

using namespace inference_onnx_static;

namespace {

// Only 8-bit input is scaled, so 255 becomes 1; other depths must already hold 0..1. The result
// has its own pixels, so callers may keep it.
cv::Mat as_float(const cv::Mat& m) {
    cv::Mat first, out;
    cv::extractChannel(m, first, 0);
    first.convertTo(out, CV_32F, first.depth() == CV_8U ? 1.0 / 255.0 : 1.0);
    return out;
}

// Sorts its own copy, leaving the caller's order alone. An even count averages the middle two: 1,
// 2, 3, 10 gives 2.5.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Negative ends are ruled out before the cast to size_t, which would turn them into huge indices.
void check_range(std::pair<int, int> r, size_t frames, const char* what) {
    if (r.first < 0 || r.second < r.first || static_cast<size_t>(r.second) >= frames)
        throw std::invalid_argument(std::string("clip_figures: ") + what + " [" +
                                    std::to_string(r.first) + ", " + std::to_string(r.second) +
                                    "] outside the " + std::to_string(frames) + " frames");
}

}  // namespace

double recall(const cv::Mat& matte, const cv::Mat& truth) {
    const int total = cv::countNonZero(truth);
    if (total == 0) return 1.0;
    // The comparison is strict: an 8-bit alpha of 128 (0.502) counts as kept, 127 (0.498) does
    // not.
    const cv::Mat kept = (as_float(matte) > 0.5f) & (truth > 0);
    return cv::countNonZero(kept) / static_cast<double>(total);
}

double alpha_far_outside(const cv::Mat& matte, const cv::Mat& truth, int from_px, int to_px) {
    if (cv::countNonZero(truth) == 0) return 0;
    cv::Mat distance;
    // distanceTransform measures from nonzero pixels to the nearest zero, so the truth is inverted
    // to make people the zeros. The early return above ensures there is at least one.
    cv::distanceTransform(truth == 0, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    const cv::Mat band =
        (distance >= static_cast<float>(from_px)) & (distance <= static_cast<float>(to_px));
    if (cv::countNonZero(band) == 0) return 0;
    return cv::mean(as_float(matte), band)[0];
}

double mean_change(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat diff;
    cv::absdiff(as_float(a), as_float(b), diff);
    // A Mat without data means no mask, whereas a mask with no pixel set gives 0.
    if (mask.empty()) return cv::mean(diff)[0];
    if (cv::countNonZero(mask) == 0) return 0;
    return cv::mean(diff, mask)[0];
}

double hot_spot(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask, int box) {
    if (cv::countNonZero(mask) == 0) return 0;
    cv::Mat diff, local;
    cv::absdiff(as_float(a), as_float(b), diff);
    // The mask limits only the window centres, so changes just off the mask count too. One pixel
    // changing by 1 gives 1/225 in a 15 x 15 box.
    cv::boxFilter(diff, local, CV_32F, cv::Size(box, box), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE);
    double worst = 0;
    cv::minMaxLoc(local, nullptr, &worst, nullptr, nullptr, mask);
    return worst;
}

cv::Mat outline_band(const cv::Mat& truth, int near_px) {
    // The odd side gives the kernel a centre pixel, so it reaches near_px each way: 16 makes it 33
    // x 33.
    const cv::Mat kernel =
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * near_px + 1, 2 * near_px + 1));
    const cv::Mat inside = truth > 0;
    cv::Mat grown, shrunk;
    // The default borders neither grow nor shrink the mask: the frame's edge is no outline.
    cv::dilate(inside, grown, kernel);
    cv::erode(inside, shrunk, kernel);
    return grown & ~shrunk;
}

ClipFigures clip_figures(const std::vector<ScoredFrame>& frames, std::pair<int, int> entry,
                         const std::vector<std::pair<int, int>>& stills) {
    ClipFigures out;
    std::vector<double> ious, far;
    for (const ScoredFrame& f : frames) {
        const double share = cv::countNonZero(f.truth) / static_cast<double>(f.truth.total());
        // At 1280 x 720 a truth of 4607 pixels is skipped and one of 4700 is scored.
        if (share < kInViewShare) continue;
        ious.push_back(person_iou(f.matte, f.truth));
        far.push_back(alpha_far_outside(f.matte, f.truth));
    }
    out.frames_in_view = static_cast<int>(ious.size());
    // With no frame in view the defaults stay, a perfect IoU of 1 among them, so read these
    // figures together with frames_in_view.
    if (!ious.empty()) {
        out.iou_min = *std::min_element(ious.begin(), ious.end());
        out.iou_median = median(ious);
        out.far_outside = median(far);
    }
    if (entry.first >= 0) {
        check_range(entry, frames.size(), "entry");
        std::vector<double> r;
        for (size_t i = static_cast<size_t>(entry.first); i <= static_cast<size_t>(entry.second);
             ++i)
            if (cv::countNonZero(frames[i].truth) > 0)
                r.push_back(recall(frames[i].matte, frames[i].truth));
        if (!r.empty()) {
            double total = 0;
            for (double x : r) total += x;
            out.entry_recall = total / static_cast<double>(r.size());
            out.entry_recall_min = *std::min_element(r.begin(), r.end());
        }
    }
    std::vector<double> settle, still, outline, hot;
    for (const std::pair<int, int>& s : stills) {
        check_range(s, frames.size(), "still stretch");
        // Each change compares a frame with the one before, so a stretch starting at frame 0
        // begins at 1.
        for (size_t i = static_cast<size_t>(std::max(s.first, 1));
             i <= static_cast<size_t>(s.second); ++i) {
            const cv::Mat& a = frames[i].matte;
            const cv::Mat& b = frames[i - 1].matte;
            // A stretch from 10 to 30 settles over frames 10 to 14, the first compared with frame
            // 9, and is still from 15. A stretch of five frames or fewer adds nothing to the still
            // figures.
            if (i < static_cast<size_t>(s.first + kSettleFrames)) {
                settle.push_back(mean_change(a, b));
                continue;
            }
            still.push_back(mean_change(a, b));
            const cv::Mat band = outline_band(frames[i].truth);
            outline.push_back(mean_change(a, b, band));
            hot.push_back(hot_spot(a, b, band));
        }
    }
    // Frames of all stretches are pooled, so longer stretches weigh more; -1 marks no data, as in
    // the defaults.
    auto mean_of = [](const std::vector<double>& v) {
        double total = 0;
        for (double x : v) total += x;
        return v.empty() ? -1.0 : total / static_cast<double>(v.size());
    };
    if (!settle.empty()) out.settle = *std::max_element(settle.begin(), settle.end());
    out.still = mean_of(still);
    out.outline_flicker = mean_of(outline);
    if (!hot.empty()) out.outline_hot_spot = *std::max_element(hot.begin(), hot.end());
    return out;
}

std::vector<HardFixture> load_hard_fixtures(const std::string& dir) {
    std::vector<HardFixture> out;
    const std::string json = dir + "/fixtures.json";
    const std::vector<Fixture> plain = load_fixtures(dir);
    cv::FileStorage file(json, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
    const cv::FileNode list = file["fixtures"];
    size_t k = 0;
    for (const cv::FileNode& entry : list) {
        // The file is read twice, by load_fixtures for the common fields and here for the ranges.
        // Entries are matched by position, so load_fixtures must keep the list's order; at()
        // throws if its list is shorter.
        HardFixture h{plain.at(k++), {-1, -1}, {}};
        // Checks only the shape of a range; order and bounds are left to clip_figures, which knows
        // the frame count.
        auto pair_of = [&](const cv::FileNode& n) {
            if (!n.isSeq() || n.size() != 2)
                throw std::runtime_error(json + ": \"" + h.fixture.name +
                                         "\": a range is not [first, last]");
            return std::make_pair(static_cast<int>(n[0]), static_cast<int>(n[1]));
        };
        // Without an entry range the {-1, -1} stays, which clip_figures takes as no entry.
        if (!entry["entry"].empty()) h.entry = pair_of(entry["entry"]);
        for (const cv::FileNode& s : entry["still"]) h.stills.push_back(pair_of(s));
        out.push_back(std::move(h));
    }
    return out;
}

HardMask read_hard_mask(const std::string& path) {
    const cv::Mat levels = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (levels.empty()) throw std::runtime_error(path + ": cannot be read");
    // Held objects belong to the truth as well as to their own mask. The object test is exact, so
    // the mask files must keep their levels unchanged.
    return {levels >= 192, levels == 192};
}

std::vector<ScoredFrame> run_model_one(const Fixture& f, RecurrentMattingModel& model,
                                       std::vector<cv::Mat>* objects) {
    std::vector<ScoredFrame> out;
    RecurrentState state = RecurrentState::initial();
    cv::Mat resized;
    Tensor src;
    for (size_t i = 0; i < f.frames.size(); ++i) {
        const cv::Mat frame = cv::imread(f.frames[i]);
        if (frame.empty()) throw std::runtime_error(f.frames[i] + ": cannot be read");
        HardMask mask = read_hard_mask(f.masks[i]);
        // The measures combine matte and truth pixel by pixel, and the matte is rendered at the
        // frame's size.
        if (mask.truth.size() != frame.size())
            throw std::runtime_error(f.masks[i] + ": not the size of its frame");
        cv::Mat matte;
        if (f.clip) {
            resize_normalize(frame, RecurrentMattingModel::kFrameSize, src, resized);
            StepResult step = model.step(src, state);
            matte = as_float(render_model_one(step, std::nullopt, frame.size()));
            // The state is moved out only after rendering, which still takes the whole step.
            // Frames must run in order, as each step starts from the state the last one left.
            state = std::move(step.next);
        } else {
            matte = as_float(
                render_model_one(matte_with_model_one(frame, model), std::nullopt, frame.size()));
        }
        out.push_back({matte, mask.truth});
        // Masks are appended without clearing, so pass an empty vector to have them line up with
        // the returned frames.
        if (objects) objects->push_back(mask.object);
    }
    return out;
}

}  // namespace demo_quality
