// The copy with sound is made from the video it is given (the job's hidden one), never from
// whatever holds the final name, and is left for the caller to rename.
#include <gtest/gtest.h>

#include <fstream>

#include "media/source_audio.h"
#include "video/test_media.h"

using namespace inference_onnx_static;

TEST(SoundPair, BuiltFromTheGivenVideoNotTheFinalName) {
    ScratchDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // Another job's result under the final name, and this job's own video under its hidden name.
    const fs::path other = make_clip(out, {"output(video).mp4", 160, 90, "25", 5});
    const fs::path own = make_clip(out, {".output(video).part1-0.mp4", 320, 180, "25", 30});
    const std::vector<std::string> other_packets = packet_digests(other, "v");
    const fs::path source = make_clip(dir.path(), {"source.mp4", 320, 180, "25", 30, "aac"});
    const fs::path pending = out / ".output(+audio).part1-1.mp4";

    EXPECT_EQ(write_source_audio(source.string(), own.string(), pending.string(),
                                 (out / "output(+audio).mp4").string()),
              SourceSound::attached);

    EXPECT_EQ(packet_digests(pending, "v"), packet_digests(own, "v"));
    EXPECT_TRUE(stream_facts(pending, "a").present);
    EXPECT_EQ(packet_digests(other, "v"), other_packets);  // untouched
    // Nothing is renamed: the caller renames the pair together.
    EXPECT_EQ(directory_names(out),
              (std::vector<std::string>{".output(+audio).part1-1.mp4", ".output(video).part1-0.mp4",
                                        "output(video).mp4"}));
}
