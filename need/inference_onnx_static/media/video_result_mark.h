#pragma once
// The mark every video this program writes carries in its container's tags, so that a later
// run can tell its own results from the user's videos.
#include <string>

extern "C" {
struct AVDictionary;
}

namespace media {

inline constexpr char kVideoResultMarkKey[] = "comment";
inline constexpr char kVideoResultMarkText[] = "matting_tool result";

// Puts the mark among a container's tags, before its header is written.
void put_video_result_mark(AVDictionary** container_tags);

// True when the file's container tags hold the mark; a file FFmpeg cannot open holds none.
bool has_video_result_mark_of(const std::string& path);

}  // namespace media
