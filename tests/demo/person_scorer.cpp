/*
 * Turns person outlines or mask pictures into 8-bit masks, runs a matting model on the matching
 * frames and reduces each result to a few numbers. The scoring entry points share one path:
 * edge_bands() derives the pixel bands from the masks, contrasting_colour() picks a background
 * from the outside band, one model output is rendered both as a matte and as a composite over that
 * colour, and score_with_bands() collects the figures. Flicker is measured separately, on float
 * alphas taken straight from the model's steps. Malformed files throw std::runtime_error;
 * mismatched sizes or types passed in by a caller throw std::invalid_argument.
 */
#include "person_scorer.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "models/fused_input.h"
#include "models/model_one.h"
#include "models/preprocessing.h"
#include "render/result_picture.h"

namespace demo_quality {

using namespace inference_onnx_static;

namespace {

const cv::Size kFrameSize = RecurrentMattingModel::kFrameSize;

// A missing node yields an empty list instead of an error, so the caller decides whether the
// polygons are required: load_person_masks() insists on a person but accepts an entry without
// ignored areas.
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
        // Two points enclose no area, so a shorter list is treated as a mistake in the file.
        if (points.size() < 3) throw std::runtime_error(where + ": a polygon has under 3 vertices");
        polygons.push_back(std::move(points));
    }
    return polygons;
}

// All polygons go into one fillPoly call, which fills by the even-odd rule: an area covered by two
// of them becomes a hole, not a union. Vertices on the far edge (x equal to the width) are clipped
// to the picture.
cv::Mat fill(const std::vector<std::vector<cv::Point>>& polygons, const cv::Size& size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    if (!polygons.empty()) cv::fillPoly(mask, polygons, cv::Scalar(255));
    return mask;
}

// The matte as a one-channel foreground mask at the threshold 0.5.
cv::Mat foreground(const cv::Mat& matte) {
    // The comparisons below give an 8-bit mask of 0 or 255, which person_iou() can combine bit by
    // bit with the masks.
    cv::Mat first;
    cv::extractChannel(matte, first, 0);
    if (first.depth() == CV_8U) return first >= 128;  // 128 / 255 is the first level >= 0.5
    if (first.depth() == CV_32F) return first >= 0.5f;
    throw std::invalid_argument("person_iou: the matte must be 8-bit or float");
}

// Keeps channel 0 and drops the others, so it suits a matte picture whose channels are equal.
cv::Mat single_channel(const cv::Mat& picture) {
    cv::Mat first;
    cv::extractChannel(picture, first, 0);
    return first;
}

// pha of a step as a float matte at the model's output size.
cv::Mat alpha_of(const StepResult& out) {
    // The inner Mat is just a header over the tensor's memory; clone() gives the matte its own
    // pixels, so it stays valid after the step's result is gone.
    return cv::Mat(out.height, out.width, CV_32F, out.pha.data()).clone();
}

// The matte's first channel as float 0..1.
cv::Mat float_matte(const cv::Mat& matte) {
    // 8-bit levels are scaled, so 204 becomes 0.8; float input is taken to be 0..1 already and
    // passes through unscaled.
    cv::Mat first, out;
    cv::extractChannel(matte, first, 0);
    if (first.depth() == CV_8U) {
        first.convertTo(out, CV_32F, 1.0 / 255.0);
        return out;
    }
    if (first.depth() == CV_32F) return first;
    throw std::invalid_argument("the matte must be 8-bit or float");
}

// Distance of every pixel to the nearest non-zero pixel of mask (large where there is none).
cv::Mat distance_to(const cv::Mat& mask) {
    cv::Mat dist;
    // distanceTransform measures to the nearest zero pixel, so the mask is inverted first: its set
    // pixels become the zeros and get distance 0. The precise mask size gives exact Euclidean
    // distances, which the thresholds in edge_bands() compare with whole pixels.
    cv::distanceTransform(mask == 0, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    return dist;
}

// Takes the bands ready made because the callers need them earlier to choose the colour. The
// composite must be over this same colour, or the spill figure means nothing. The values are
// listed in the field order of MatteFigures.
MatteFigures score_with_bands(const cv::Mat& matte, const cv::Mat& composite,
                              const cv::Mat& picture, const BackgroundRgb& colour,
                              const cv::Mat& person, const cv::Mat& ignore,
                              const EdgeBands& bands) {
    return {person_iou(matte, person, ignore), ramp_width(matte, bands),
            mean_alpha_outside(matte, bands), colour_spill(composite, picture, colour, bands),
            core_colour_error(composite, picture, bands)};
}

}  // namespace

std::vector<PersonMask> load_person_masks(const std::string& json_path) {
    cv::FileStorage file(json_path, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
    if (!file.isOpened()) throw std::runtime_error(json_path + ": cannot be read");
    const cv::FileNode pictures = file["pictures"];
    if (!pictures.isMap()) throw std::runtime_error(json_path + ": no \"pictures\" map");
    std::vector<PersonMask> masks;
    // The map's keys are the picture names, so entry.name() serves both as the stored name and in
    // the error texts.
    for (const cv::FileNode& entry : pictures) {
        const std::string where = json_path + ": " + entry.name();
        const cv::Size size(static_cast<int>(entry["width"]), static_cast<int>(entry["height"]));
        if (size.width <= 0 || size.height <= 0)
            throw std::runtime_error(where + ": width and height must be positive");
        const auto person = read_polygons(entry["person"], size, where);
        if (person.empty()) throw std::runtime_error(where + ": no person polygon");
        // Without an "ignore" list the second mask is all zero at full size, not an empty Mat.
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
    // Ignored pixels are cleared from both sides, so they count neither as a hit nor as a miss.
    if (!ignore.empty()) {
        const cv::Mat counted = ignore == 0;
        fg &= counted;
        truth &= counted;
    }
    // With 80 pixels in both masks and 100 in either, the score is 0.8. When both are empty the
    // division would be 0 / 0, hence the fixed 1.
    const int both = cv::countNonZero(fg & truth);
    const int either = cv::countNonZero(fg | truth);
    return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

// Passing no colour asks the renderer for the matte itself; the picture's size is handed over
// because the model's output has a size of its own.
cv::Mat model_one_matte(const cv::Mat& picture, RecurrentMattingModel& m) {
    return single_channel(
        render_model_one(matte_with_model_one(picture, m), std::nullopt, picture.size()));
}

// The same route for model two, whose renderer takes the picture itself instead of a size.
cv::Mat model_two_matte(const cv::Mat& picture, SingleImageMattingModel& m) {
    return single_channel(
        render_model_two(picture, matte_with_model_two(picture, m), std::nullopt));
}

std::vector<cv::Mat> noisy_clip(const cv::Mat& picture, int frames, double sigma, uint64_t seed) {
    cv::Mat resized, still;
    cv::resize(picture, resized, kFrameSize);
    resized.convertTo(still, CV_32FC3);
    // One generator runs through the whole clip, so the frames get different noise while the same
    // seed repeats the same clip.
    cv::RNG rng(seed);
    std::vector<cv::Mat> clip;
    for (int i = 0; i < frames; ++i) {
        cv::Mat noise(still.size(), CV_32FC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, sigma);
        // Declared inside the loop so that each frame owns its pixels; copying a Mat into the
        // vector shares the buffer. The noise is added to the untouched still, so it does not
        // build up from frame to frame.
        cv::Mat frame;
        cv::Mat(still + noise).convertTo(frame, CV_8UC3);  // rounded and saturated
        clip.push_back(frame);
    }
    return clip;
}

// Absolute differences keep a rise and a fall from cancelling out. Three mattes whose two changes
// average 0.02 and 0.04 give 0.03.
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

// Each frame goes through the model twice, once with the running state and once from a fresh
// initial state. Both series see identical input, so the difference between the two figures comes
// from the carried memory. The fresh step's own next state is dropped and does not disturb the
// running one.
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

// Splits the pixels by their distance to the person, to the outline and to the ignored areas.
// Ignored pixels are not ground, so where the person meets a held object no outline arises.
EdgeBands edge_bands(const cv::Mat& person, const cv::Mat& ignore, int outside_px, int near_px) {
    if (!ignore.empty() && ignore.size() != person.size())
        throw std::invalid_argument("edge_bands: the masks differ in size");
    const cv::Mat in = person > 0;
    // Both branches are wrapped in cv::Mat because the conditional operator needs one common type.
    // A missing ignore mask becomes all zero, which puts every pixel far from anything ignored.
    const cv::Mat ignored =
        ignore.empty() ? cv::Mat(cv::Mat::zeros(person.size(), CV_8UC1)) : cv::Mat(ignore > 0);
    const cv::Mat ground = (in == 0) & (ignored == 0);
    cv::Mat touches_ground;
    // The 3 x 3 cross spreads the ground by one pixel up, down, left and right, not diagonally;
    // person pixels it reaches form the outline.
    cv::dilate(ground, touches_ground, cv::getStructuringElement(cv::MORPH_CROSS, {3, 3}));
    EdgeBands bands;
    bands.outline = in & touches_ground;
    // Outline pixels in the outermost rows and columns are dropped. The check keeps row(0) and
    // col(0) from throwing on an empty mask.
    if (person.rows > 0 && person.cols > 0) {
        bands.outline.row(0).setTo(0);
        bands.outline.row(person.rows - 1).setTo(0);
        bands.outline.col(0).setTo(0);
        bands.outline.col(person.cols - 1).setTo(0);
    }
    bands.outline_pixels = cv::countNonZero(bands.outline);
    const cv::Mat from_ignored = distance_to(ignored);
    const cv::Mat from_outline = distance_to(bands.outline);
    const cv::Mat from_person = distance_to(in);
    // Each band also keeps its own width away from ignored pixels, since the matte there may
    // belong to the held object. With the default of 6, a ground pixel 4 from the person but 5
    // from an ignored pixel is left out of the outside band.
    bands.near = (from_outline <= near_px) & (from_ignored > near_px) & (ignored == 0);
    bands.outside = ground & (from_person <= outside_px) & (from_ignored > outside_px);
    // Depth is measured to the nearest non-person pixel, not to the outline. The picture's border
    // is no such pixel, so the core of a person cut by the frame reaches right up to the edge.
    bands.core = in & (distance_to(in == 0) > near_px) & (from_ignored > near_px);
    return bands;
}

// Area over length gives a mean width: 600 partly transparent pixels along an outline of 200 make
// 3 pixels. Restricting the count to the near band keeps soft spots elsewhere out of it.
double ramp_width(const cv::Mat& matte, const EdgeBands& bands) {
    if (bands.outline_pixels == 0) return 0.0;
    const cv::Mat a = float_matte(matte);
    const cv::Mat partial = (a > 0.05f) & (a < 0.95f) & bands.near;
    return cv::countNonZero(partial) / static_cast<double>(bands.outline_pixels);
}

// The person does not cover this band, so any alpha found here is excess: 0.1 over half the band
// gives 0.05.
double mean_alpha_outside(const cv::Mat& matte, const EdgeBands& bands) {
    if (cv::countNonZero(bands.outside) == 0) return 0.0;
    return cv::mean(float_matte(matte), bands.outside)[0];
}

double colour_spill(const cv::Mat& composite, const cv::Mat& picture, const BackgroundRgb& colour,
                    const EdgeBands& bands) {
    if (composite.size() != picture.size() || composite.type() != CV_8UC3 ||
        picture.type() != CV_8UC3 || bands.outside.size() != picture.size())
        throw std::invalid_argument("colour_spill: 8-bit B, G, R pictures of the bands' size");
    // The colour's parts are reordered to match the B, G, R byte order of the pictures, and the
    // levels are divided by 255 below to share its 0..1 scale.
    const double fresh[3] = {colour.b, colour.g, colour.r};
    double carried = 0, contrast = 0;
    for (int y = 0; y < picture.rows; ++y) {
        const uint8_t* band = bands.outside.ptr<uint8_t>(y);
        const uint8_t* c = composite.ptr<uint8_t>(y);
        const uint8_t* b = picture.ptr<uint8_t>(y);
        for (int x = 0; x < picture.cols; ++x) {
            if (!band[x]) continue;
            // Projects the composite's offset from the new colour onto the old background's
            // offset. With new 0, old 0.8 and composite 0.2, the terms are 0.16 and 0.64, a share
            // of 0.25. Summing before dividing gives pixels with little contrast little weight.
            for (int k = 0; k < 3; ++k) {
                const size_t i = static_cast<size_t>(3 * x + k);
                const double old = b[i] / 255.0 - fresh[k];
                carried += (c[i] / 255.0 - fresh[k]) * old;
                contrast += old * old;
            }
        }
    }
    // The contrast is zero when the band is empty or the old background equals the new colour; no
    // share can be told then. The result is not clamped, so a composite that overshoots the new
    // colour can come out below 0.
    return contrast > 0 ? carried / contrast : 0.0;
}

double core_colour_error(const cv::Mat& composite, const cv::Mat& picture, const EdgeBands& bands) {
    if (composite.size() != picture.size() || composite.type() != picture.type() ||
        bands.core.size() != picture.size())
        throw std::invalid_argument("core_colour_error: pictures of one type and the bands' size");
    if (cv::countNonZero(bands.core) == 0) return 0.0;
    cv::Mat diff;
    cv::absdiff(composite, picture, diff);
    const cv::Scalar mean = cv::mean(diff, bands.core);
    // The divisor fits three 8-bit channels: mean differences of 51, 0 and 0 give 51 / 765, about
    // 0.067.
    return (mean[0] + mean[1] + mean[2]) / (3.0 * 255.0);
}

// Choosing the far end for each channel keeps the new colour at least half the range from the
// band's mean, which colour_spill() needs for a steady division. Mean levels B 200, G 90, R 30
// give r 1, g 1, b 0. An empty band has mean 0 and so gives white.
BackgroundRgb contrasting_colour(const cv::Mat& picture, const cv::Mat& band) {
    const cv::Scalar mean = cv::mean(picture, band);  // B, G, R levels
    auto away = [](double level) { return level < 127.5 ? 1.0 : 0.0; };
    return {away(mean[2]), away(mean[1]), away(mean[0])};
}

// For callers that already have a matte and its composite; the bands are made here at the default
// widths.
MatteFigures score_matte(const cv::Mat& matte, const cv::Mat& composite, const cv::Mat& picture,
                         const BackgroundRgb& colour, const cv::Mat& person,
                         const cv::Mat& ignore) {
    return score_with_bands(matte, composite, picture, colour, person, ignore,
                            edge_bands(person, ignore));
}

std::vector<Fixture> load_fixtures(const std::string& dir) {
    const std::string json = dir + "/fixtures.json";
    cv::FileStorage file(json, cv::FileStorage::READ | cv::FileStorage::FORMAT_JSON);
    if (!file.isOpened()) throw std::runtime_error(json + ": cannot be read");
    const cv::FileNode list = file["fixtures"];
    if (!list.isSeq()) throw std::runtime_error(json + ": no \"fixtures\" list");
    std::vector<Fixture> fixtures;
    for (const cv::FileNode& entry : list) {
        Fixture f;
        f.name = static_cast<std::string>(entry["name"]);
        const std::string kind = static_cast<std::string>(entry["kind"]);
        const std::string ext = static_cast<std::string>(entry["ext"]);
        const int frames = static_cast<int>(entry["frames"]);
        // Missing fields read as an empty string or 0, so this one test catches absent values as
        // well as wrong ones.
        if (f.name.empty() || (kind != "clip" && kind != "picture") || ext.empty() || frames <= 0)
            throw std::runtime_error(json + ": entry \"" + f.name +
                                     "\" needs a name, a kind (clip or picture), ext and frames");
        f.clip = kind == "clip";
        f.about = static_cast<std::string>(entry["about"]);
        for (int i = 0; i < frames; ++i) {
            char stem[16];
            // Numbers are padded to three digits from 000, so frame 7 with ext "jpg" is 007.jpg
            // with its mask in 007.mask.png. The paths are just composed here; a missing picture
            // shows up when it is read.
            std::snprintf(stem, sizeof stem, "%03d", i);
            const std::string base = dir + "/" + f.name + "/" + stem;
            f.frames.push_back(base + "." + ext);
            f.masks.push_back(base + ".mask.png");
        }
        fixtures.push_back(std::move(f));
    }
    return fixtures;
}

// The levels are matched exactly and any other value counts as ground, so the mask must be stored
// without loss. The picture field holds the full path here.
PersonMask read_mask_picture(const std::string& path) {
    const cv::Mat levels = cv::imread(path, cv::IMREAD_GRAYSCALE);
    if (levels.empty()) throw std::runtime_error(path + ": cannot be read");
    return {path, levels == 255, levels == 128};
}

// The model runs once and its output is rendered twice, so the matte and the composite describe
// the same result. The bands come first because the colour is chosen from the outside band, where
// the spill is later measured.
MatteFigures score_picture_model_one(const cv::Mat& picture, const cv::Mat& person,
                                     const cv::Mat& ignore, RecurrentMattingModel& model) {
    const EdgeBands bands = edge_bands(person, ignore);
    const BackgroundRgb colour = contrasting_colour(picture, bands.outside);
    const StepResult out = matte_with_model_one(picture, model);
    return score_with_bands(render_model_one(out, std::nullopt, picture.size()),
                            render_model_one(out, colour, picture.size()), picture, colour, person,
                            ignore, bands);
}

// Follows the same steps as the model one scorer, but renders from the picture and its matte.
MatteFigures score_picture_model_two(const cv::Mat& picture, const cv::Mat& person,
                                     const cv::Mat& ignore, SingleImageMattingModel& model) {
    const EdgeBands bands = edge_bands(person, ignore);
    const BackgroundRgb colour = contrasting_colour(picture, bands.outside);
    const cv::Mat matte = matte_with_model_two(picture, model);
    return score_with_bands(render_model_two(picture, matte, std::nullopt),
                            render_model_two(picture, matte, colour), picture, colour, person,
                            ignore, bands);
}

std::vector<MatteFigures> score_clip_model_one(const Fixture& clip, RecurrentMattingModel& model,
                                               int stride) {
    // A stride of 0 would score the first frame forever.
    if (stride < 1) throw std::invalid_argument("score_clip_model_one: stride below 1");
    std::vector<MatteFigures> figures;
    RecurrentState state = RecurrentState::initial();
    cv::Mat resized;
    Tensor src;
    // Skipped frames are not shown to the model either, so its memory spans the larger move:
    // stride 3 over 10 frames runs and scores 0, 3, 6 and 9.
    for (size_t i = 0; i < clip.frames.size(); i += static_cast<size_t>(stride)) {
        const cv::Mat frame = cv::imread(clip.frames[i]);
        if (frame.empty()) throw std::runtime_error(clip.frames[i] + ": cannot be read");
        const PersonMask mask = read_mask_picture(clip.masks[i]);
        // Checked before the bands are built, because they are used as pixel masks over the frame.
        if (mask.person.size() != frame.size())
            throw std::runtime_error(clip.masks[i] + ": not the size of its frame");
        const EdgeBands bands = edge_bands(mask.person, mask.ignore);
        const BackgroundRgb colour = contrasting_colour(frame, bands.outside);
        resize_normalize(frame, kFrameSize, src, resized);
        StepResult out = model.step(src, state);
        figures.push_back(score_with_bands(render_model_one(out, std::nullopt, frame.size()),
                                           render_model_one(out, colour, frame.size()), frame,
                                           colour, mask.person, mask.ignore, bands));
        state = std::move(out.next);  // the next frame sees this frame's memory
    }
    return figures;
}

// The member pointer selects which figure to summarise, and an empty list gives zeros. Values are
// sorted in a copy, leaving the frame order alone; the minimum is then the first one. An even
// count averages the middle two, so 1, 2, 4, 9 has the median 3.
Spread spread(const std::vector<MatteFigures>& figures, double MatteFigures::*figure) {
    if (figures.empty()) return {};
    std::vector<double> v;
    for (const MatteFigures& f : figures) v.push_back(f.*figure);
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    double total = 0;
    for (double x : v) total += x;
    return {v.front(), n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]),
            total / static_cast<double>(n)};
}

}  // namespace demo_quality
