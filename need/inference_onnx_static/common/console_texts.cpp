/*
 * Builds the texts that report progress, skipped or renamed pictures and failures, each returned
 * as a string for the caller to print or throw. The functions keep no state and call nothing of
 * each other, except that the progress text takes its time from format_model_time. Apart from the
 * progress text's carriage return, no line break is added here, so ending the line is left to the
 * caller.
 */
#include "common/console_texts.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace inference_onnx_static {

// Gives the shortest form of a time rounded to five decimals, with at least one decimal kept. The
// trimming looks for '.', so the numeric locale must use a point.
std::string format_model_time(double ms) {
    char fixed[64];
    // glibc prints the exactly rounded decimal, the same digits round(x, 5) keeps.
    std::snprintf(fixed, sizeof fixed, "%.5f", ms);
    // The range test needs the rounded value, not ms: 0.000096 becomes 0.00010, fails the test
    // below and comes out as 0.0001.
    const double rounded = std::strtod(fixed, nullptr);
    if (rounded != 0.0 && std::fabs(rounded) < 1e-4) {
        // Only 0.00001 to 0.00009 get here, so one digit is enough: 0.0000312 gives 3e-05. lround
        // absorbs the binary error of the product, which a plain cast could cut down to the digit
        // below.
        const long digit = std::lround(std::fabs(rounded) * 1e5);
        return std::string(rounded < 0 ? "-" : "") + std::to_string(digit) + "e-05";
    }
    std::string text = fixed;
    const size_t last = text.find_last_not_of('0');
    // Where only zeros follow the point, one of them stays: 12.50000 becomes 12.5, 12.00000
    // becomes 12.0. The point also ends the search, so the zeros of 100 are kept.
    text.erase(text[last] == '.' ? last + 2 : last + 1);
    return text;
}

// The leading carriage return makes a terminal draw each text over the one before. Unlike
// picture_line, i is shown as given.
std::string progress_text(int i, int frame_count, double ms) {
    return "\r" + std::to_string(i) + "/" + std::to_string(frame_count) + " : " +
           format_model_time(ms) + " ms";
}

std::string unreadable_frames_line(int count) {
    return std::to_string(count) +
           " frame(s) of the video could not be read; the picture before each was written in "
           "its place";
}

std::string damaged_sound_line(int count) {
    return std::to_string(count) +
           " sound packet(s) of the video could not be decoded and were left out";
}

std::string alpha_video_line(const std::string& file_name) {
    return "已生成透明视频 " + file_name;
}

std::string images_empty_line(const std::string& img_path) {
    return img_path + kImagesEmptySuffix;
}

// Every value other than 0 gets the second model's line.
std::string model_line(int model) {
    return model == 0 ? "*** 选用模型一 ***" : "*** 选用模型二 ***";
}

std::string picture_line(size_t idx, size_t total, const std::string& imgname,
                         const std::string& extension_letters) {
    // idx counts from zero and the extension comes without its dot: 0, 3, cat and jpg give "[1/3]
    // cat.jpg".
    return "[" + std::to_string(idx + 1) + "/" + std::to_string(total) + "] " + imgname + "." +
           extension_letters;
}

std::string not_a_picture_line(const std::string& imgname, const std::string& extension_letters) {
    return "*" + imgname + extension_letters + kNotAPictureSuffix;
}

std::string skipped_line(const std::string& path, const std::string& reason) {
    return kSkippedPrefix + path + ": " + reason;
}

std::string too_large_reason(int width, int height, unsigned long long max_megapixels) {
    return "too large (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; at most " + std::to_string(max_megapixels) + " megapixels are decoded)";
}

std::string too_narrow_for_model_two_reason(int width, int height, int min_side) {
    return "too narrow for model two (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; each side must reach " + std::to_string(min_side) + ")";
}

// Reports the working size beside the picture's own, whereas the too-narrow text names the least
// side length.
std::string too_thin_for_model_two_reason(int width, int height, int working_width,
                                          int working_height) {
    return "too thin for model two (" + std::to_string(width) + " x " + std::to_string(height) +
           " pixels would be worked on at " + std::to_string(working_width) + " x " +
           std::to_string(working_height) + ")";
}

std::string would_replace_input_reason(const std::string& save_path) {
    return "its result " + save_path + " would replace one of the pictures being matted";
}

std::string written_as_png_without_extension_line(const std::string& path,
                                                  const std::string& save_path) {
    return path + " has no file extension: its result is written as PNG to " + save_path;
}

std::string written_as_png_without_writer_line(const std::string& path,
                                               const std::string& save_path) {
    return path + " has an extension without a picture writer: its result is written as PNG to " +
           save_path;
}

std::string result_renamed_line(const std::string& path, const std::string& save_path,
                                const std::string& wanted_path) {
    return path + ": its result is written as " + save_path + ", since " + wanted_path +
           " is another picture's";
}

std::string earlier_result_line(const std::string& path) {
    return path + " is a result of an earlier job: it is not matted again";
}

std::string pictures_failed_message(size_t failed, size_t pictures, size_t skipped,
                                    const std::string& last_failure) {
    // The skipped part appears only above zero: "2 of 5 pictures failed, 1 skipped; the last:
    // ...".
    return std::to_string(failed) + " of " + std::to_string(pictures) + " pictures failed" +
           (skipped > 0 ? ", " + std::to_string(skipped) + " skipped" : std::string()) +
           "; the last: " + last_failure;
}

std::string no_result_written_message(size_t failed) {
    return "no result was written: " + std::to_string(failed) +
           (failed == 1 ? " picture" : " pictures") + " failed";
}

}  // namespace inference_onnx_static
