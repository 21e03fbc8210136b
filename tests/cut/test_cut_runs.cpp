// Whole runs of `matting_tool cut` with the small test models: every background, the H.264
// file's streams, exit statuses, JSON lines, and a stop by Ctrl+C.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/available_cores.h"
#include "render/backgrounds.h"
#include "support/child_process.h"
#include "video/alpha_media.h"
#include "video/test_media.h"

namespace {

// The BGR colour a picture shows at (x, y).
cv::Vec3b at(const cv::Mat& picture, int x, int y) {
    return picture.at<cv::Vec3b>(y, x);
}

// Within a few levels in every channel: H.264 and 4:2:0 round flat colours a little.
bool near(cv::Vec3b seen, cv::Vec3b wanted, int tolerance = 6) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int(seen[c]) - int(wanted[c])) > tolerance) return false;
    return true;
}

std::string text_of(cv::Vec3b v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) +
           ")";
}

cv::Vec3b bgr_of(const inference_onnx_static::BackgroundRgb& rgb) {
    return {static_cast<uint8_t>(rgb.b * 255), static_cast<uint8_t>(rgb.g * 255),
            static_cast<uint8_t>(rgb.r * 255)};
}

// Every frame as FFmpeg decodes it for a player: by the stream's BT.709 tags (OpenCV's decode
// takes BT.601 whatever the file says).
std::vector<cv::Mat> decode_as_tagged(const fs::path& file, cv::Size size) {
    const ProgramResult raw = run_program(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    std::vector<cv::Mat> frames;
    const size_t bytes = static_cast<size_t>(size.area()) * 3;
    for (size_t at = 0; raw.status == 0 && at + bytes <= raw.out.size(); at += bytes)
        frames.push_back(cv::Mat(size, CV_8UC3, const_cast<char*>(raw.out.data() + at)).clone());
    return frames;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program folder whose model one is the counting model (alpha 1 on red, 0 on black) and model
// two the single-image one, with a clip and a picture of a red left half and a black right half.
class CutRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "weights");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                           root() / "weights" / "model0.onnx");
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / "single_image.onnx",
                           root() / "weights" / "model1.onnx");
        fs::create_directories(root() / "in");
    }
    const fs::path& root() const { return dir_.path(); }
    fs::path out() const { return root() / "out"; }
    fs::path clip(const std::string& name = "clip.mp4", int frames = 12, const char* sound = "aac",
                  int width = 320, int height = 180, const char* rate = "25") {
        return make_clip(root() / "in", {name, width, height, rate, frames, sound});
    }
    fs::path picture(const std::string& name = "pic.png") {
        cv::Mat half(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        half(cv::Rect(0, 0, 32, 48)).setTo(cv::Scalar(0, 0, 255));
        const fs::path path = root() / "in" / name;
        cv::imwrite(path.string(), half);
        return path;
    }
    ProgramResult cut(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {MATTING_TOOL_EXE, "cut", "-j", "2"});
        return run_program(arguments, root().string());
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(CutRun, EveryBackgroundKindOverAVideoAndAPicture) {
    using inference_onnx_static::background_for;
    using inference_onnx_static::ResultKind;
    // A yellow picture and a cyan video to lay the foreground over.
    cv::imwrite((root() / "yellow.png").string(),
                cv::Mat(30, 50, CV_8UC3, cv::Scalar(0, 255, 255)));
    const ProgramResult cyan = run_program(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=cyan:s=80x60:r=25", "-frames:v",
         "5", "-c:v", "libx264", "-pix_fmt", "yuv444p", (root() / "cyan.mp4").string()});
    ASSERT_EQ(cyan.status, 0) << cyan.err;
    const fs::path video = clip();
    const fs::path still = picture();
    const struct {
        std::string background;
        std::string tag;
        cv::Vec3b video_behind, picture_behind;  // B, G, R where the source is black
    } cases[] = {
        {"green", "green", bgr_of(*background_for(ResultKind::video, 0)),
         bgr_of(*background_for(ResultKind::model_one_picture, 0))},
        {"blue", "blue", bgr_of(*background_for(ResultKind::video, 1)),
         bgr_of(*background_for(ResultKind::model_one_picture, 1))},
        {"#FF8000", "ff8000", {0, 128, 255}, {0, 128, 255}},
        {"yellow.png", "yellow", {0, 255, 255}, {0, 255, 255}},
        {"cyan.mp4", "cyan", {255, 255, 0}, {255, 255, 0}},
        // The original's black right half, blurred, is still black far from the red.
        {"blur:100", "blur", {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background);
        fs::remove_all(out());
        const ProgramResult result =
            cut({"-b", c.background, "-o", "out", video.string(), still.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(directory_names(out()),
                  (std::vector<std::string>{"clip_" + c.tag + ".mp4", "pic_" + c.tag + ".png"}));
        const std::vector<cv::Mat> frames =
            decode_as_tagged(out() / ("clip_" + c.tag + ".mp4"), {320, 180});
        ASSERT_EQ(frames.size(), 12u);
        for (const cv::Mat& frame : {frames[0], frames[11]}) {
            EXPECT_TRUE(near(at(frame, 316, 90), c.video_behind)) << text_of(at(frame, 316, 90));
            // The foreground stays: red (its blue is the counting model's frame count).
            EXPECT_GT(at(frame, 40, 90)[2], 245);
            EXPECT_LT(at(frame, 40, 90)[1], 10);
        }
        const cv::Mat result_picture = cv::imread((out() / ("pic_" + c.tag + ".png")).string());
        ASSERT_EQ(result_picture.size(), cv::Size(64, 48));
        EXPECT_TRUE(near(at(result_picture, 62, 24), c.picture_behind, 2))
            << text_of(at(result_picture, 62, 24));
        EXPECT_GT(at(result_picture, 5, 24)[2], 240);
    }
}

TEST_F(CutRun, BlurIsOfTheOriginalBackgroundWithoutThePerson) {
    // Red person on the left; on the black right half a blue stripe (the counting model's alpha is
    // the red, so the stripe is background).
    const fs::path source = root() / "in" / "stripe.mkv";
    const ProgramResult made = run_program(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "color=c=black:s=320x180:r=25,format=rgb24,drawbox=x=0:y=0:w=160:h=180:c=red:t=fill,"
         "drawbox=x=240:y=0:w=10:h=180:c=blue:t=fill",
         "-frames:v", "6", "-c:v", "ffv1", "-pix_fmt", "bgr0", source.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramResult result = cut({"-b", "blur:40", "-o", "out", source.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const cv::Mat frame = decode_as_tagged(out() / "stripe_blur.mp4", {320, 180}).at(3);
    // The stripe is spread out...
    EXPECT_GT(at(frame, 230, 90)[0], 30) << text_of(at(frame, 230, 90));
    EXPECT_LT(at(frame, 245, 90)[0], 200) << text_of(at(frame, 245, 90));
    // ...and the person's red does not bleed into the background beside them.
    EXPECT_LT(at(frame, 166, 90)[2], 20) << text_of(at(frame, 166, 90));
    EXPECT_GT(at(frame, 150, 90)[2], 245) << text_of(at(frame, 150, 90));
}

TEST_F(CutRun, AlphaGivesTheTransparentVideosAndAPngWithAlpha) {
    const fs::path video = clip();
    const fs::path still = picture("pic.jpg");
    const ProgramResult result = cut({"-b", "alpha", "-o", "out", video.string(), still.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(directory_names(out()),
              (std::vector<std::string>{"clip_alpha.mov", "clip_alpha.webm", "pic_alpha.png"}));
    for (const char* name : {"clip_alpha.mov", "clip_alpha.webm"}) {
        const std::vector<cv::Mat> rgba = decode_rgba(out() / name);
        ASSERT_EQ(rgba.size(), 12u) << name;
        EXPECT_GT(rgba[3].at<cv::Vec4b>(90, 40)[3], 250) << name;  // the person
        EXPECT_LT(rgba[3].at<cv::Vec4b>(90, 300)[3], 5) << name;   // the background
        EXPECT_TRUE(stream_facts(out() / name, "a").present) << name;
    }
    const cv::Mat png = cv::imread((out() / "pic_alpha.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(png.type(), CV_8UC4);
    EXPECT_GT(png.at<cv::Vec4b>(24, 5)[3], 250);  // JPEG red is 254 or so
    EXPECT_LT(png.at<cv::Vec4b>(24, 60)[3], 5);
}

TEST_F(CutRun, ModelTwoForPicturesOverAPictureBackground) {
    cv::imwrite((root() / "yellow.png").string(),
                cv::Mat(30, 50, CV_8UC3, cv::Scalar(0, 255, 255)));
    const fs::path still = picture();
    const ProgramResult result =
        cut({"-m", "two", "-b", "yellow.png", "-o", "out", still.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const cv::Mat made = cv::imread((out() / "pic_yellow.png").string());
    EXPECT_TRUE(near(at(made, 62, 24), {0, 255, 255}, 2)) << text_of(at(made, 62, 24));
    EXPECT_TRUE(near(at(made, 2, 24), {0, 0, 255}, 2)) << text_of(at(made, 2, 24));
}

TEST_F(CutRun, TheH264FileKeepsRateSizeFramesAndSound) {
    const struct {
        const char* name;
        const char* sound;
        int width, height;
        const char* rate;
        int frames;
    } cases[] = {
        {"ntsc.mp4", "aac", 642, 360, "30000/1001", 24},
        {"pal.mkv", "flac", 320, 240, "25", 13},
        {"mute.mov", "", 160, 90, "24000/1001", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        const fs::path source = clip(c.name, c.frames, c.sound, c.width, c.height, c.rate);
        const ProgramResult result = cut({"-o", "out", source.string()});
        ASSERT_EQ(result.status, 0) << result.err;
        const fs::path made = out() / (fs::path(c.name).stem().string() + "_green.mp4");
        const StreamFacts pictures = stream_facts(made, "v");
        EXPECT_EQ(pictures.codec, "h264");
        EXPECT_EQ(pictures.packets, c.frames);
        EXPECT_EQ(pictures.width, c.width);
        EXPECT_EQ(pictures.height, c.height);
        EXPECT_EQ(exact_rate(made), std::string(c.rate).find('/') == std::string::npos
                                        ? std::string(c.rate) + "/1"
                                        : std::string(c.rate));
        const ProgramResult pixels =
            run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=pix_fmt,profile", "-of", "csv=p=0", made.string()});
        EXPECT_EQ(pixels.out, "High,yuv420p\n");
        const StreamFacts sound = stream_facts(made, "a");
        EXPECT_EQ(sound.present, std::string(c.sound) != "");
        if (sound.present) {
            EXPECT_EQ(sound.codec, "aac");
        }
        // +faststart: the index comes before the pictures, so players start before the end.
        const std::string bytes = read_text(made);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    }
}

TEST_F(CutRun, ExitStatusesAndTheirLines) {
    const fs::path video = clip();
    const fs::path still = picture();
    // Usage errors: one line, status 2, nothing written.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{}, {"-b", "pink", "x.mp4"}, {"--frobnicate", "x.mp4"}}) {
        const ProgramResult result = cut(bad);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.err.rfind("matting_tool cut: ", 0), 0u) << result.err;
        EXPECT_FALSE(fs::exists(out()));
    }
    // A bad input among good ones: the others get their results, status 1, the failed one named.
    std::ofstream(root() / "in" / "broken.png") << "not a picture";
    const ProgramResult mixed =
        cut({"-o", "out", video.string(), "in/broken.png", "in/missing.mov", still.string()});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(directory_names(out()),
              (std::vector<std::string>{"clip_green.mp4", "pic_green.png"}));
    EXPECT_NE(mixed.err.find("in/broken.png: not a picture that can be decoded"), std::string::npos)
        << mixed.err;
    EXPECT_NE(mixed.err.find("in/missing.mov: no such file or folder"), std::string::npos)
        << mixed.err;
    EXPECT_NE(mixed.out.find("2 of 4 input(s) gave their results\nfailed: in/broken.png, "
                             "in/missing.mov\n"),
              std::string::npos)
        << mixed.out;
    // Results that exist: refused by default, skipped or replaced when asked.
    const auto stamp = fs::last_write_time(out() / "clip_green.mp4");
    const ProgramResult again = cut({"-o", "out", video.string()});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("its result exists"), std::string::npos) << again.err;
    const ProgramResult skipped = cut({"-o", "out", "-s", video.string()});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(fs::last_write_time(out() / "clip_green.mp4"), stamp);
    fs::last_write_time(out() / "clip_green.mp4", stamp - std::chrono::hours(1));
    const ProgramResult replaced = cut({"-o", "out", "-f", video.string()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_GT(fs::last_write_time(out() / "clip_green.mp4"), stamp - std::chrono::hours(1));
    // A result must never replace an input, even when asked to replace results.
    fs::copy_file(video, out() / "clip_green_green.mp4");
    const ProgramResult onto_input =
        cut({"-o", "out", "-f", (out() / "clip_green.mp4").string(), "out/clip_green_green.mp4"});
    EXPECT_EQ(onto_input.status, 1);
    EXPECT_NE(onto_input.err.find("would replace an input"), std::string::npos) << onto_input.err;
}

TEST_F(CutRun, JsonLinesParseAndSayWhatBecameOfEachInput) {
    clip("b.mp4");
    picture("a.png");
    std::ofstream(root() / "in" / "c.png") << "not a picture";
    const ProgramResult result = cut({"--json", "-o", "out", "in"});
    EXPECT_EQ(result.status, 1);
    {
        std::ofstream lines(root() / "lines.json");
        lines << result.out;
    }
    // Python's json module reads each line back and prints the fields the test checks.
    const ProgramResult parsed = run_program(
        {"/usr/bin/python3", "-c",
         "import json,sys\n"
         "for line in open(sys.argv[1]):\n"
         "    o = json.loads(line)\n"
         "    counts = ['frames','filled_frames','dropped_sound_packets'] if 'frames' in o "
         "else ['pictures']\n"
         "    assert sorted(o) == sorted(['input','outputs','seconds','status','error'] + counts), "
         "o\n"
         "    assert isinstance(o['seconds'], float) and o['seconds'] >= 0\n"
         "    print(o['input'], o['status'], o.get('frames', o.get('pictures')), o['outputs'], "
         "o['error'])\n",
         (root() / "lines.json").string()});
    ASSERT_EQ(parsed.status, 0) << parsed.err << result.out;
    EXPECT_EQ(parsed.out,
              "in/a.png done 1 ['out/a_green.png'] None\n"
              "in/b.mp4 done 12 ['out/b_green.mp4'] None\n"
              "in/c.png failed 0 [] not a picture that can be decoded\n");
    // The progress and the summary went to standard error.
    EXPECT_NE(result.err.find("2 of 3 input(s) gave their results"), std::string::npos);
}

TEST_F(CutRun, CtrlCStopsAfterTheCurrentFrameAndLeavesNoPartialFile) {
    const fs::path video = clip("long.mp4", 700, "aac");
    const fs::path still = picture();
    const fs::path later = picture("later.png");
    for (const char* background : {"green", "alpha"}) {
        SCOPED_TRACE(background);
        fs::remove_all(out());
        ChildProcess running({MATTING_TOOL_EXE, "cut", "-j", "2", "-b", background, "-o", "out",
                              still.string(), video.string(), later.string()},
                             root().string());
        // Plain lines: the first frame's line comes at once.
        ASSERT_TRUE(running.read_until("frame 1/700"));
        running.send_signal(SIGINT);
        EXPECT_EQ(running.finish(), 1) << running.err();
        // The picture finished before stays; of the video nothing, not even a hidden file.
        EXPECT_EQ(directory_names(out()),
                  std::vector<std::string>{std::string("pic_") + background + ".png"});
        // Stopped after the frame it was on, long before the end.
        const std::string stopped_at = "[2/3] " + video.string() + " stopped at frame ";
        const size_t line = running.out().find(stopped_at);
        ASSERT_NE(line, std::string::npos) << running.out();
        const int frames = std::atoi(running.out().c_str() + line + stopped_at.size());
        EXPECT_GE(frames, 1);
        EXPECT_LT(frames, 700);
        EXPECT_NE(running.out().find(
                      "1 of 3 input(s) gave their results\nstopped; finished: " + still.string() +
                      "\nnot finished: " + video.string() + ", " + later.string() + "\n"),
                  std::string::npos)
            << running.out();
    }
}

TEST_F(CutRun, TheParallelRecipesCommandPrintsOneJsonLineAndWritesWhereItsReturnLooks) {
    // docs/command-line.md runs this on each host, one input per job, in the folder the input
    // was copied to, and copies back out/<input's folder>/<stem>_green.mp4.
    fs::create_directories(root() / "videos");
    make_clip(root() / "videos", {"a b.mp4", 160, 90, "25", 5, "aac"});
    std::ofstream(root() / "videos" / "bad.mp4") << "not a video";
    const auto job = [this](const std::string& input) {
        return run_program(
            {MATTING_TOOL_EXE, "cut", "-j", "2", "--json", "-q", "-o", "out/videos", input},
            root().string());
    };
    const ProgramResult good = job("videos/a b.mp4");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 1) << good.out;
    EXPECT_EQ(good.out.rfind("{\"input\":\"videos/a b.mp4\",\"outputs\":[\"out/videos/a "
                             "b_green.mp4\"],\"frames\":5,",
                             0),
              0u)
        << good.out;
    EXPECT_TRUE(fs::is_regular_file(root() / "out" / "videos" / "a b_green.mp4"));
    const ProgramResult bad = job("videos/bad.mp4");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(std::count(bad.out.begin(), bad.out.end(), '\n'), 1) << bad.out;
    EXPECT_NE(bad.out.find("\"status\":\"failed\""), std::string::npos) << bad.out;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
}

TEST_F(CutRun, OnATerminalTheLinesAreRedrawnInPlace) {
    // script(1) gives the program a terminal; its own output is what the terminal received.
    const fs::path video = clip("a.mp4", 6);
    const fs::path still = picture();
    const std::string command =
        std::string(MATTING_TOOL_EXE) + " cut -j 2 -o out " + video.string() + " " + still.string();
    const ProgramResult shown =
        run_program({"script", "-qefc", command, "/dev/null"}, root().string(), {"TERM=xterm"});
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("\r\033[1A\033[J[1/2] " + video.string() + " · frame 6/6"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("overall 1/2 input(s)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("2 of 2 input(s) gave their results"), std::string::npos);
    // Not on a terminal, the same run has no control characters at all.
    fs::remove_all(out());
    const ProgramResult logged = cut({"-o", "out", video.string(), still.string()});
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_EQ(logged.out.find('\033'), std::string::npos) << logged.out;
    EXPECT_EQ(logged.out.find('\r'), std::string::npos) << logged.out;
}

TEST_F(CutRun, CoresOptionNarrowsTheThreadPlan) {
    const fs::path video = clip("a.mp4", 3);
    for (const auto& [cores, line] :
         {std::pair<const char*, const char*>{"1", "threads: model 1, encoder 1\n"},
          {"2", "threads: model 2, encoder 2\n"}}) {
        if (std::atoi(cores) > inference_onnx_static::available_cores()) continue;
        fs::remove_all(out());
        const ProgramResult result =
            run_program({MATTING_TOOL_EXE, "cut", "-v", "-j", cores, "-o", "out", video.string()},
                        root().string());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find(line), std::string::npos) << cores << ": " << result.out;
    }
}
