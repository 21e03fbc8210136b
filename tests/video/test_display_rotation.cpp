// Pictures a container tells players to turn: the turn read from its display matrix, and every
// file of a video job written upright, from an upright model input.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/display.h>
}

#include <optional>
#include <vector>

#include "video/alpha_media.h"
#include "video/display_orientation.h"
#include "video/turned_clips.h"
#include "video/video_job.h"

using namespace inference_onnx_static;

namespace {

using Matrix = std::array<int32_t, 9>;

// FFmpeg's own builders: a clockwise turn by degrees, then mirrored across either axis.
Matrix built(double clockwise_degrees, bool hflip = false, bool vflip = false) {
    Matrix m{};
    av_display_rotation_set(m.data(), clockwise_degrees);
    av_display_matrix_flip(m.data(), hflip ? 1 : 0, vflip ? 1 : 0);
    return m;
}

// Where a stored picture's pixels go by the matrix's own definition (libavutil/display.h):
// (p, q) is shown at (a p + c q, b p + d q), shifted into the picture.
cv::Mat shown_by_definition(const cv::Mat& stored, const Matrix& m) {
    const int a = m[0] / 65536, b = m[1] / 65536, c = m[3] / 65536, d = m[4] / 65536;
    const cv::Size size = a != 0 ? stored.size() : cv::Size(stored.rows, stored.cols);
    cv::Mat shown(size, stored.type());
    for (int q = 0; q < stored.rows; ++q)
        for (int p = 0; p < stored.cols; ++p) {
            int x = a * p + c * q, y = b * p + d * q;
            if (a + c < 0) x += size.width - 1;
            if (b + d < 0) y += size.height - 1;
            shown.at<uint8_t>(y, x) = stored.at<uint8_t>(q, p);
        }
    return shown;
}

struct MatrixCase {
    const char* name;
    std::optional<Matrix> matrix;
    DisplayOrientation expected;
};
void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << c.name;
}

// The eight quarter-turn orientations, with the turn players apply for each.
const MatrixCase kQuarterTurns[] = {
    {"as stored", built(0), {0, false}},
    {"clockwise 90", built(90), {1, false}},
    {"180", built(180), {2, false}},
    {"clockwise 270", built(270), {3, false}},
    {"mirrored", built(0, true), {0, true}},
    {"mirrored top to bottom", built(0, false, true), {2, true}},
    {"transposed", built(90, true), {3, true}},
    {"transposed the other way", built(90, false, true), {1, true}},
};

class MatrixTurns : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixTurns, AreTheQuarterTurnPlayersApply) {
    EXPECT_EQ(orientation_from_matrix(GetParam().matrix), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(QuarterTurns, MatrixTurns, ::testing::ValuesIn(kQuarterTurns));
INSTANTIATE_TEST_SUITE_P(
    Others, MatrixTurns,
    ::testing::Values(
        // What FFmpeg 5.1 writes for "-metadata:s:v rotate=90", and plays counterclockwise.
        MatrixCase{"rotate tag 90 of FFmpeg 5.1",
                   Matrix{0, -65536, 0, 65536, 0, 0, 0, 0, 1 << 30},
                   {3, false}},
        MatrixCase{"scaled twice, clockwise 90",
                   Matrix{0, 131072, 0, -131072, 0, 0, 0, 0, 1 << 30},
                   {1, false}},
        MatrixCase{"half a degree past 90", built(90.5), {1, false}},
        MatrixCase{"-90 is 270", built(-90), {3, false}},
        MatrixCase{"450 is 90", built(450), {1, false}},
        MatrixCase{"45 degrees is left as stored", built(45), {0, false}},
        MatrixCase{"singular", Matrix{}, {0, false}},
        MatrixCase{"no matrix", std::nullopt, {0, false}}));

TEST(TurnUpright, MovesEveryPixelWhereTheMatrixShowsIt) {
    cv::Mat stored(4, 6, CV_8U);
    for (int i = 0; i < stored.rows * stored.cols; ++i)
        stored.at<uint8_t>(i) = static_cast<uint8_t>(i);
    for (const MatrixCase& c : kQuarterTurns) {
        SCOPED_TRACE(c.name);
        const DisplayOrientation orientation = orientation_from_matrix(*c.matrix);
        cv::Mat shown;
        turn_upright(stored, orientation, shown);
        const cv::Mat expected = shown_by_definition(stored, *c.matrix);
        ASSERT_EQ(shown.size(), expected.size());
        EXPECT_EQ(displayed_size(stored.size(), orientation), expected.size());
        EXPECT_EQ(cv::norm(shown, expected, cv::NORM_INF), 0.0);
    }
}

// Where the stored top-left block is shown, by the matrix's definition.
Corner expected_corner(const Matrix& m) {
    cv::Mat stored(2, 2, CV_8U, cv::Scalar(0));
    stored.at<uint8_t>(0, 0) = 255;
    return marked_corner(shown_by_definition(stored, m), 0, 255);
}

const std::string kCounting = std::string(TEST_MODELS_DIR) + "/counting.onnx";

void run_job(const std::string& model, const fs::path& clip, const fs::path& out, int color) {
    fs::create_directories(out);
    testing::internal::CaptureStdout();
    infer_rvm_video(model, clip.string(), out.string(), false, color);
    testing::internal::GetCapturedStdout();
}

cv::Mat red_of(const cv::Mat& bgr) {
    cv::Mat red;
    cv::extractChannel(bgr, red, 2);
    return red;
}

class TurnedJob : public ::testing::TestWithParam<MatrixCase> {};

// The counting model mattes red as 1 and black as 0, so the red block is where the matte is.
TEST_P(TurnedJob, EveryFileShowsTheMarkedCornerWherePlayersShowIt) {
    ScratchDir dir;
    const int width = 96, height = 64, frames = 3;
    const fs::path stored = make_marked_clip(dir.path(), "stored.mp4", width, height, frames);
    const fs::path clip =
        with_display_matrix(stored, dir.path() / "turned.mp4", *GetParam().matrix);
    run_job(kCounting, clip, dir.path() / "out", 2);

    const Corner corner = expected_corner(*GetParam().matrix);
    const cv::Size shown = GetParam().expected.clockwise_quarter_turns % 2 == 1
                               ? cv::Size(height, width)
                               : cv::Size(width, height);
    for (const char* name : {"output(video).mp4", "output(+audio).mp4"}) {
        SCOPED_TRACE(name);
        const std::vector<cv::Mat> written = decode_frames(dir.path() / "out" / name);
        ASSERT_EQ(written.size(), static_cast<size_t>(frames));
        for (const cv::Mat& frame : written) {
            ASSERT_EQ(frame.size(), shown);
            EXPECT_STREQ(corner_name(marked_corner(red_of(frame), 0, 255)), corner_name(corner));
        }
    }
    for (const char* name : {"output(alpha).mov", "output(alpha).webm"}) {
        SCOPED_TRACE(name);
        const std::vector<cv::Mat> alpha = decode_alpha(dir.path() / "out" / name);
        ASSERT_EQ(alpha.size(), static_cast<size_t>(frames));
        for (const cv::Mat& plane : alpha) {
            ASSERT_EQ(plane.size(), shown);
            EXPECT_STREQ(corner_name(marked_corner(plane, 0, 1)), corner_name(corner));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TurnedJob,
                         ::testing::Values(kQuarterTurns[0], kQuarterTurns[1], kQuarterTurns[2],
                                           kQuarterTurns[3], kQuarterTurns[4], kQuarterTurns[6]));

// The heavy model's random convolutions see which way up a picture is: a turned clip must
// give what the same clip stored upright gives, so the model was fed the upright picture.
TEST(UprightModelInput, ATurnedClipIsMattedAsTheSameClipStoredUpright) {
    ScratchDir dir;
    const int width = 96, height = 64, frames = 2;
    const fs::path stored =
        make_marked_clip(dir.path(), "stored.mp4", width, height, frames, "png");
    const fs::path turned = with_display_matrix(stored, dir.path() / "turned.mp4", built(90));
    const fs::path upright = make_marked_clip(dir.path(), "upright.mp4", width, height, frames,
                                              "png", "transpose=clock");
    const std::string heavy = std::string(TEST_MODELS_DIR) + "/heavy.onnx";
    run_job(heavy, turned, dir.path() / "turned", 0);
    run_job(heavy, upright, dir.path() / "upright", 0);
    const std::vector<cv::Mat> from_turned =
        decode_frames(dir.path() / "turned" / "output(video).mp4");
    const std::vector<cv::Mat> from_upright =
        decode_frames(dir.path() / "upright" / "output(video).mp4");
    ASSERT_EQ(from_turned.size(), static_cast<size_t>(frames));
    ASSERT_EQ(from_upright.size(), static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        const size_t at = static_cast<size_t>(k);
        ASSERT_EQ(from_turned[at].size(), cv::Size(height, width));
        ASSERT_EQ(from_upright[at].size(), cv::Size(height, width));
        // The same pictures into the same encoder: the same file, but for the encoder's rounding.
        EXPECT_LE(cv::norm(from_turned[at], from_upright[at], cv::NORM_INF), 2.0) << "frame " << k;
    }
}

}  // namespace
