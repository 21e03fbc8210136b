#include <gtest/gtest.h>

#include <fstream>

#include "media/source_audio.h"
#include "video/test_media.h"

using namespace inference_onnx_static;

namespace {

// A produced video as the job leaves it, and the junk an earlier run left under the result's name.
class AudioStep : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = dir_.path() / "out";
        fs::create_directories(out_);
        produced_ = make_clip(out_, {"output(video).mp4", 642, 360, "30000/1001", 30});
        result_ = out_ / "output(+audio).mp4";
        std::ofstream(result_) << "an earlier, broken result";
    }

    ScratchDir dir_;
    fs::path out_, produced_, result_;
};

struct SourceCase {
    const char* label;
    ClipRecipe source;
    const char* audio_codec;  // what the result carries
    bool bit_exact_audio;     // copied rather than converted
};
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.label;
}

class AudioSources : public AudioStep, public ::testing::WithParamInterface<SourceCase> {};

}  // namespace

TEST_P(AudioSources, ResultHasTheProducedPicturesAndTheWholeSoundAtItsOffset) {
    const fs::path source = make_clip(dir_.path(), GetParam().source);
    EXPECT_EQ(attach_source_audio(source.string(), produced_.string()), SourceSound::attached);

    EXPECT_EQ(packet_digests(result_, "v"), packet_digests(produced_, "v"));
    const StreamFacts sound = stream_facts(result_, "a"), original = stream_facts(source, "a");
    ASSERT_TRUE(sound.present);
    EXPECT_EQ(sound.codec, GetParam().audio_codec);
    // The sound starts as far from the pictures as in the source (edit lists included); sound
    // before the first picture is cut by the edit list. A converted sound's first packet is
    // the encoder's priming, up to one AAC frame (1024 samples) before the sound itself.
    const double offset = original.start - stream_facts(source, "v").start;
    EXPECT_NEAR(sound.start - stream_facts(result_, "v").start, offset > 0 ? offset : 0.0,
                GetParam().bit_exact_audio ? 0.001 : 1024.0 / 44100.0 + 0.001);
    EXPECT_NEAR(sound.duration, original.duration, 0.05);
    if (GetParam().bit_exact_audio) {
        EXPECT_EQ(packet_digests(result_, "a"), packet_digests(source, "a"));
    }
    EXPECT_EQ(directory_names(out_),
              (std::vector<std::string>{"output(+audio).mp4", "output(video).mp4"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSources,
    ::testing::Values(
        SourceCase{"AacCopied", ClipRecipe{"aac.mp4", 642, 360, "30000/1001", 30, "aac"}, "aac",
                   true},
        SourceCase{"Mp3InFlvCopied",
                   ClipRecipe{"mp3.flv", 320, 240, "25", 25, "libmp3lame", 0, 0, "flv"}, "mp3",
                   true},
        SourceCase{"PcmConvertedToAac", ClipRecipe{"pcm.mov", 360, 640, "25", 25, "pcm_s16le"},
                   "aac", false},
        // the MP4 muxer lists FLAC but refuses it as experimental
        SourceCase{"FlacConvertedToAac", ClipRecipe{"flac.mkv", 160, 90, "25", 25, "flac"}, "aac",
                   false},
        SourceCase{"LongerSoundKeptWhole",
                   ClipRecipe{"long.mp4", 642, 360, "30000/1001", 30, "aac", 2.5}, "aac", true},
        SourceCase{"LateSoundKeepsItsDelay",
                   ClipRecipe{"late.mp4", 642, 360, "30000/1001", 30, "aac", 0.5, 0.4}, "aac",
                   true},
        SourceCase{"LateConvertedSoundKeepsItsDelay",
                   ClipRecipe{"late.mov", 360, 640, "25", 25, "pcm_s16le", 0.5, 0.4}, "aac",
                   false}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST_F(AudioStep, SourceWithoutSoundGivesThePicturesAlone) {
    const fs::path source = make_clip(dir_.path(), {"mute.mp4", 360, 640, "25", 25});
    EXPECT_EQ(attach_source_audio(source.string(), produced_.string()), SourceSound::absent);
    EXPECT_FALSE(stream_facts(result_, "a").present);
    EXPECT_EQ(packet_digests(result_, "v"), packet_digests(produced_, "v"));
}

TEST_F(AudioStep, FailuresNameTheFileAndLeaveNoResult) {
    fs::remove(result_);
    // A Matroska sound track whose codec nobody knows: readable as a stream, not decodable.
    const fs::path flac = make_clip(dir_.path(), {"flac.mkv", 160, 90, "25", 25, "flac"});
    std::string bytes;
    {
        std::ifstream in(flac, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t id = bytes.find("A_FLAC");
    ASSERT_NE(id, std::string::npos);
    bytes.replace(id, 6, "A_FLAX");
    const fs::path unknown = dir_.path() / "unknown_sound.mkv";
    std::ofstream(unknown, std::ios::binary) << bytes;

    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {dir_.path() / "no such source.mp4", produced_},
        {unknown, produced_},
        {flac, out_ / "missing" / "output(video).mp4"},
    };
    for (const auto& [source, produced] : cases) {
        SCOPED_TRACE(source.string());
        try {
            attach_source_audio(source.string(), produced.string());
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            const fs::path named = produced == produced_ ? source : produced;
            EXPECT_NE(message.find(named.string()), std::string::npos) << message;
        }
        EXPECT_EQ(directory_names(out_), std::vector<std::string>{"output(video).mp4"});
    }
}
