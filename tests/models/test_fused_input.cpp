/*
 * Checks that resize_normalize, which goes from picture to model tensor in one call, gives bit for
 * bit the floats of cv::resize followed by normalize. library_input makes that reference and
 * same_floats compares the two. The parameterized tests run them over many size pairs, both
 * instruction settings and, for random content, two thread counts. resize_path tells which route a
 * size and type take, and it is checked both beside the floats and in a table of its own. The
 * other tests cover regions of larger pictures, reused tensors, refused channel counts and the
 * frame pipeline's input.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "common/opencv_threads.h"
#include "models/fused_input.h"
#include "models/preprocessing.h"
#include "video/frame_pipeline.h"

using inference_onnx_static::Instructions;
using inference_onnx_static::normalize;
using inference_onnx_static::OpenCvThreads;
using inference_onnx_static::resize_normalize;
using inference_onnx_static::resize_path;
using inference_onnx_static::ResizePath;
using inference_onnx_static::Tensor;

namespace {

const cv::Size kModel{1280, 720};

// The model's input as it was made before: cv::resize, then normalize (one OpenCV thread, so the
// reference itself cannot vary with the split of its rows).
Tensor library_input(const cv::Mat& picture, cv::Size target) {
    const OpenCvThreads one(1);
    cv::Mat resized;
    cv::resize(picture, resized, target);
    return normalize(resized);
}

// The same size and seed give the same picture on each run, so a failure can be repeated. The
// upper bound of fill is exclusive: 256 lets the byte 255 occur.
cv::Mat random_picture(cv::Size size, int seed) {
    cv::Mat m(size, CV_8UC3);
    cv::RNG rng(static_cast<uint64_t>(seed));
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// Compares every float bit for bit and names the first that differs.
::testing::AssertionResult same_floats(const Tensor& got, const Tensor& want) {
    // Shape and length are compared first, so the loop can index both tensors with one counter.
    if (got.shape != want.shape) return ::testing::AssertionFailure() << "shapes differ";
    if (got.data.size() != want.data.size()) return ::testing::AssertionFailure() << "sizes differ";
    // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal. The failure
    // text also scales the wanted value back to a byte, so 0.50196 reads as about 128/255.
    for (size_t i = 0; i < got.data.size(); ++i)
        if (std::memcmp(&got.data[i], &want.data[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "element " << i << " of " << got.data.size() << ": " << got.data[i]
                   << " instead of " << want.data[i] << " (" << want.data[i] * 255 << "/255)";
    return ::testing::AssertionSuccess();
}

// A source and target size with the route that resize_path must choose for the pair when the
// picture is CV_8UC3.
struct SizeCase {
    cv::Size source;
    cv::Size target;
    ResizePath path;
};

// Lets gtest print a failing parameter as "1920x1080 -> 1280x720" instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
    return os << c.source.width << "x" << c.source.height << " -> " << c.target.width << "x"
              << c.target.height;
}

class FusedInput : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FusedInput, EveryFloatAsResizeThenNormalize) {
    const SizeCase c = GetParam();
    // Asserted before any floats are compared: if the pair took another route, equal floats would
    // say nothing about the loop this case is meant to reach.
    ASSERT_EQ(resize_path(c.source, CV_8UC3, c.target), c.path);
    // The seed comes from the sizes, for example 1920 * 1080 + 1280 = 2074880, so cases differ in
    // content yet each stays the same from run to run.
    const cv::Mat picture = random_picture(c.source, c.source.area() + c.target.width);
    const Tensor want = library_input(picture, c.target);
    // Four runs per case against one reference. Splitting the rows among threads or changing the
    // instruction set must not alter a single bit.
    for (const int threads : {1, 4})
        for (const Instructions instructions : {Instructions::best, Instructions::baseline}) {
            const OpenCvThreads pool(threads);
            // Tensor and buffer are new for each run, so floats left by an earlier run cannot hide
            // a missed write, and the buffer check below starts from an empty matrix.
            Tensor got;
            cv::Mat buffer;
            resize_normalize(picture, c.target, got, buffer, instructions);
            EXPECT_TRUE(same_floats(got, want))
                << threads << " thread(s), "
                << (instructions == Instructions::best ? "all" : "baseline") << " instructions";
            // The resized picture is made only where cv::resize makes it.
            EXPECT_EQ(buffer.empty(), c.path != ResizePath::library);
        }
}

// Extremes the random content rarely gives: full bytes, where a weight sum over 2048 would
// overflow a byte, and hard edges, where the rounding of each tap shows.
TEST_P(FusedInput, SaturatedAndEdgeContent) {
    const SizeCase c = GetParam();
    cv::Mat white(c.source, CV_8UC3, cv::Scalar::all(255));
    cv::Mat stripes(c.source, CV_8UC3, cv::Scalar::all(0));
    // Builds a checkerboard of blocks 3 pixels wide and 2 high. At x = 3, y = 0 the sum is 1 + 0,
    // odd, so the pixel is coloured; at x = 3, y = 2 it is 1 + 1, even, and stays black. The
    // channels 255, 1 and 254 differ, so a swap of channels shows too.
    for (int y = 0; y < stripes.rows; ++y)
        for (int x = 0; x < stripes.cols; ++x)
            if ((x / 3 + y / 2) % 2) stripes.at<cv::Vec3b>(y, x) = cv::Vec3b(255, 1, 254);
    // The list copies only the matrix headers; the pixels are shared with white and stripes.
    for (const cv::Mat& picture : {white, stripes})
        for (const Instructions instructions : {Instructions::best, Instructions::baseline}) {
            Tensor got;
            cv::Mat buffer;
            resize_normalize(picture, c.target, got, buffer, instructions);
            EXPECT_TRUE(same_floats(got, library_input(picture, c.target)));
        }
}

// Sources around the model's size: equal, one pixel more or less, exactly double, and double on
// one side only, which stays bilinear. The 1x1, 3x2 and 2x3 sources leave few or no neighbours to
// blend, so the edge handling decides much of the result.
INSTANTIATE_TEST_SUITE_P(ToModelSize, FusedInput,
                         ::testing::Values(SizeCase{{1920, 1080}, kModel, ResizePath::bilinear},
                                           SizeCase{{3840, 2160}, kModel, ResizePath::bilinear},
                                           SizeCase{{2560, 1440}, kModel, ResizePath::half},
                                           SizeCase{{1280, 720}, kModel, ResizePath::same_size},
                                           SizeCase{{1281, 721}, kModel, ResizePath::bilinear},
                                           SizeCase{{1279, 719}, kModel, ResizePath::bilinear},
                                           SizeCase{{640, 360}, kModel, ResizePath::bilinear},
                                           SizeCase{{854, 480}, kModel, ResizePath::bilinear},
                                           SizeCase{{720, 1280}, kModel, ResizePath::bilinear},
                                           SizeCase{{1, 1}, kModel, ResizePath::bilinear},
                                           SizeCase{{3, 2}, kModel, ResizePath::bilinear},
                                           SizeCase{{2, 3}, kModel, ResizePath::bilinear},
                                           SizeCase{{4000, 100}, kModel, ResizePath::bilinear},
                                           SizeCase{{100, 4000}, kModel, ResizePath::bilinear},
                                           SizeCase{{2560, 720}, kModel, ResizePath::bilinear},
                                           SizeCase{{1280, 1440}, kModel, ResizePath::bilinear},
                                           SizeCase{{2561, 1441}, kModel, ResizePath::bilinear},
                                           SizeCase{{7680, 4320}, kModel, ResizePath::bilinear}));

// Other targets reach the loops' scalar ends: widths that are not a multiple of 16 pixels.
INSTANTIATE_TEST_SUITE_P(OtherTargets, FusedInput,
                         ::testing::Values(SizeCase{{1920, 1080}, {37, 23}, ResizePath::bilinear},
                                           SizeCase{{5, 4}, {13, 11}, ResizePath::bilinear},
                                           SizeCase{{13, 11}, {5, 4}, ResizePath::bilinear},
                                           SizeCase{{1, 7}, {9, 1}, ResizePath::bilinear},
                                           SizeCase{{2, 2}, {1, 1}, ResizePath::half},
                                           SizeCase{{74, 46}, {37, 23}, ResizePath::half},
                                           SizeCase{{640, 360}, {1283, 721}, ResizePath::bilinear},
                                           SizeCase{{3, 3}, {2, 2}, ResizePath::bilinear}));

TEST(FusedInput, PictureInsideALargerOneReadsOnlyItsRows) {
    // A region of a wider picture: its rows are not contiguous, and its right edge has bytes after.
    const cv::Mat whole = random_picture({2000, 1200}, 7);
    // The region ends at column 1953 of 2000 and row 1097 of 1200, so real pixels lie on all four
    // sides. A row uses 5760 bytes while the next starts 6000 bytes on; code that took the rows as
    // packed, or read past the right edge, would give other floats.
    const cv::Mat region = whole(cv::Rect(33, 17, 1920, 1080));
    Tensor got;
    cv::Mat buffer;
    resize_normalize(region, kModel, got, buffer);
    // The clone packs the region into a matrix of its own, so the reference has no surrounding
    // pixels to read.
    EXPECT_TRUE(same_floats(got, library_input(region.clone(), kModel)));
}

// Both pictures end at the same model size, so the tensor already has the right shape at the
// second call. Any float not written again would still belong to the first picture and fail the
// comparison.
TEST(FusedInput, ReusedTensorTakesTheNewPicture) {
    Tensor t;
    cv::Mat buffer;
    resize_normalize(random_picture({1920, 1080}, 1), kModel, t, buffer);
    const cv::Mat second = random_picture({854, 480}, 2);
    resize_normalize(second, kModel, t, buffer);
    EXPECT_TRUE(same_floats(t, library_input(second, kModel)));
}

TEST(FusedInput, LibraryPathKeepsNormalizesError) {
    Tensor t;
    cv::Mat buffer;
    // One channel sends the picture down the library route, where the resize succeeds for any
    // channel count and the error has to come from normalize.
    const cv::Mat gray(1080, 1920, CV_8UC1, cv::Scalar(9));
    EXPECT_THROW(resize_normalize(gray, kModel, t, buffer), std::invalid_argument);
    EXPECT_EQ(buffer.size(), kModel);  // cv::resize ran; normalize refused its result
}

TEST(FusedInput, FramePipelinesInputKeepsNoResizedCopy) {
    // The reader thread's input: the model's floats, and no resized frame where none was made.
    inference_onnx_static::ModelInput input;
    const cv::Mat frame = random_picture({1920, 1080}, 3);
    inference_onnx_static::prepare_model_input(frame, input);
    EXPECT_TRUE(same_floats(input.src, library_input(frame, kModel)));
    EXPECT_TRUE(input.resized.empty());
    // Four channels also take the library route, and the error must reach the caller of
    // prepare_model_input. This comes last because it reuses the input whose fields were checked
    // above.
    const cv::Mat four(1080, 1920, CV_8UC4, cv::Scalar::all(5));
    EXPECT_THROW(inference_onnx_static::prepare_model_input(four, input), std::invalid_argument);
}

// Like SizeCase but with the matrix type, since the route depends on depth and channel count as
// well as on the sizes.
struct PathCase {
    cv::Size source;
    int type;
    cv::Size target;
    ResizePath path;
};

TEST(ResizePath, Table) {
    // Same size and half are chosen only for CV_8UC3: 1280x720 with four channels goes to the
    // library although nothing needs resizing. Empty sources and targets go there too, which
    // leaves their handling to cv::resize.
    const PathCase cases[] = {
        {{1280, 720}, CV_8UC3, kModel, ResizePath::same_size},
        {{2560, 1440}, CV_8UC3, kModel, ResizePath::half},
        // halving one side only, or nearly both, is cv::resize's bilinear path
        {{2560, 1441}, CV_8UC3, kModel, ResizePath::bilinear},
        {{2559, 1440}, CV_8UC3, kModel, ResizePath::bilinear},
        {{2560, 720}, CV_8UC3, kModel, ResizePath::bilinear},
        // a third on both sides is a whole factor too, yet only halves take the area path
        {{3840, 2160}, CV_8UC3, kModel, ResizePath::bilinear},
        {{5120, 2880}, CV_8UC3, kModel, ResizePath::bilinear},
        {{1920, 1080}, CV_8UC3, kModel, ResizePath::bilinear},
        {{1, 1}, CV_8UC3, kModel, ResizePath::bilinear},
        {{1920, 1080}, CV_8UC1, kModel, ResizePath::library},
        {{1920, 1080}, CV_8UC4, kModel, ResizePath::library},
        {{1920, 1080}, CV_32FC3, kModel, ResizePath::library},
        {{1920, 1080}, CV_16UC3, kModel, ResizePath::library},
        {{1280, 720}, CV_8UC4, kModel, ResizePath::library},
        {{0, 0}, CV_8UC3, kModel, ResizePath::library},
        {{1920, 0}, CV_8UC3, kModel, ResizePath::library},
        {{1920, 1080}, CV_8UC3, {0, 720}, ResizePath::library},
        // offsets of a side this long would not fit an int
        {{INT_MAX / 4, 2}, CV_8UC3, kModel, ResizePath::library},
        {{2, INT_MAX / 4}, CV_8UC3, kModel, ResizePath::library},
    };
    // The type is printed as OpenCV's number, so CV_8UC3 shows as 16 and CV_8UC4 as 24.
    for (const PathCase& c : cases)
        EXPECT_EQ(resize_path(c.source, c.type, c.target), c.path)
            << c.source.width << "x" << c.source.height << " type " << c.type;
}

}  // namespace
