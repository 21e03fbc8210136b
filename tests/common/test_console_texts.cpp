/*
 * Pins the console texts to exact strings, so any change in wording, spacing or rounding shows up
 * as a failure. One table feeds times to format_model_time(), a plain test covers the progress
 * text, and a second table holds finished lines beside the expected ones. A new text needs only a
 * new row in the matching table.
 */
#include <gtest/gtest.h>

#include "common/console_texts.h"

using namespace inference_onnx_static;

struct TimeCase {
    double ms;
    const char* text;  // what Python prints for round(ms, 5)
};
// GoogleTest finds this overload by the argument's type and uses it to describe a failing row.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.ms << " ms";
}

class ModelTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ModelTime, IsRoundedToFiveDecimalsInShortestForm) {
    EXPECT_EQ(format_model_time(GetParam().ms), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelTime,
    ::testing::Values(TimeCase{35.123456, "35.12346"}, TimeCase{40.0, "40.0"}, TimeCase{0.1, "0.1"},
                      TimeCase{0.0, "0.0"}, TimeCase{100.000004, "100.0"},
                      TimeCase{1234.5678949, "1234.56789"},
                      TimeCase{12345678.123456, "12345678.12346"},
                      // ties as the binary value lies: 0.123455 is stored just below the half
                      TimeCase{0.123455, "0.12345"}, TimeCase{0.1234550001, "0.12346"},
                      TimeCase{0.0001, "0.0001"}, TimeCase{0.000095, "0.0001"},
                      // below 0.0001 the exponent form, as Python's repr
                      TimeCase{0.000014, "1e-05"}, TimeCase{0.000074, "7e-05"},
                      TimeCase{0.000004, "0.0"}));

// The carriage return sends the cursor back to the start of the line, so each progress text
// overwrites the last; a line end would stack them.
TEST(ProgressText, StartsWithCarriageReturnAndHasNoLineEnd) {
    EXPECT_EQ(progress_text(1, 24, 40.0), "\r1/24 : 40.0 ms");
    // A total of 0 is printed as it is, and the time goes through the same five-decimal rounding.
    EXPECT_EQ(progress_text(12, 0, 3.14159265), "\r12/0 : 3.14159 ms");
}

namespace {

// The label only names the row in failure output and takes no part in the comparison.
struct LineCase {
    const char* label;
    // As a std::string it makes EXPECT_EQ compare characters; two plain char pointers would be
    // compared by address.
    std::string made;      // by the table
    const char* expected;  // the bytes the user's console has always shown
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

class ConsoleLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLine, KeepsItsBytes) {
    EXPECT_EQ(GetParam().made, GetParam().expected);
}

// Several rows fix a rule besides the wording. picture_line() counts from 0, so index 2 of 12
// prints [3/12], and an empty extension still leaves the dot in "old.". model_line() treats any
// value but 0 as model two, here -3. In the too thin row, raising the side of 1 to 512 multiplies
// the other by the same factor: 511 x 512 = 261632. The last two rows cover singular and plural.
INSTANTIATE_TEST_SUITE_P(
    EveryLine, ConsoleLine,
    ::testing::Values(
        LineCase{"video start", kVideoStartLine, "---------- 1.开始处理... ----------"},
        LineCase{"video sound", kVideoSoundLine, "---------- 2.压制视频... ----------"},
        LineCase{"video done", kVideoDoneLine, "!!! 完成 !!!"},
        LineCase{"end of frames", kVideoEndOfFramesLine, "skip!"},
        LineCase{"no sound", kVideoWithoutSoundLine, "源视频没有声音, output(+audio).mp4 只有画面"},
        LineCase{"unreadable frames", unreadable_frames_line(3),
                 "3 frame(s) of the video could not be read; the picture before each was written "
                 "in its place"},
        LineCase{"transparent video", alpha_video_line("output(alpha).webm"),
                 "已生成透明视频 output(alpha).webm"},
        LineCase{"images start", kImagesStartLine, "---------- 开始批量处理图片... ----------"},
        LineCase{"images done", kImagesDoneLine, "!!! 全部完成 !!!"},
        LineCase{"images folder empty", images_empty_line("./my inputs"),
                 "./my inputs文件夹为空，请放入图片！"},
        LineCase{"model one", model_line(0), "*** 选用模型一 ***"},
        LineCase{"model two", model_line(1), "*** 选用模型二 ***"},
        LineCase{"model two for any other value", model_line(-3), "*** 选用模型二 ***"},
        LineCase{"picture", picture_line(2, 12, "cat", "jpg"), "[3/12] cat.jpg"},
        LineCase{"picture without extension", picture_line(0, 1, "old", ""), "[1/1] old."},
        LineCase{"not a picture", not_a_picture_line("notes", "txt"),
                 "*notestxt* 处理失败。文件夹内必须全部为图片!!!"},
        LineCase{"skipped", skipped_line("in/a.png", "a reason"), "skipped in/a.png: a reason"},
        LineCase{"too large", too_large_reason(20000, 30000, 100),
                 "too large (20000 x 30000 pixels; at most 100 megapixels are decoded)"},
        LineCase{"too narrow", too_narrow_for_model_two_reason(20, 600, 32),
                 "too narrow for model two (20 x 600 pixels; each side must reach 32)"},
        LineCase{"too thin", too_thin_for_model_two_reason(1, 511, 512, 261632),
                 "too thin for model two (1 x 511 pixels would be worked on at 512 x 261632)"},
        LineCase{"would replace an input", would_replace_input_reason("in/a_out.png"),
                 "its result in/a_out.png would replace one of the pictures being matted"},
        LineCase{"no extension",
                 written_as_png_without_extension_line("in/scan", "out/scan_out.png"),
                 "in/scan has no file extension: its result is written as PNG to out/scan_out.png"},
        LineCase{"no writer", written_as_png_without_writer_line("in/p.jfif", "out/p_out.png"),
                 "in/p.jfif has an extension without a picture writer: its result is written as "
                 "PNG to out/p_out.png"},
        LineCase{"one picture failed", no_result_written_message(1),
                 "no result was written: 1 picture failed"},
        LineCase{"pictures failed", no_result_written_message(2),
                 "no result was written: 2 pictures failed"}));

}  // namespace
