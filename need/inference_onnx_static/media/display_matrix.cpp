/*
 * Finds the file's first video stream and returns the nine integers of its display matrix, or
 * nothing when that stream has none.
 */
#include "media/display_matrix.h"

#include <cstring>

#include "media/media_handles.h"

namespace inference_onnx_static {

std::optional<std::array<int32_t, 9>> first_video_display_matrix(const std::string& path) {
    const media::Input input = media::open_input(path);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        size_t size = 0;
        const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
        std::array<int32_t, 9> matrix{};
        if (data == nullptr || size < sizeof(matrix)) return std::nullopt;
        // Copied out because data belongs to the stream, which is freed when input closes on
        // return.
        std::memcpy(matrix.data(), data, sizeof(matrix));
        return matrix;
    }
    return std::nullopt;
}

}  // namespace inference_onnx_static
