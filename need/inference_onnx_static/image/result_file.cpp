/*
 * Encodes a picture in memory, puts the result mark into the encoded bytes and hands them to the
 * whole-file writer. Encoding comes first, so a picture that cannot be encoded throws before the
 * output path is touched.
 */
#include "image/result_file.h"

#include <opencv2/imgcodecs.hpp>

#include <stdexcept>
#include <vector>

#include "common/whole_file.h"
#include "image/result_mark.h"

namespace inference_onnx_static {

void write_picture(const std::string& path, const cv::Mat& picture, ExistingFile existing) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "out.d/a" gives an empty extension,
    // "out.d/a.png" gives ".png".
    const std::string extension =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? ""
                                                                                : path.substr(dot);
    std::vector<uint8_t> bytes;
    bool encoded = false;
    try {
        encoded = cv::imencode(extension, picture, bytes);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("cannot write " + path + ": " + e.err);
    }
    if (!encoded) throw std::runtime_error("cannot write " + path + ": the encoder failed");
    write_whole_file(path, with_result_mark(std::move(bytes)), existing);
}

bool has_picture_writer(const std::string& path) {
    return cv::haveImageWriter(path);
}

}  // namespace inference_onnx_static
