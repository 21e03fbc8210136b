#pragma once
#include <cstddef>
#include <string>

namespace inference_onnx_static {

// The console lines a worker prints, made in one place. The window's progress reader matches
// the same constants and patterns, so a wording changed here changes both sides.

// Milliseconds rounded to 5 decimals in their shortest form with at least one digit after
// the point (35.12346, 40.0); below 0.0001 the exponent form "7e-05" is used, as Python's
// float repr does. Values of 1e16 and more are not expected and print in fixed form.
std::string format_model_time(double ms);

// ---- the video job

inline constexpr char kVideoStartLine[] = "---------- 1.开始处理... ----------";
inline constexpr char kVideoSoundLine[] = "---------- 2.压制视频... ----------";
inline constexpr char kVideoDoneLine[] = "!!! 完成 !!!";
// Printed right after the last frame's progress text, which has no line end of its own.
inline constexpr char kVideoEndOfFramesLine[] = "skip!";
inline constexpr char kVideoWithoutSoundLine[] = "源视频没有声音, output(+audio).mp4 只有画面";

// The carriage-return progress text of frame i: "\r<i>/<frame_count> : <ms> ms".
std::string progress_text(int i, int frame_count, double ms);
// What the reader matches in one progress text (after its carriage return): frame, count.
inline constexpr char kFrameProgressPattern[] = "^(\\d+)/(-?\\d+) : \\S+ ms";

// "3 frame(s) of the video could not be read; the picture before each was written in its place"
std::string unreadable_frames_line(int count);
// "2 sound packet(s) of the video could not be decoded and were left out"
std::string damaged_sound_line(int count);
// "已生成透明视频 output(alpha).mov": one transparent video in place.
std::string alpha_video_line(const std::string& file_name);

// ---- the image job

inline constexpr char kImagesStartLine[] = "---------- 开始批量处理图片... ----------";
inline constexpr char kImagesDoneLine[] = "!!! 全部完成 !!!";
// Follows the images folder's path directly, in the one line of a job with no entries.
inline constexpr char kImagesEmptySuffix[] = "文件夹为空，请放入图片！";
std::string images_empty_line(const std::string& img_path);

// "*** 选用模型一 ***" for model 0, "*** 选用模型二 ***" for any other.
std::string model_line(int model);

// "[3/12] cat.jpg" for idx 2 of 12: the name, a dot, and the extension without its dot.
std::string picture_line(size_t idx, size_t total, const std::string& imgname,
                         const std::string& extension_letters);
// What the reader matches in a picture line: the picture's number from 1, and the total.
inline constexpr char kPictureLinePattern[] = "^\\[(\\d+)/(\\d+)\\] ";

// "*notestxt* 处理失败。文件夹内必须全部为图片!!!": no dot between name and extension.
std::string not_a_picture_line(const std::string& imgname, const std::string& extension_letters);

// What the reader matches in the line of a picture that is not a picture at all.
inline constexpr char kNotAPictureSuffix[] = "* 处理失败。文件夹内必须全部为图片!!!";

// "skipped in/a.png: <reason>"
std::string skipped_line(const std::string& path, const std::string& reason);
// What the reader matches at the start of a skipped line.
inline constexpr char kSkippedPrefix[] = "skipped ";
// The reasons of skipped_line.
std::string too_large_reason(int width, int height, unsigned long long max_megapixels);
std::string too_narrow_for_model_two_reason(int width, int height, int min_side);
std::string too_thin_for_model_two_reason(int width, int height, int working_width,
                                          int working_height);
std::string would_replace_input_reason(const std::string& save_path);

// Notes printed before a result is written in another format than its name says.
std::string written_as_png_without_extension_line(const std::string& path,
                                                  const std::string& save_path);
std::string written_as_png_without_writer_line(const std::string& path,
                                               const std::string& save_path);
// "in/a.png: its result is written as out/a-2_out.png, since out/a_out.png is another picture's"
std::string result_renamed_line(const std::string& path, const std::string& save_path,
                                const std::string& wanted_path);

// "in/a_out.png is a result of an earlier job: it is not matted again"
std::string earlier_result_line(const std::string& path);

// The error that ends an image job in which pictures failed and none was written.
std::string no_result_written_message(size_t failed);
// What the reader matches in that error (after the worker's name): the count.
inline constexpr char kNoResultWrittenPattern[] = "no result was written: (\\d+) pictures? failed$";

// "3 of 40 pictures failed, 2 skipped; the last: cannot write out/p_out.png: no space left on
// device": the error that ends an image job in which a picture failed.
std::string pictures_failed_message(size_t failed, size_t pictures, size_t skipped,
                                    const std::string& last_failure);
// What the reader matches in that error: failed, pictures, skipped (may be absent), the last.
inline constexpr char kPicturesFailedPattern[] =
    "(\\d+) of (\\d+) pictures failed(?:, (\\d+) skipped)?; the last: (.*)$";

}  // namespace inference_onnx_static
