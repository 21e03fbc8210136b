#pragma once
#include <string>

namespace inference_onnx_static {

// Whether the source gave the result any sound.
enum class SourceSound { attached, absent };

// The produced video's path with its last 17 characters ("output(video).mp4") replaced by
// "output(+audio).mp4", so the result lands next to it.
std::string audio_result_path(const std::string& produced_video);

// Writes "output(+audio).mp4": the produced video's stream copied bit for bit and the source's
// whole audio track at its offset from the source's pictures, copied when MP4 can hold its codec,
// else converted to AAC. A source without sound gives the pictures alone. The result is written
// under a hidden name and renamed over any earlier result when complete.
SourceSound attach_source_audio(const std::string& video_path, const std::string& produced_video);

// The same result written into result_file and left there, for a caller that renames it into
// place itself: produced_file is the produced video wherever it is (a hidden name), the sound
// keeps its offset from the source's pictures, and write errors name result_name. Converted
// sound leaves out packets that cannot be decoded; damaged_packets, when given, counts them.
SourceSound write_source_audio(const std::string& video_path, const std::string& produced_file,
                               const std::string& result_file, const std::string& result_name,
                               int* damaged_packets = nullptr);

}  // namespace inference_onnx_static
