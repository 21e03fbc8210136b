// How the segments' seams compare with one pipeline over the whole video: for each warm-up
// length, at the first frames of every seam, the mean absolute difference of the alpha matte
// against the single run and the IoU of the two mattes thresholded at one half, and the flicker
// across each seam (mean change from the frame before) against that inside the segments.
//   bench_segment_seams MODEL.onnx CLIP.mp4 [SEGMENTS] [WARM_UPS comma-separated]
// Bars: mean absolute difference <= 0.01 and IoU >= 0.99 at every seam frame; seam flicker no
// worse than elsewhere. Sessions: the cores this process may use.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/available_cores.h"
#include "video/frame_sequence.h"
#include "video/segment_plan.h"
#include "video/segment_run.h"
#include "video/source_video.h"

using namespace inference_onnx_static;

namespace {

constexpr int kSeamFrames = 3;  // frames looked at from each seam on

// Records the matte of the frames asked for, by frame of the written video.
class MatteRecorder {
  public:
    explicit MatteRecorder(std::vector<int64_t> wanted) : wanted_(wanted.begin(), wanted.end()) {}
    void put(int64_t frame, const StepResult& result) {
        if (!wanted_.count(frame)) return;
        // At half the model's size: the differences measured are far above what that loses.
        const cv::Mat pha(result.height, result.width, CV_32FC1, result.pha.data());
        const std::lock_guard<std::mutex> lock(mutex_);
        cv::resize(pha, mattes_[frame], cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    }
    const cv::Mat& at(int64_t frame) const { return mattes_.at(frame); }
    bool has(int64_t frame) const { return mattes_.count(frame) > 0; }

  private:
    std::set<int64_t> wanted_;
    std::mutex mutex_;
    std::map<int64_t, cv::Mat> mattes_;
};

class RecordingSink : public SegmentSink {
  public:
    RecordingSink(MatteRecorder& recorder, int64_t first) : recorder_(recorder), next_(first) {}
    void put(const StepResult& result) override { recorder_.put(next_++, result); }
    void finish() override {}

  private:
    MatteRecorder& recorder_;
    int64_t next_;
};

void run(const std::string& model, const std::string& clip, const std::vector<SegmentRange>& ranges,
         int sessions, MatteRecorder& recorder) {
    SegmentWork work;
    work.weight = model;
    work.video_path = clip;
    work.shape.sessions = sessions;
    work.shape.model_threads = 1;
    work.shape.segments = static_cast<int>(ranges.size());
    work.ranges = ranges;
    work.open_sink = [&](size_t k) -> std::unique_ptr<SegmentSink> {
        return std::make_unique<RecordingSink>(recorder, ranges[k].first);
    };
    run_segments(work);
}

double mad(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    return cv::mean(d)[0];
}

double iou(const cv::Mat& a, const cv::Mat& b) {
    const cv::Mat ma = a > 0.5, mb = b > 0.5;
    const double both = cv::countNonZero(ma & mb), either = cv::countNonZero(ma | mb);
    return either == 0 ? 1.0 : both / either;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_segment_seams MODEL.onnx CLIP.mp4 [SEGMENTS] [W,...]\n");
        return 2;
    }
    const std::string model = argv[1], clip = argv[2];
    const int frames = SourceVideo(clip).frame_count;
    const int cores = available_cores();
    const SegmentShape planned =
        segment_shape(std::max(cores, kFewestCoresForSegments), std::nullopt, 0, frames);
    const int segments = argc > 3 && std::atoi(argv[3]) > 0 ? std::atoi(argv[3]) : planned.segments;
    std::vector<int> warm_ups = {0, 2, 4, 8, 16};
    if (argc > 4) {
        warm_ups.clear();
        std::stringstream list(argv[4]);
        for (std::string w; std::getline(list, w, ',');) warm_ups.push_back(std::stoi(w));
    }
    const std::vector<SegmentRange> layout = segment_ranges(frames, segments, 0);
    std::vector<int64_t> wanted;
    std::vector<int64_t> inside;  // a pair inside each segment, for the flicker elsewhere
    for (size_t k = 1; k < layout.size(); ++k)
        for (int64_t f = layout[k].first - 1; f < layout[k].first + kSeamFrames; ++f)
            wanted.push_back(f);
    for (size_t k = 0; k < layout.size(); ++k) {
        const int64_t end = k + 1 < layout.size() ? layout[k].end : frames;
        const int64_t mid = (layout[k].first + end) / 2;
        if (mid >= 1 && mid > layout[k].first) {
            wanted.push_back(mid - 1);
            wanted.push_back(mid);
            inside.push_back(mid);
        }
    }
    std::printf("clip %s: %d frames, %zu segments, %d sessions on %d cores\n", clip.c_str(), frames,
                layout.size(), std::max(cores, 1), cores);
    MatteRecorder single(wanted);
    run(model, clip, segment_ranges(frames, 1, 0), 1, single);
    double elsewhere = 0;
    int counted = 0;
    for (int64_t f : inside)
        if (single.has(f) && single.has(f - 1)) {
            elsewhere += mad(single.at(f), single.at(f - 1));
            ++counted;
        }
    elsewhere /= std::max(counted, 1);
    std::printf("single run: flicker inside segments %.5f\n", elsewhere);
    std::printf("%8s %12s %10s %14s %14s %s\n", "warm-up", "worst MAD", "worst IoU", "seam flicker",
                "single's flicker", "bars");
    for (int w : warm_ups) {
        MatteRecorder split(wanted);
        run(model, clip, segment_ranges(frames, segments, w), std::max(cores, 1), split);
        double worst_mad = 0, worst_iou = 1, seam_flicker = 0, single_flicker = 0;
        int seams = 0;
        for (size_t k = 1; k < layout.size(); ++k) {
            const int64_t first = layout[k].first;
            if (!split.has(first) || !single.has(first)) continue;
            for (int64_t f = first; f < first + kSeamFrames; ++f) {
                if (!split.has(f)) continue;
                worst_mad = std::max(worst_mad, mad(split.at(f), single.at(f)));
                worst_iou = std::min(worst_iou, iou(split.at(f), single.at(f)));
            }
            seam_flicker += mad(split.at(first), split.at(first - 1));
            single_flicker += mad(single.at(first), single.at(first - 1));
            ++seams;
        }
        seam_flicker /= std::max(seams, 1);
        single_flicker /= std::max(seams, 1);
        const bool met = worst_mad <= 0.01 && worst_iou >= 0.99 &&
                         seam_flicker <= std::max(single_flicker, elsewhere) * 1.1;
        std::printf("%8d %12.5f %10.5f %14.5f %14.5f %s\n", w, worst_mad, worst_iou, seam_flicker,
                    single_flicker, met ? "met" : "NOT met");
    }
    return 0;
}
