#pragma once
#include <opencv2/core.hpp>

#include <optional>
#include <string>

#include "common/file_stamp.h"
#include "models/tensor.h"
#include "ort/session.h"

namespace inference_onnx_static {

// Width and height of model two's input for an im_w x im_h picture (sides that are multiples
// of 32, near 512); a side of 0 means the picture is too narrow to be fed.
cv::Size model_two_input_size(int im_h, int im_w);

// B, G, R picture -> model two's input (1, 3, h, w), float32, R, G, B in -1..1, made in double
// precision and resized by the scale factors with INTER_AREA. The picture must be feedable.
Tensor model_two_input(const cv::Mat& frame);

// Model two: a single-image matting network, fed through its first input and read through
// its first output, whatever their names.
class SingleImageMattingModel {
  public:
    // Opens the model file with default session options; the library's error on failure.
    explicit SingleImageMattingModel(const std::string& model_path);
    // With the session's thread pools set as given.
    SingleImageMattingModel(const std::string& model_path, const ort::ThreadOptions& threads);

    // The matte for one input at the input's size, h x w float32 (axes of length 1 dropped).
    cv::Mat matte(Tensor& input);

  private:
    std::string path_;
    ort::Session session_;
    std::string input_name_;
    std::string output_name_;
};

// Input and run of model two for one feedable picture: its matte at the input's size.
cv::Mat matte_with_model_two(const cv::Mat& frame, SingleImageMattingModel& model);

// Model two's file for a whole job: the session is opened at first use and kept while the
// file stays the same (its identity, size and modification time), so a replaced file takes effect
// from the next picture without paying the loading time for every picture.
class SingleImageModelFile {
  public:
    explicit SingleImageModelFile(std::string model_path) : path_(std::move(model_path)) {}
    // Every session it opens gets these thread pools.
    SingleImageModelFile(std::string model_path, const ort::ThreadOptions& threads)
        : path_(std::move(model_path)), threads_(threads) {}

    SingleImageMattingModel& model();

  private:
    std::string path_;
    ort::ThreadOptions threads_;
    FileStamp stamp_;
    std::optional<SingleImageMattingModel> model_;
};

}  // namespace inference_onnx_static
