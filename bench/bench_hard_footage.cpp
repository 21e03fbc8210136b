// Model one's candidates on the hard-footage fixtures (scripts/demo/make_hard_fixtures.py:
// occluders, dim and backlit scenes, small people, entries at the edge and in a fast pan, a
// cut, dark hair on a dark wall, held objects). Per fixture and model: IoU min and median over
// the frames with a person in view, recall while a person comes in, the alpha 12-24 px outside
// people, settling after motion, flicker when still (whole frame, and on the outline: its mean
// and worst spot), held objects kept, and the time a frame. Then one line per fixture side by
// side, and each model's worst frame. Clips run as the video job (states carried), pictures as
// the image job.
#include <opencv2/core/utility.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "clip_figures.h"
#include "common/available_cores.h"

using namespace demo_quality;
using namespace inference_onnx_static;

namespace {

// Printed on stdout with exit code 0 when help is asked for, and on stderr with exit code 2 when
// an option is unknown or lacks its value.
const char* kUsage =
    "usage: bench_hard_footage [--fixtures DIR] [--model0 FILE]... [--threads N] [--only NAME]\n"
    "  --fixtures  the hard fixtures (default: scripts/make-samples' third_party/samples/hard)\n"
    "  --model0    a file of model one's contract to score; repeat to compare (default: the\n"
    "              cache's model0-rvm-tuned.onnx, model0-selfie.onnx and model0.onnx)\n"
    "  --threads   model one's and OpenCV's threads (default: the cores available)\n"
    "  --only      score only the fixtures whose name contains NAME\n";

// What one model scored on one fixture; main keeps these by model, then by fixture.
struct Scored {
    ClipFigures figures;
    // Stays -1 when the fixture has no object mask or an empty one, which figure() prints as "-"
    // rather than as a recall of 0.
    double object_kept = -1;  // recall of the held object, pictures with one
    double ms = 0;
};

std::string figure(double v, const char* format = "%.3f") {
    if (v < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = std::string(DEMO_SAMPLES_DIR) + "/hard", only;
    std::vector<std::string> models;
    int threads = available_cores();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own ++i
        // then steps past the value. An option at the end of the line ends the program here.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n%s", arg.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--fixtures")
            dir = value();
        else if (arg == "--model0")
            models.push_back(value());
        else if (arg == "--threads")
            threads = std::stoi(value());
        else if (arg == "--only")
            only = value();
        else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // The defaults apply only when no --model0 was given; a single --model0 replaces all three.
    if (models.empty())
        for (const char* name : {"model0-rvm-tuned.onnx", "model0-selfie.onnx", "model0.onnx"})
            models.push_back(std::string(DEMO_WEIGHTS_DIR) + "/" + name);
    // Absent fixtures count as nothing to score, not as a failure, so the exit code is 0.
    if (!std::filesystem::exists(dir + "/fixtures.json")) {
        std::printf("no fixtures in %s: scripts/make-samples makes them\n", dir.c_str());
        return 0;
    }
    cv::setNumThreads(threads);
    std::vector<HardFixture> fixtures;
    // The name is tested before the fixture is moved from. Without --only every fixture is kept,
    // in load order, and that order becomes the index f below.
    for (HardFixture& h : load_hard_fixtures(dir))
        if (only.empty() || h.fixture.name.find(only) != std::string::npos)
            fixtures.push_back(std::move(h));
    std::printf("cores available: %d; model one and OpenCV: %d threads\n", available_cores(),
                threads);
    // The limits come from the constants, so the legend follows them; the 15x15 spot is typed in
    // here and does not.
    std::printf(
        "IoU: alpha > 0.5 against the person (and a held object), over the frames where people "
        "cover >= %.1f %% of the frame; entry: mean / least recall while a person comes in; "
        "far: median alpha %d-%d px outside people; settle: largest mean |change| a frame in "
        "the first %d frames after motion stops; still: mean |change| a frame after that; "
        "outline: its mean within %d px of the outline / worst %dx%d spot; object: share of a "
        "held object kept\n",
        100 * kInViewShare, kFarFromPx, kFarToPx, kSettleFrames, kNearPx, 15, 15);

    // all[m][f] is model m on fixture f. The tables at the end rely on each model adding exactly
    // one entry per fixture, in the same order.
    std::vector<std::vector<Scored>> all(models.size());
    for (size_t m = 0; m < models.size(); ++m) {
        RecurrentMattingModel model(models[m], threads);
        std::printf("\nmodel one: %s\n", models[m].c_str());
        std::printf("%-20s %-7s %4s %7s %7s %13s %6s %7s %7s %7s %7s %6s %8s\n", "fixture", "kind",
                    "view", "IoU min", "IoU med", "entry", "far", "settle", "still", "outline",
                    "spot", "object", "ms/frame");
        for (const HardFixture& h : fixtures) {
            Scored s;
            std::vector<ScoredFrame> frames;
            std::vector<cv::Mat> objects;
            // A picture's time would otherwise include the session's slow first run. Clips get no
            // such extra run, so theirs is averaged over their frames.
            if (!h.fixture.clip) run_model_one(h.fixture, model);  // warms the session up
            const double ms = time_ms([&] { frames = run_model_one(h.fixture, model, &objects); });
            // The mean over the whole call, not a median of single steps: 5000 ms for 100 frames
            // gives 50.0.
            s.ms = ms / static_cast<double>(frames.size());
            s.figures = clip_figures(frames, h.entry, h.stills);
            // Only the first frame's matte is compared with the first object mask.
            if (!objects.empty() && cv::countNonZero(objects[0]) > 0)
                s.object_kept = recall(frames[0].matte, objects[0]);
            const ClipFigures& c = s.figures;
            // Mean and least recall share one column, such as "0.950/0.900"; a fixture without an
            // entry shows a single "-".
            const std::string entry =
                c.entry_recall < 0 ? "-"
                                   : figure(c.entry_recall) + "/" + figure(c.entry_recall_min);
            std::printf("%-20s %-7s %4d %7.3f %7.3f %13s %6.3f %7s %7s %7s %7s %6s %8.1f\n",
                        h.fixture.name.c_str(), h.fixture.clip ? "clip" : "picture",
                        c.frames_in_view, c.iou_min, c.iou_median, entry.c_str(), c.far_outside,
                        figure(c.settle, "%.4f").c_str(), figure(c.still, "%.4f").c_str(),
                        figure(c.outline_flicker, "%.4f").c_str(),
                        figure(c.outline_hot_spot).c_str(), figure(s.object_kept).c_str(), s.ms);
            // Shows each row as soon as it is scored, even when stdout goes to a pipe or file and
            // would be held back.
            std::fflush(stdout);
            all[m].push_back(s);
        }
    }

    std::printf("\nIoU min / median side by side (models in the order given)\n");
    // Turns the results round: one row per fixture, one column pair per model.
    for (size_t f = 0; f < fixtures.size(); ++f) {
        std::printf("%-20s", fixtures[f].fixture.name.c_str());
        for (size_t m = 0; m < models.size(); ++m)
            std::printf("  %.3f / %.3f", all[m][f].figures.iou_min, all[m][f].figures.iou_median);
        std::printf("\n");
    }
    for (size_t m = 0; m < models.size(); ++m) {
        // IoU starts at its best value and the changes at their least, so any worse figure
        // replaces them. If no fixture in view falls below 1, the summary shows 1.000 and "-".
        double worst = 1, worst_settle = 0, worst_still = 0;
        std::string where = "-";
        for (size_t f = 0; f < fixtures.size(); ++f) {
            const ClipFigures& c = all[m][f].figures;
            // Fixtures with no frame in view have no IoU to judge and are passed over. The comma
            // keeps both assignments under the if. A tie keeps the earlier fixture: 0.62, 0.41,
            // 0.41 names the second.
            if (c.frames_in_view > 0 && c.iou_min < worst)
                worst = c.iou_min, where = fixtures[f].fixture.name;
            // Starting from 0, a negative "not measured" figure never becomes the worst.
            worst_settle = std::max(worst_settle, c.settle);
            worst_still = std::max(worst_still, c.still);
        }
        std::printf(
            "SUMMARY %s: least IoU of any frame in view %.3f (%s); worst settle %.4f, worst "
            "still %.4f\n",
            models[m].c_str(), worst, where.c_str(), worst_settle, worst_still);
    }
    return 0;
}
