/*
 * Opens a media file with FFmpeg and counts its streams by kind, then turns those counts into the
 * error text for a video that could not be opened. An empty census means that FFmpeg could not
 * open the file either, and it gets a different message from a census without pictures.
 */
#include "media/stream_census.h"

#include "media/media_handles.h"

namespace media {

std::optional<StreamCensus> census_of(const std::string& path) {
    try {
        const Input input = open_input(path);
        StreamCensus census;
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* stream = input->streams[i];
            const AVMediaType type = stream->codecpar->codec_type;
            // Cover art is stored as a video stream flagged as an attached picture, so it falls
            // through to other: a song with a cover counts as audio 1, other 1, video 0.
            if (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
                ++census.video;
            else if (type == AVMEDIA_TYPE_AUDIO)
                ++census.audio;
            else
                ++census.other;
        }
        return census;
    } catch (const Error&) {
        return std::nullopt;  // the caller's own message says the file cannot be opened
    }
}

std::string unopenable_video_message(const std::string& path,
                                     const std::optional<StreamCensus>& census) {
    std::string plain = "cannot open the input video " + path;
    // Blaming the choice of file needs proof that it has no picture stream; without a census, or
    // with pictures present, the plain sentence stands.
    if (!census || census->video > 0) return plain;
    if (census->audio > 0)
        return "the input video " + path + " holds only sound (" + std::to_string(census->audio) +
               (census->audio == 1 ? " sound stream" : " sound streams") +
               ", no picture stream): choose a video file";
    return "the input video " + path + " holds no picture stream: choose a video file";
}

}  // namespace media
