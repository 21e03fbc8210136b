#include "image/alpha_writer.h"

#include <stdexcept>

#include "image/image_entries.h"
#include "image/picture_decode.h"
#include "image/result_file.h"

namespace inference_onnx_static {

namespace {

std::string size_text(const cv::Size& s) {
    return std::to_string(s.width) + " x " + std::to_string(s.height);
}

}  // namespace

cv::Mat alpha_result_picture(const std::string& entry_path, const cv::Mat& matte) {
    const cv::Mat rgba = decode_rgba(entry_path);
    if (rgba.size() != matte.size())
        throw SecondDecodeError("the two decodes of " + entry_path + " disagree: " +
                                size_text(rgba.size()) + " against " + size_text(matte.size()));
    // One pass: the colours in the writer's B, G, R order, the alpha from the matte.
    cv::Mat bgra(rgba.size(), CV_8UC4);
    const cv::Mat sources[] = {rgba, matte};
    const int from_to[] = {0, 2, 1, 1, 2, 0, 4, 3};
    cv::mixChannels(sources, 2, &bgra, 1, from_to, 4);
    // Black where nothing shows, so a viewer that ignores alpha shows no old background there.
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    bgra.setTo(cv::Scalar::all(0), alpha == 0);
    return bgra;
}

void write_alpha_result(const std::string& entry_path, const cv::Mat& matte,
                        const std::string& output_path, const std::string& imgname) {
    const std::string save_path = join_path(output_path, alpha_file_name(imgname));
    write_picture(save_path, alpha_result_picture(entry_path, matte));
}

}  // namespace inference_onnx_static
