// Sources whose pictures start late: every result keeps the sound where it was against the
// first picture, whether the sound is copied, converted to AAC, PCM or Opus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "video/test_media.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";
constexpr double kPicturesStart = 1.0;
constexpr double kFrame = 1.0 / 25;  // one picture of the sources

struct StartCase {
    const char* label;
    const char* name;   // the extension picks the container
    const char* audio;  // the source's sound encoder
    double delay;       // seconds from the first picture to the sound
    bool copied;        // into output(+audio).mp4 as it is, else converted to AAC
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.label;
}

// 25 pictures and a second of sound, both shifted to start at 1 s, the sound delay later.
fs::path late_clip(const fs::path& dir, const StartCase& c) {
    const fs::path path = dir / c.name;
    std::ostringstream delay;
    delay << c.delay;
    const ProgramResult made = run_program({"ffmpeg",
                                            "-v",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "color=c=red:s=80x48:r=25,format=rgb24",
                                            "-itsoffset",
                                            delay.str(),
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:sample_rate=44100:duration=1",
                                            "-frames:v",
                                            "25",
                                            "-c:v",
                                            "mpeg4",
                                            "-q:v",
                                            "2",
                                            "-c:a",
                                            c.audio,
                                            "-output_ts_offset",
                                            "1",
                                            path.string()});
    if (made.status != 0) throw std::runtime_error("ffmpeg failed for " + path.string() + made.err);
    return path;
}

// The time of the first frame a player decodes from a stream ("v" or "a"), in seconds: after
// the frames an edit list or the priming skip.
double first_decoded(const fs::path& file, const std::string& kind) {
    const ProgramResult probe =
        run_program({"ffprobe", "-v", "error", "-select_streams", kind + ":0", "-show_entries",
                     "frame=best_effort_timestamp_time", "-of", "csv=p=0", file.string()});
    if (probe.status != 0 || probe.out.empty())
        throw std::runtime_error("ffprobe decodes nothing of " + kind + " in " + file.string() +
                                 ": " + probe.err);
    return std::atof(probe.out.c_str());
}

double sound_after_pictures(const fs::path& file) {
    return first_decoded(file, "a") - first_decoded(file, "v");
}

class SoundStart : public ::testing::TestWithParam<StartCase> {};

}  // namespace

TEST_P(SoundStart, EveryResultKeepsTheSoundWhereItWasAgainstTheFirstPicture) {
    ScratchDir dir;
    const StartCase& c = GetParam();
    const fs::path clip = late_clip(dir.path(), c);
    // The fixture itself: pictures at 1 s, the sound the delay after them (AAC sources show
    // their priming a packet early).
    ASSERT_NEAR(first_decoded(clip, "v"), kPicturesStart, 0.001);
    ASSERT_NEAR(sound_after_pictures(clip), c.delay, kFrame);

    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    infer_rvm_video(kCounting, clip.string(), out.string(), false, 2);
    testing::internal::GetCapturedStdout();

    // Each path is the one meant: the copy bit for bit, the conversion to AAC.
    const fs::path with_sound = out / "output(+audio).mp4";
    EXPECT_EQ(stream_facts(with_sound, "a").codec, "aac");
    EXPECT_EQ(packet_digests(with_sound, "a") == packet_digests(clip, "a"), c.copied);
    for (const char* result : {"output(+audio).mp4", "output(alpha).mov", "output(alpha).webm"}) {
        SCOPED_TRACE(result);
        EXPECT_NEAR(sound_after_pictures(out / result), c.delay, kFrame);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoundStart,
    ::testing::Values(StartCase{"CopiedAacWithThePictures", "aac.mp4", "aac", 0.0, true},
                      StartCase{"CopiedAacHalfASecondLater", "aac_late.mp4", "aac", 0.5, true},
                      StartCase{"ConvertedPcmWithThePictures", "pcm.mov", "pcm_s16le", 0.0, false},
                      StartCase{"ConvertedPcmHalfASecondLater", "pcm_late.mov", "pcm_s16le", 0.5,
                                false}),
    [](const auto& tested) { return std::string(tested.param.label); });
