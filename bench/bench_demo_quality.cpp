// Quality of matting weights on the sample pictures with hand-drawn person outlines and on the
// fixtures made from them (scripts/demo/make_fixtures.py): per fixture the person IoU
// (threshold 0.5; minimum and median over a clip's frames), the width of the partly transparent
// ramp across the outline, the mean alpha just outside it and the share of the old background's
// colour that a composite over a new flat colour carries there; then model one's flicker on a
// still picture with fresh noise, states carried against zero states per frame.
// Clips run through model one as the video job does (states carried); pictures as the image job.
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "common/available_cores.h"
#include "common/thread_plan.h"
#include "person_scorer.h"

using namespace demo_quality;
using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// Goes to stdout for --help and to stderr after a bad option. The defaults it quotes must be kept
// in step with the initial values in Options.
const char* kUsage =
    "usage: bench_demo_quality [WEIGHTS_DIR] [--model0 FILE] [--model1 FILE|none]\n"
    "                          [--samples DIR] [--stride N] [--frames N] [--threads N]\n"
    "                          [--per-frame]\n"
    "  WEIGHTS_DIR  model0.onnx and model1.onnx (default: set-up's demo weights)\n"
    "  --model0     model one's file to score, any candidate of its contract\n"
    "  --model1     model two's file, or none to score model one alone\n"
    "  --samples    the samples folder with fixtures/ made by scripts/make-samples\n"
    "  --stride     feed every N-th frame of the clips (a faster move; default 1)\n"
    "  --frames     frames of the still noisy clip for the flicker (default 30; 0 skips it)\n"
    "  --threads    model one's and OpenCV's threads (default: the cores available)\n"
    "  --per-frame  the clips' IoU frame by frame as well\n";

struct Options {
    // An empty model path means that none was given; parse fills it from the weights folder at its
    // end.
    std::string model0, model1, samples = DEMO_SAMPLES_DIR;
    int stride = 1, frames = 30, threads = available_cores();
    bool per_frame = false;
};

// Reads the options in one pass and settles the model paths afterwards, so the folder and --model0
// or --model1 can come in either order and the explicit file wins. Of several folders the last one
// counts. Help exits with 0, a bad option or a missing value with 2.
Options parse(int argc, char** argv) {
    Options o;
    std::string weights = DEMO_WEIGHTS_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the next argument and moves i onto it, so the loop doesn't take the value for an
        // option: with --stride at 1 it returns argument 2 and the loop goes on at 3. A value that
        // begins with a dash is accepted as it stands.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n%s", arg.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--model0")
            o.model0 = value();
        else if (arg == "--model1")
            o.model1 = value();
        else if (arg == "--samples")
            o.samples = value();
        else if (arg == "--stride")
            o.stride = std::stoi(value());
        else if (arg == "--frames")
            o.frames = std::stoi(value());
        else if (arg == "--threads")
            o.threads = std::stoi(value());
        else if (arg == "--per-frame")
            o.per_frame = true;
        else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] != '-')
            weights = arg;
        else {
            // Reached by an unknown argument that begins with a dash, and by an empty argument
            // too.
            std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
            std::exit(2);
        }
    }
    // The word none isn't empty, so it passes through unchanged and main can test for it.
    if (o.model0.empty()) o.model0 = weights + "/model0.onnx";
    if (o.model1.empty()) o.model1 = weights + "/model1.onnx";
    return o;
}

// One fixture's figures for one model: over the frames of a clip, or the one picture.
struct Row {
    std::string name;
    bool clip;
    std::vector<MatteFigures> figures;
    double ms_per_frame;
};

// The frames where the person is found (IoU at least 0.5): a matte without the person has no
// edge to measure, and would look clean.
std::vector<MatteFigures> found(const std::vector<MatteFigures>& figures) {
    // Frames with IoU 0.9, 0.4 and 0.5 give back the first and the last. The result is empty when
    // the person is found in no frame, so callers may have no edge figures to work with.
    std::vector<MatteFigures> out;
    for (const MatteFigures& f : figures)
        if (f.iou >= 0.5) out.push_back(f);
    return out;
}

// The column widths here must match those in print_row, or the headings drift away from their
// figures.
void print_header() {
    std::printf("%-20s %-7s %6s %8s %8s %8s %9s %8s %8s %10s\n", "fixture", "kind", "frames",
                "IoU min", "IoU med", "ramp px", "alpha out", "spill", "core err", "ms/frame");
}

// IoU and core error are taken over all frames, the three edge figures over the frames that
// found() keeps. A frame that loses the person therefore pulls the minimum IoU down but leaves
// ramp, alpha out and spill as they were.
void print_row(const Row& r) {
    const std::vector<MatteFigures> edge = found(r.figures);
    std::printf(
        "%-20s %-7s %6zu %8.3f %8.3f %8.2f %9.3f %8.3f %8.3f %10.1f\n", r.name.c_str(),
        r.clip ? "clip" : "picture", r.figures.size(), spread(r.figures, &MatteFigures::iou).min,
        spread(r.figures, &MatteFigures::iou).median, spread(edge, &MatteFigures::ramp_px).median,
        spread(edge, &MatteFigures::alpha_outside).median,
        spread(edge, &MatteFigures::spill).median,
        spread(r.figures, &MatteFigures::core_error).median, r.ms_per_frame);
}

// The figures over all fixtures: the worst clip frame, the median of the fixtures' medians,
// and the fixtures' edge figures averaged.
void print_summary(const char* model, const std::vector<Row>& rows) {
    std::vector<MatteFigures> per_fixture;  // each fixture's medians
    std::vector<MatteFigures> edges;        // each fixture's edge medians where it is found
    // Both start at the best possible IoU and change on a strictly smaller one, so a tie keeps the
    // earlier fixture. With no clip among the rows, as for model two, the clip figure prints as
    // 1.000 with a dash for its name.
    double worst_clip = 1.0, worst_any = 1.0;
    std::string worst_clip_name = "-", worst_any_name = "-";
    for (const Row& r : rows) {
        const Spread iou = spread(r.figures, &MatteFigures::iou);
        // The fields are filled by position: IoU, ramp, alpha outside, spill, core error. The
        // zeros here, and the one in edges below, stand in fields that the summary doesn't read
        // from that list.
        per_fixture.push_back(
            {iou.median, 0, 0, 0, spread(r.figures, &MatteFigures::core_error).median});
        const std::vector<MatteFigures> edge = found(r.figures);
        // A fixture whose person is found in no frame adds nothing here, so the edge means are
        // over the fixtures that have an edge, which can be fewer than the count printed.
        if (!edge.empty())
            edges.push_back({iou.median, spread(edge, &MatteFigures::ramp_px).median,
                             spread(edge, &MatteFigures::alpha_outside).median,
                             spread(edge, &MatteFigures::spill).median, 0});
        // The comma keeps the value and its name under the same condition; split into two
        // statements without braces, the name would be replaced for every row.
        if (r.clip && iou.min < worst_clip) worst_clip = iou.min, worst_clip_name = r.name;
        if (iou.min < worst_any) worst_any = iou.min, worst_any_name = r.name;
    }
    // The median IoU is a median of medians, so a clip of 100 frames weighs as much as a single
    // picture. The worst values, by contrast, come from single frames.
    std::printf(
        "SUMMARY %s: fixtures %zu; min IoU over clip frames %.3f (%s), over all %.3f (%s); "
        "median IoU over fixtures %.3f; mean over fixtures: ramp %.2f px, alpha outside %.3f, "
        "spill %.3f, core err %.3f\n",
        model, rows.size(), worst_clip, worst_clip_name.c_str(), worst_any, worst_any_name.c_str(),
        spread(per_fixture, &MatteFigures::iou).median, spread(edges, &MatteFigures::ramp_px).mean,
        spread(edges, &MatteFigures::alpha_outside).mean, spread(edges, &MatteFigures::spill).mean,
        spread(per_fixture, &MatteFigures::core_error).mean);
}

// The sample pictures with their committed outlines, then the generated fixtures' pictures.
struct Picture {
    std::string name;
    cv::Mat picture, person, ignore;
};

// Collects the stills that both models are scored on: each sample with its outline masks, then
// each fixture that isn't a clip. Clips are left to main, which passes them to the clip scorer as
// fixtures.
std::vector<Picture> pictures(const std::string& samples, const std::vector<Fixture>& fixtures) {
    std::vector<Picture> out;
    for (const PersonMask& m : load_person_masks(PERSON_MASKS_JSON)) {
        cv::Mat picture = cv::imread(samples + "/" + m.picture);
        // imread returns an empty matrix for a file it can't read. The sample is then named and
        // left out, so figures from two runs compare only if the same pictures were there.
        if (picture.empty()) {
            std::printf("%-20s missing in %s\n", m.picture.c_str(), samples.c_str());
            continue;
        }
        out.push_back({m.picture, picture, m.person, m.ignore});
    }
    for (const Fixture& f : fixtures) {
        if (f.clip) continue;
        // A picture fixture is read as a fixture of one frame, so its picture and its mask are
        // both at index 0.
        const PersonMask m = read_mask_picture(f.masks[0]);
        out.push_back({f.name, cv::imread(f.frames[0]), m.person, m.ignore});
    }
    return out;
}

}  // namespace

// Scores model one on the clips and then on the stills, model two on the stills alone, and ends
// with model one's flicker. One model one session serves all its parts, so its loading time is in
// none of the figures.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    cv::setNumThreads(o.threads);
    std::printf(
        "cores available: %d; model one and OpenCV: %d threads; model two: the image job's "
        "thread plan\n",
        available_cores(), o.threads);
    std::printf("model one: %s\n", o.model0.c_str());
    const bool with_two = o.model1 != "none";
    if (with_two) std::printf("model two: %s\n", o.model1.c_str());
    // The pixel distances are printed from the scorer's own constants, so this legend follows them
    // when they change. kNearPx appears twice: it bounds the ramp around the outline and marks
    // where the core of the person begins.
    std::printf(
        "IoU at alpha 0.5; ramp px: pixels within %d px of the outline with 0.05 < alpha < 0.95 "
        "over the outline's length; alpha out: mean alpha 1..%d px outside the person; spill: "
        "share of the old background's colour in a composite over a contrasting flat colour "
        "there (1: all of it, 0: none); core err: mean |composite - picture| over the person "
        "more than %d px inside its outline (0..1); clips: medians over frames, the edge "
        "figures over the frames where IoU >= 0.5; in each fixture's pixels\n",
        kNearPx, kOutsidePx, kNearPx);

    const std::string fixture_dir = o.samples + "/fixtures";
    std::vector<Fixture> fixtures;
    // Without the list of fixtures the vector stays empty and the run goes on with the sample
    // pictures alone.
    if (fs::exists(fixture_dir + "/fixtures.json"))
        fixtures = load_fixtures(fixture_dir);
    else
        std::printf("no fixtures in %s: scripts/make-samples makes them\n", fixture_dir.c_str());
    const std::vector<Picture> stills = pictures(o.samples, fixtures);

    RecurrentMattingModel one(o.model0, o.threads);
    std::vector<Row> rows_one;
    std::printf(
        "\nmodel one (clips as the video job, states carried; pictures as the image job)\n");
    print_header();
    for (const Fixture& f : fixtures) {
        if (!f.clip) continue;
        std::vector<MatteFigures> figures;
        // The whole scoring call is timed, so its work besides the model counts too. The time is
        // shared among the frames that gave figures: 1200 ms over 40 of them is 30 ms a frame.
        const double ms = time_ms([&] { figures = score_clip_model_one(f, one, o.stride); });
        rows_one.push_back({f.name, true, figures, ms / static_cast<double>(figures.size())});
        print_row(rows_one.back());
        if (o.per_frame) {
            std::printf("  IoU by frame:");
            for (const MatteFigures& m : figures) std::printf(" %.2f", m.iou);
            std::printf("\n");
        }
        // Shows each clip's row as soon as it is ready, even when the output goes to a file or a
        // pipe.
        std::fflush(stdout);
    }
    for (const Picture& p : stills) {
        MatteFigures figures;
        score_picture_model_one(p.picture, p.person, p.ignore, one);  // warms the session up
        // Scores the same picture again and keeps these figures, so the time and the figures in a
        // row come from the same call.
        const double ms =
            time_ms([&] { figures = score_picture_model_one(p.picture, p.person, p.ignore, one); });
        rows_one.push_back({p.name, false, {figures}, ms});
        print_row(rows_one.back());
    }
    print_summary("model one", rows_one);

    if (with_two) {
        // The session's threads come from the image job's plan and not from --threads, which here
        // still sets OpenCV's pool.
        SingleImageMattingModel two(o.model1,
                                    model_session_threads(thread_plan_here(JobKind::image)));
        std::vector<Row> rows_two;
        std::printf("\nmodel two (pictures as the image job)\n");
        print_header();
        for (const Picture& p : stills) {
            MatteFigures figures;
            // An untimed first call whose figures are dropped, as for model one, so the first
            // run's extra cost stays out of ms/frame.
            score_picture_model_two(p.picture, p.person, p.ignore, two);
            const double ms = time_ms(
                [&] { figures = score_picture_model_two(p.picture, p.person, p.ignore, two); });
            rows_two.push_back({p.name, false, {figures}, ms});
            print_row(rows_two.back());
        }
        print_summary("model two", rows_two);
    }

    const cv::Mat still = cv::imread(o.samples + "/grace_hopper.jpg");
    // With no sample picture or with --frames 0 the flicker part is skipped, and the run still
    // counts as a success, since the tables above are already printed.
    if (still.empty() || o.frames <= 0) return 0;
    const std::vector<cv::Mat> clip = noisy_clip(still, o.frames, 4.0, 20240611);
    Flicker f;
    const double ms = time_ms([&] { f = measure_flicker(clip, one); });
    std::printf("\nflicker, grace_hopper.jpg at 1280x720, %d frames, noise sigma 4 levels:\n",
                o.frames);
    // The matte runs from 0 to 1, so 255 turns a change into 8-bit levels: 0.002 is 0.51 of a
    // level. A ratio below 1 means that carried states flicker less. When the per-frame change is
    // 0 the ratio prints as 0 rather than dividing by it.
    std::printf(
        "  mean |change| of model one's matte per frame: carried states %.5f (%.2f levels), "
        "zero states per frame %.5f (%.2f levels), ratio %.2f\n",
        f.carried, 255 * f.carried, f.per_frame, 255 * f.per_frame,
        f.per_frame > 0 ? f.carried / f.per_frame : 0.0);
    // Each frame is stepped twice, once with carried and once with zero states, so 30 frames make
    // 60 steps and 6000 ms comes out as 100.0 ms per step.
    std::printf("  %.1f ms per step, normalising included (two steps a frame)\n",
                ms / (2.0 * o.frames));
    std::printf("SUMMARY flicker: carried %.5f, per frame %.5f\n", f.carried, f.per_frame);
    return 0;
}
