// The transparent videos of the alpha code, decoded again, with the counting model as model one:
// its matte is the frame's red, its foreground red, green and a blue that counts the frames.
#include <gtest/gtest.h>

#include "media/alpha_formats.h"
#include "support/child_process.h"
#include "video/alpha_media.h"
#include "video/alpha_video.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";
// Compared whole and in this order with the folder's names, so a file left behind by the job fails
// a test just as a missing one does.
const std::vector<std::string> kAlphaResults = {"output(+audio).mp4", "output(alpha).mov",
                                                "output(alpha).webm", "output(video).mp4"};

// Runs one job quietly; the console text is checked by the worker tests.
void run_job(const fs::path& clip, const fs::path& out, int color) {
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    infer_rvm_video(kCounting, clip.string(), out.string(), false, color);
    testing::internal::GetCapturedStdout();
}

// How far a decoded 8-bit value may be from the model's: the .mov keeps 10 bits and 4:4:4, the
// .webm 8 bits, 4:2:0 and a lossy alpha.
struct Codec {
    const char* file;
    // On the 0..255 scale. It bounds the mean colour of a flat patch in the AlphaFiles test, but
    // the worst single pixel in the ramp test.
    int colour_error;
    // Used on the ramp alone; the flat halves of the other clips must decode to exactly 255 and 0.
    int alpha_error;
};
const Codec kCodecs[] = {{"output(alpha).mov", 2, 2}, {"output(alpha).webm", 5, 6}};

struct ClipCase {
    const char* label;
    ClipRecipe clip;
    // Compared as text with the rate read back, so a recipe's "25" is written "25/1" here.
    std::string rate;       // as the files must keep it
    // Null also means that neither transparent video may have a sound stream. The .webm needs no
    // field of its own, because its sound is expected to be Opus whatever the source had.
    const char* mov_sound;  // codec, or null when the source has none
};
// GoogleTest finds this by its name and argument types; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.label;
}

class AlphaFiles : public ::testing::TestWithParam<ClipCase> {};

}  // namespace

// The average rate wins when it is a positive fraction; 0/0 and -1/1 give way to the guess. With
// neither usable, as in 0/1 against 0/0, the average comes back unchanged.
TEST(AlphaRules, FrameRateIsTheStoredFractionElseTheGuess) {
    const struct {
        FrameRate average, guessed, chosen;
    } cases[] = {
        {{30000, 1001}, {2997, 100}, {30000, 1001}},
        {{25, 1}, {50, 1}, {25, 1}},
        {{0, 0}, {24000, 1001}, {24000, 1001}},
        {{0, 1}, {0, 0}, {0, 1}},
        {{-1, 1}, {30, 1}, {30, 1}},
    };
    for (const auto& c : cases) {
        const FrameRate chosen = exact_frame_rate(c.average, c.guessed);
        // Numerator and denominator are compared apart, so 30000/1001 may not turn into the nearly
        // equal 2997/100.
        EXPECT_EQ(chosen.num, c.chosen.num) << c.average.num << "/" << c.average.den;
        EXPECT_EQ(chosen.den, c.chosen.den) << c.average.num << "/" << c.average.den;
    }
}

namespace {
// The first entry with the key wins. A key that is not set gives a text no expected value uses, so
// the comparison fails with a readable message.
std::string option(const alpha::VideoEncoder& encoder, const std::string& key) {
    for (const auto& [name, value] : encoder.options)
        if (name == key) return value;
    return "(unset)";
}
}  // namespace

// The ProRes thread count shrinks as the picture grows: of 4 planned threads, 1280 x 720 keeps 4,
// 1920 x 1080 gets 2, and 3840 x 2160 and larger get 1. The odd width 1281 switches to prores_ks,
// which keeps all 4. A plan of 0 threads counts as one, and VP9's row threading is on from two
// threads up.
TEST(AlphaRules, EncodersTakeThePlansThreadsWithinWhatTheirPicturesHold) {
    const struct {
        cv::Size size;
        int threads;
        const char* prores;
        int prores_threads;
        const char* vp9_row_mt;
    } cases[] = {
        {{1280, 720}, 1, "prores_aw", 1, "0"},  {{1280, 720}, 2, "prores_aw", 2, "1"},
        {{1280, 720}, 4, "prores_aw", 4, "1"},  {{1281, 720}, 4, "prores_ks", 4, "1"},
        {{1920, 1080}, 4, "prores_aw", 2, "1"}, {{3840, 2160}, 4, "prores_aw", 1, "1"},
        {{7680, 4320}, 4, "prores_aw", 1, "1"}, {{1280, 720}, 0, "prores_aw", 1, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + ", " +
                     std::to_string(c.threads) + " threads");
        const alpha::VideoEncoder prores = alpha::kMov.encoder(c.size, c.threads);
        EXPECT_STREQ(prores.name, c.prores);
        EXPECT_EQ(prores.threads, c.prores_threads);
        const alpha::VideoEncoder vp9 = alpha::kWebm.encoder(c.size, c.threads);
        EXPECT_EQ(vp9.threads, std::max(c.threads, 1));  // it holds no picture per thread
        EXPECT_EQ(option(vp9, "row-mt"), c.vp9_row_mt);
        EXPECT_EQ(option(vp9, "lag-in-frames"), "0");  // no pictures held back
        EXPECT_EQ(option(vp9, "deadline"), "realtime");
    }
}

// The cases fit a limit on the area rather than on a side: 5120 x 2880 is 14,745,600 pixels and
// passes either way up, while 14746 x 1000 is only 400 pixels more and is refused.
TEST(AlphaRules, SourcesAboveTheLargestPictureAreRefusedInOneLine) {
    const struct {
        cv::Size size;
        bool refused;
    } cases[] = {{{1280, 720}, false},  {{3840, 2160}, false}, {{5120, 2880}, false},
                 {{2880, 5120}, false}, {{5121, 2880}, true},  {{6144, 3456}, true},
                 {{7680, 4320}, true},  {{14746, 1000}, true}};
    for (const auto& c : cases) {
        const std::string refusal = alpha_size_refusal(c.size);
        const std::string size =
            std::to_string(c.size.width) + " x " + std::to_string(c.size.height);
        EXPECT_EQ(!refusal.empty(), c.refused) << size;
        // An accepted size gives an empty text, so there is no wording to check.
        if (!c.refused) continue;
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
        EXPECT_NE(refusal.find("is " + size), std::string::npos) << refusal;
    }
}

TEST(AlphaRules, FilesAreNamedInTheOutputFolder) {
    // The folder and name are joined with a slash and not normalised, so a trailing slash in the
    // folder gives two.
    EXPECT_EQ(alpha_mov_path("out/"), "out//output(alpha).mov");
    EXPECT_EQ(alpha_webm_path("./outputs"), "./outputs/output(alpha).webm");
}

// Runs the alpha code once on the clip, then reads both transparent videos back and holds them to
// the source: rate, frame count and size first, then each frame's two halves, then the sound.
TEST_P(AlphaFiles, KeepEveryFrameTheSizeTheExactRateTheMatteAndTheSound) {
    ScratchDir dir;
    const ClipRecipe& recipe = GetParam().clip;
    const fs::path clip = make_clip(dir.path(), recipe);
    run_job(clip, dir.path() / "out", 2);
    ASSERT_EQ(directory_names(dir.path() / "out"), kAlphaResults);

    // The margin keeps the measured areas off the frame's border and the red-black edge, where
    // chroma subsampling and lossy coding mix neighbours. At width 642 the halves meet at 321, and
    // the areas cover columns 16 to 304 and 337 to 625.
    const int left = recipe.width / 2, margin = 16;
    const cv::Rect red(margin, margin, left - 2 * margin, recipe.height - 2 * margin);
    const cv::Rect black(left + margin, margin, recipe.width - left - 2 * margin,
                         recipe.height - 2 * margin);
    const StreamFacts source_sound = stream_facts(clip, "a");
    // Times in the source are counted from its first picture, which need not be at zero.
    const double source_video_start = stream_facts(clip, "v").start;
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.file);
        const fs::path file = dir.path() / "out" / codec.file;
        EXPECT_EQ(exact_rate(file), GetParam().rate);
        const std::vector<cv::Mat> frames = decode_rgba(file);
        // Stops the test here on a wrong count, since an empty list would make frames[0] below
        // invalid.
        ASSERT_EQ(frames.size(), static_cast<size_t>(recipe.frames));
        ASSERT_EQ(frames[0].size(), cv::Size(recipe.width, recipe.height));
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k + 1));
            std::vector<cv::Mat> channels;
            cv::split(frames[k], channels);
            double low = 0, high = 0;
            // Alpha is exactly 1 and 0 on the two halves.
            cv::minMaxLoc(channels[3](red), &low, &high);
            // The lowest value being 255 proves every pixel of the area opaque; on the black half
            // the highest value does the same for 0.
            EXPECT_EQ(low, 255.0);
            cv::minMaxLoc(channels[3](black), &low, &high);
            EXPECT_EQ(high, 0.0);
            // Where alpha is 1 the colour is the foreground: red, no green, the counted blue.
            const cv::Scalar colour = cv::mean(frames[k](red));
            EXPECT_NEAR(colour[0], 255.0, codec.colour_error);
            EXPECT_NEAR(colour[1], 0.0, codec.colour_error);
            // The blue rises by 8 a frame from 8, so frame 3 must show 24. That step is wider than
            // either tolerance, which exposes a dropped, repeated or swapped frame. The longest
            // clip has 25 frames and reaches 200; a clip of 32 would need 256, beyond 8 bits.
            EXPECT_NEAR(colour[2], 8.0 * static_cast<double>(k + 1), codec.colour_error);
        }
        const StreamFacts sound = stream_facts(file, "a");
        ASSERT_EQ(sound.present, GetParam().mov_sound != nullptr);
        if (!sound.present) continue;
        EXPECT_EQ(sound.codec, file.extension() == ".mov" ? GetParam().mov_sound : "opus");
        EXPECT_NEAR(sound.duration, source_sound.duration, 0.05);
        // The sound is heard where it was against the pictures; what came before the first
        // picture is cut (Matroska sources start their pictures after the AAC priming).
        const double heard = first_sound_time(clip) - source_video_start;
        // A negative time means the sound began before the first picture; with that part cut, it
        // must be heard from 0.
        EXPECT_NEAR(first_sound_time(file), std::max(0.0, heard), 0.002);
    }
}

// The label becomes part of the test's name, so each must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AlphaFiles,
                         ::testing::Values(
                             // Lossless pictures, so the red half is exactly 1 for the model.
                             ClipCase{"NtscRateAacSound",
                                      {"aac.mkv", 642, 360, "30000/1001", 24, "aac", 0, 0, "ffv1"},
                                      "30000/1001",
                                      "pcm_s16le"},
                             ClipCase{"PalRatePortraitPcmSound",
                                      {"pcm.mkv", 360, 640, "25", 20, "pcm_s16le", 0, 0, "ffv1"},
                                      "25/1",
                                      "pcm_s16le"},
                             ClipCase{"OddSizeMp3Sound",
                                      {"mp3.mkv", 321, 181, "25", 15, "libmp3lame", 0, 0, "ffv1"},
                                      "25/1",
                                      "pcm_s16le"},
                             ClipCase{"LateSoundKeepsItsDelay",
                                      {"late.mkv", 320, 180, "25", 25, "aac", 0.5, 0.4, "ffv1"},
                                      "25/1",
                                      "pcm_s16le"},
                             ClipCase{"NoSound",
                                      {"mute.mkv", 160, 90, "30000/1001", 12, "", 0, 0, "ffv1"},
                                      "30000/1001",
                                      nullptr}),
                         [](const auto& tested) { return std::string(tested.param.label); });

// The ramp covers the partly transparent values that the half red, half black clips never produce,
// and only there does premultiplied colour differ visibly from straight colour.
TEST(AlphaMatte, AlphaFollowsTheMatteAndTheColourIsNotPremultiplied) {
    ScratchDir dir;
    const int width = 640, height = 360, frames = 5;
    // Red rises from 0 to 255 across the frame, so the matte does; green stays at 128.
    const fs::path clip = dir.path() / "ramp.mkv";
    const ProgramResult made = run_program(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "color=c=black:s=640x360:r=25,format=rgb24,geq=r='X*255/(W-1)':g=128:b=64", "-frames:v",
         std::to_string(frames), "-c:v", "ffv1", "-pix_fmt", "bgr0", clip.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    run_job(clip, dir.path() / "out", 2);

    const cv::Rect inside(8, 8, width - 16, height - 16);
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.file);
        const std::vector<cv::Mat> written = decode_rgba(dir.path() / "out" / codec.file);
        ASSERT_EQ(written.size(), static_cast<size_t>(frames));
        std::vector<cv::Mat> channels;
        // One picture from the middle of the five is enough, as they are all alike.
        cv::split(written[2](inside), channels);
        cv::Mat matte(channels[3].size(), CV_8U);
        // Rebuilds the source's ramp for the cropped view, whose column 0 is column 8 of the
        // frame: 8 * 255 / 639 is 3.19, so 3 is expected there, and 127 at frame column 319.
        for (int x = 0; x < matte.cols; ++x)
            matte.col(x).setTo(cvRound((x + inside.x) * 255.0 / (width - 1)));
        cv::Mat error;
        double worst = 0;
        cv::absdiff(channels[3], matte, error);
        cv::minMaxLoc(error, nullptr, &worst);
        EXPECT_LE(worst, codec.alpha_error);
        // Straight colour: green is the foreground's 128 however transparent the pixel.
        cv::absdiff(channels[1], cv::Scalar(128), error);
        cv::minMaxLoc(error, nullptr, &worst);
        // Premultiplied green would be about 2 where alpha is 3, far outside the tolerance.
        EXPECT_LE(worst, codec.colour_error);
    }
}

TEST(AlphaFilesOnlyForTheAlphaCode, OtherCodesWriteTheTwoVideosAlone) {
    ScratchDir dir;
    const fs::path clip = make_clip(dir.path(), {"sound.mp4", 160, 90, "25", 6, "aac"});
    for (const int color : {0, 1, 5}) {
        SCOPED_TRACE(color);
        // Each code gets its own folder, so one run's files cannot appear in the next one's list.
        const fs::path out = dir.path() / ("out" + std::to_string(color));
        run_job(clip, out, color);
        EXPECT_EQ(directory_names(out),
                  (std::vector<std::string>{"output(+audio).mp4", "output(video).mp4"}));
    }
}

// A source just above the largest picture: the job ends before its first frame, leaving no file.
TEST(AlphaFilesOnlyForTheAlphaCode, ATooLargeSourceIsRefusedBeforeTheFirstFrame) {
    ScratchDir dir;
    const fs::path clip = make_clip(dir.path(), {"large.mp4", 5122, 2880, "25", 2});
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    try {
        infer_rvm_video(kCounting, clip.string(), out.string(), false, 2);
        // Reached only when the job returns without throwing.
        ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), alpha_size_refusal({5122, 2880}));
    }
    // Placed after the try block so that the capture ends whether the job threw or not.
    const std::string printed = testing::internal::GetCapturedStdout();
    // The text " ms" stands for a frame's printed timing, so its absence shows that no frame was
    // processed.
    EXPECT_EQ(printed.find(" ms"), std::string::npos) << "a frame was matted: " << printed;
    EXPECT_TRUE(directory_names(out).empty());
}

// The source has 1.3 s of tone but only 1 s of pictures, which start about 0.3 s later; the
// results must lose that lead.
TEST(AlphaSound, SoundBeforeTheFirstPictureIsCut) {
    ScratchDir dir;
    // The pictures start 0.3 s into the file, the sound at once.
    const fs::path clip = dir.path() / "early.mkv";
    const ProgramResult made =
        run_program({"ffmpeg",     "-v",
                     "error",      "-y",
                     "-itsoffset", "0.3",
                     "-f",         "lavfi",
                     "-i",         "color=c=red:s=160x90:r=25,format=rgb24",
                     "-f",         "lavfi",
                     "-i",         "sine=frequency=440:sample_rate=48000:duration=1.3",
                     "-frames:v",  "25",
                     "-c:v",       "ffv1",
                     "-pix_fmt",   "bgr0",
                     "-c:a",       "pcm_s16le",
                     clip.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const StreamFacts sound = stream_facts(clip, "a");
    const double early = stream_facts(clip, "v").start - sound.start;  // on the frame grid
    // Without a real lead there would be nothing to cut, and the checks below would pass without
    // proving anything.
    ASSERT_GT(early, 0.25);
    run_job(clip, dir.path() / "out", 2);
    for (const Codec& codec : kCodecs) {
        SCOPED_TRACE(codec.file);
        const fs::path file = dir.path() / "out" / codec.file;
        EXPECT_NEAR(first_sound_time(file), 0.0, 0.002);
        // The start alone is not proof: a tone merely shifted to 0 would also be heard at once,
        // but would still last 1.3 s instead of about 1 s.
        EXPECT_NEAR(stream_facts(file, "a").duration, sound.duration - early, 0.03);
    }
}
