#pragma once
#include <optional>
#include <string>

namespace media {

// What a media file holds, by kind of stream; a cover picture attached to sound is not a video.
struct StreamCensus {
    int video = 0;
    int audio = 0;
    int other = 0;
};

// The file's streams as FFmpeg reads them; nothing when FFmpeg cannot open it at all.
std::optional<StreamCensus> census_of(const std::string& path);

// Why the video job cannot take a file OpenCV would not open: one line naming the file, which
// tells a file of sound only from one with no streams at all and from one FFmpeg cannot read.
std::string unopenable_video_message(const std::string& path,
                                     const std::optional<StreamCensus>& census);

}  // namespace media
