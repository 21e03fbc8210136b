#include "image/result_file.h"

#include <opencv2/imgcodecs.hpp>

#include "common/pending_output.h"

namespace inference_onnx_static {

bool write_picture(const std::string& path, const cv::Mat& picture) {
    PendingOutput out(path);
    if (!cv::imwrite(out.temp_path(), picture)) return false;
    out.commit();
    return true;
}

}  // namespace inference_onnx_static
