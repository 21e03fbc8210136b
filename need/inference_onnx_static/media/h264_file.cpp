/*
 * Turns B, G, R pictures into an H.264 file by converting each into one reused 4:2:0 frame and
 * handing that to the muxer, which adds the sound. Everything is written under a temporary name;
 * commit() finishes the file, has it verified and only then renames it. Pictures have to come
 * before finish(), which drains the encoder.
 */
#include "media/h264_file.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <stdexcept>

#include "media/written_video.h"

namespace inference_onnx_static::cut {

namespace {

// The size plays no part. A crf holds the quality steady, so the bit rate follows the content.
alpha::VideoEncoder x264(cv::Size, int threads) {
    return {"libx264", {{"preset", "fast"}, {"crf", "18"}, {"profile", "high"}}, threads};
}

}  // namespace

const alpha::ClipFormat kH264Format{
    "H.264", x264, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, CV_8U, 255.0, "aac", false};

void H264File::ScalerFree::operator()(SwsContext* s) const {
    sws_freeContext(s);
}

namespace {

// 4:2:0 holds colour for two by two pixels: libx264 takes even sides only.
cv::Size checked_size(cv::Size size, const std::string& final_path) {
    // Runs while the muxer's arguments are made, before any encoder opens: 1921 x 1080 is refused
    // here with a clear message.
    if (size.width % 2 != 0 || size.height % 2 != 0)
        throw std::runtime_error("cannot write " + final_path + ": H.264 in 4:2:0 needs even " +
                                 "sides, the source is " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " (-b alpha keeps any size)");
    return size;
}

}  // namespace

H264File::H264File(const std::string& source_path, const std::string& final_path, cv::Size size,
                   int threads, ExistingFile existing)
    : file_(final_path, existing),
      muxer_(kH264Format, source_path, alpha::read_source(source_path), file_.temp_path(),
             final_path, checked_size(size, final_path), threads, {{"movflags", "+faststart"}}),
      frame_(muxer_.make_picture()) {
    // Accurate rounding also keeps swscale off its x86 B, G, R to 4:2:0 path, which converts
    // as BT.601 whatever it is told.
    scaler_.reset(sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr,
                                 nullptr, nullptr));
    if (!scaler_) throw std::runtime_error("cannot write " + final_path + ": no colour converter");
    // BT.709 into limited range, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 1 is full range for the source, the 0 limited range for the result; brightness stays at
    // 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation.
    sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
}

H264File::~H264File() = default;

void H264File::write(const cv::Mat& picture) {
    const std::string what = "cannot encode a frame for " + file_.final_path();
    // The converter was set up for this size and three bytes a pixel, and would read past a
    // smaller picture.
    if (picture.type() != CV_8UC3 || picture.cols != frame_->width ||
        picture.rows != frame_->height)
        throw std::logic_error(what + ": picture of another size or type");
    // The encoder may still hold the previous picture's buffer; this gives the frame a new one
    // then, so that picture is not overwritten.
    media::check(av_frame_make_writable(frame_.get()), what);
    const uint8_t* const source[1] = {picture.data};
    // Rows may lie further apart than their width: a 100-pixel-wide view into a 1920-wide picture
    // has a step of 5760 bytes, not 300.
    const int strides[1] = {static_cast<int>(picture.step[0])};
    sws_scale(scaler_.get(), source, strides, 0, picture.rows, frame_->data, frame_->linesize);
    frame_->pts = frames_++;
    muxer_.send(frame_.get());
}

void H264File::finish() {
    if (finished_) return;
    muxer_.finish();
    // Needs the closed file, so it follows the muxer's finish. finished_ is set only once this has
    // passed.
    verify_written_video(file_.temp_path(), file_.final_path(), static_cast<int>(frames_));
    finished_ = true;
}

// A failure in finish() throws before the rename, so final_path is left as it was.
void H264File::commit() {
    finish();
    file_.commit();
}

}  // namespace inference_onnx_static::cut
