/*
 * Writes a fixed tag into a container's metadata and later recognises a file by finding that same
 * tag with exactly that text.
 */
#include "media/video_result_mark.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cstring>

#include "common/file_checks.h"

namespace media {

void put_video_result_mark(AVDictionary** container_tags) {
    av_dict_set(container_tags, kVideoResultMarkKey, kVideoResultMarkText, 0);
}

bool has_video_result_mark_of(const std::string& path) {
    AVFormatContext* raw = nullptr;
    // The header's tags only: the streams are not probed.
    const std::string file = inference_onnx_static::ffmpeg_file_path(path);
    // A failed avformat_open_input frees the context itself, so this return has nothing to close.
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return false;
    const AVDictionaryEntry* tag = av_dict_get(raw->metadata, kVideoResultMarkKey, nullptr, 0);
    // Compared before the close, because the tag's text belongs to the context and is freed with
    // it.
    const bool marked = tag != nullptr && std::strcmp(tag->value, kVideoResultMarkText) == 0;
    avformat_close_input(&raw);
    return marked;
}

}  // namespace media
