// The per-frame loops around the model (normalize, composite with its value check, matte
// picture) against their formulas written out plainly, on edge values and odd widths that leave
// vector tails: every byte and float must be the same.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "models/output_check.h"
#include "models/preprocessing.h"
#include "render/compositing.h"
#include "render/result_picture.h"
#include "render/row_kernels.h"
#include "support/made_up_result.h"

using namespace inference_onnx_static;

namespace {

// The formulas as the video job has always computed them, one value at a time.
uint8_t composite_reference(float f, float a, double bg) {
    // The grouping decides the last bit: f * a and 1.0f - a are rounded to float first, and the
    // sum and the scaling by 255 then run in double. Doing either float step in double can move a
    // result across an integer and change the byte.
    const double v = (static_cast<double>(f * a) + bg * static_cast<double>(1.0f - a)) * 255.0;
    // Truncates towards zero, then keeps the low byte, so nothing saturates: f = -0.3 with a = 1
    // gives -76.5, then -76, then 180. The int32 cast needs v to fit: 2048.5 already fails the
    // value check, so two accepted values multiply to at most about 1.07e9 after the scaling,
    // below 2^31.
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Unlike the composite, the product is rounded to float before it is widened. The low byte is kept
// here too: a = 2.5 gives 637.5, then 637, then 637 - 512 = 125.
uint8_t matte_reference(float a) {
    return static_cast<uint8_t>(static_cast<int64_t>(static_cast<double>(a * 255.0f)));
}

// Values where the arithmetic is most likely to differ: 0, 1, the quotients k / 255 (some above 1)
// and their float neighbours (results just below and above an integer), negatives, values above 1,
// the check's limit.
std::vector<float> edge_values() {
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0f,
                            0.5f,
                            -0.3f,
                            -1.0f,
                            1.01f,
                            2.5f,
                            7.0f,
                            kLargestModelValue,
                            -kLargestModelValue,
                            1e-30f,
                            -1e-30f};
    // A k above 255 makes the byte wrap rather than stop at 255, which a saturating vector pack
    // would get wrong.
    for (int k : {1, 2, 3, 51, 85, 119, 127, 128, 153, 170, 254, 255, 257, 263, 300, 511}) {
        const float q = static_cast<float>(k) / 255.0f;
        v.insert(v.end(), {q, std::nextafter(q, 0.0f), std::nextafter(q, 2.0f),
                           static_cast<float>(static_cast<double>(k) / 255.0)});
    }
    return v;
}

// A plane of n values: the edge values in turn (shifted by offset, so the planes pair different
// ones), every third position a random value in -0.1 .. 1.1.
std::vector<float> plane_of(size_t n, size_t offset, cv::RNG& rng) {
    static const std::vector<float> edges = edge_values();
    std::vector<float> p(n);
    // With offset 0, position 0 takes edge 0 (0.0); with offset 3 it takes edge 3 (0.5), so a
    // colour and an alpha at one position differ. Random draws advance the caller's rng, so the
    // order of calls decides the values.
    for (size_t i = 0; i < n; ++i)
        p[i] = i % 3 == 2 ? rng.uniform(-0.1f, 1.1f) : edges[(i * 7 + offset) % edges.size()];
    return p;
}

// A 256-bit register holds eight floats, so 1 and 7 never fill one. 15, 16 and 17 lie around a
// step of 16 pixels, and 33 = 2 * 16 + 1 and 1281 = 80 * 16 + 1 leave a single pixel over.
const int kWidths[] = {1, 7, 15, 16, 17, 33, 1281};

// The first and third have three different channels, so a kernel that swaps R and B gives other
// bytes wherever the background shows through.
const BackgroundRgb kBackgrounds[] = {
    {0.47, 1.0, 0.6}, {0.0, 0.0, 1.0}, {1.0 / 255, 128.0 / 255, 254.0 / 255}};

using CompositeKernel = bool (*)(const ModelRow&, const BackgroundRgb&, float, int, uint8_t*);
using MatteKernel = void (*)(const float*, int, uint8_t*);

struct Kernels {
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    CompositeKernel composite;
    MatteKernel matte;
    bool needs_avx2;
};

// The "chosen" entry is never skipped, so the kernels that callers get by default are tested on
// every machine.
const Kernels kKernels[] = {
    {"portable", composite_row_portable, matte_row_portable, false},
    {"avx2", composite_row_avx2, matte_row_avx2, true},
    {"chosen", composite_row, matte_row, false},
};

// GoogleTest finds this by the argument's namespace, so it must stay beside Kernels; without it a
// failure would print the struct's raw bytes.
void PrintTo(const Kernels& kernels, std::ostream* os) {
    *os << kernels.name;
}

class RowKernels : public ::testing::TestWithParam<Kernels> {
  protected:
    // A skip in SetUp keeps the test body from running, so no AVX2 instruction is reached on a
    // processor that lacks them.
    void SetUp() override {
        if (GetParam().needs_avx2 && !processor_has_avx2())
            GTEST_SKIP() << "this processor has no AVX2";
    }
};

struct Row {
    std::vector<float> r, g, b, a;
    // The pointers hold only while this Row lives and its vectors are not resized.
    ModelRow view() const { return {r.data(), g.data(), b.data(), a.data()}; }
};

// Alphas of whole runs of 0 or 1, as in a matte's background and foreground, besides mixed ones.
enum class Alpha { mixed, zeros, minus_zeros, ones, runs };
// Written out by hand, so a new enumerator is not tested until it is added here. Minus zero
// compares equal to 0 but has its sign bit set, so a shortcut that tests bits and one that tests
// values can part there.
const Alpha kAlphas[] = {Alpha::mixed, Alpha::zeros, Alpha::minus_zeros, Alpha::ones, Alpha::runs};

// The planes are drawn before the alpha is overwritten, so each kind uses up the same number of
// random values. Braces fix the order of the draws to r, g, b, a, which keeps a seed's rows
// repeatable.
Row row_of(int w, cv::RNG& rng, Alpha alpha = Alpha::mixed) {
    const size_t n = static_cast<size_t>(w);
    Row row{plane_of(n, 0, rng), plane_of(n, 5, rng), plane_of(n, 11, rng), plane_of(n, 3, rng)};
    // For runs, x 0..15 give 0, 16..31 give 1 and 32..47 give 0 again except the 0.5 at 40, which
    // only the width 1281 reaches.
    for (size_t x = 0; x < n && alpha != Alpha::mixed; ++x)
        row.a[x] = alpha == Alpha::zeros         ? 0.0f
                   : alpha == Alpha::minus_zeros ? -0.0f
                   : alpha == Alpha::ones        ? 1.0f
                   : x == 40                     ? 0.5f  // one soft value inside a run of 0
                                                 : static_cast<float>(x / 16 % 2);
    return row;
}

}  // namespace

// A limit of 0 must turn the check off: the row holds values above 0 and the kernel still has to
// return true. With the real limit the rows hold that limit with both signs, so the limit itself
// must pass.
TEST_P(RowKernels, CompositeGivesTheFormulasBytesWithAndWithoutTheCheck) {
    cv::RNG rng(5);
    for (const int w : kWidths)
        for (const BackgroundRgb& bg : kBackgrounds)
            for (const float largest : {0.0f, kLargestModelValue})
                for (const Alpha alpha : kAlphas) {
                    const Row row = row_of(w, rng, alpha);
                    // One byte more than the row needs, as a guard: a vector store that runs past
                    // the tail would change it.
                    std::vector<uint8_t> out(3 * static_cast<size_t>(w) + 1, 0xA5);
                    ASSERT_TRUE(GetParam().composite(row.view(), bg, largest, w, out.data()))
                        << "width " << w;
                    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
                        const float a = row.a[x];
                        // The picture holds B, G, R, so byte 0 of a pixel comes from the b plane
                        // and byte 2 from the r plane.
                        ASSERT_EQ(out[3 * x], composite_reference(row.b[x], a, bg.b))
                            << "width " << w << ", alpha kind " << static_cast<int>(alpha)
                            << ", at " << x;
                        ASSERT_EQ(out[3 * x + 1], composite_reference(row.g[x], a, bg.g)) << x;
                        ASSERT_EQ(out[3 * x + 2], composite_reference(row.r[x], a, bg.r)) << x;
                    }
                    EXPECT_EQ(out.back(), 0xA5) << "written past the row of width " << w;
                }
}

TEST_P(RowKernels, AnyValueOutOfRangeFailsTheCheckWhereverItIs) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // NaN compares false with everything, so a check written as "value > limit" would let it
    // through. The nextafter value is the smallest float past the limit.
    const float faults[] = {
        std::nanf(""), kInf, -kInf, 2048.5f, std::nextafter(kLargestModelValue, kInf), -3e38f};
    cv::RNG rng(9);
    for (const int w : kWidths)
        for (int plane = 0; plane < 4; ++plane)
            for (const int at : {0, w / 2, w - 1})  // the last one sits in the tail
                for (const float fault : faults)
                    for (const Alpha alpha : kAlphas) {
                        // Built anew for each case, since the value written below would otherwise
                        // stay in the row. With alpha 0 or 1 a kernel might skip the colours or
                        // the background, yet a bad value in a plane it skips must still be
                        // reported.
                        Row row = row_of(w, rng, alpha);
                        std::vector<float>* planes[] = {&row.r, &row.g, &row.b, &row.a};
                        (*planes[plane])[static_cast<size_t>(at)] = fault;
                        // Only the returned flag is compared, but the kernel may write the row
                        // before it finds the value, so the room must be there.
                        std::vector<uint8_t> out(3 * static_cast<size_t>(w));
                        EXPECT_FALSE(GetParam().composite(row.view(), kBackgrounds[0],
                                                          kLargestModelValue, w, out.data()))
                            << "width " << w << ", alpha kind " << static_cast<int>(alpha)
                            << ", plane " << plane << ", at " << at << ", value " << fault;
                    }
}

TEST_P(RowKernels, MatteGivesTheFormulasByteInThreeChannels) {
    // Beyond the 32-bit range too: there the scalar 64-bit truncation's low byte is 0.
    std::vector<float> extra = {
        255.5f / 255.0f, 8421504.0f, 8421505.0f, 1e9f,  -1e9f,
        8.4215e6f,       1e10f,      -1e10f,     1e15f, 2147483647.0f / 255.0f};
    // The extras lie on both sides of 2^31 once multiplied: 8421504 * 255 is 2147483520, low byte
    // 128, while 8421505 * 255 rounds to 2^31, low byte 0. Floats from there on are multiples of
    // 256, and an out-of-range vector conversion gives 0x80000000, so both end in 0.
    std::vector<float> values = edge_values();
    values.insert(values.end(), extra.begin(), extra.end());
    cv::RNG rng(13);
    for (const int w : kWidths) {
        std::vector<float> pha(static_cast<size_t>(w));
        // 5 shares no factor with the 87 values, so the row of 1281 reaches every one of them; the
        // short rows see only some.
        for (size_t x = 0; x < pha.size(); ++x)
            pha[x] = x % 4 == 3 ? rng.uniform(-0.1f, 1.1f) : values[(x * 5 + 1) % values.size()];
        std::vector<uint8_t> out(3 * pha.size() + 1, 0xA5);
        GetParam().matte(pha.data(), w, out.data());
        for (size_t x = 0; x < pha.size(); ++x)
            for (size_t c = 0; c < 3; ++c)
                ASSERT_EQ(out[3 * x + c], matte_reference(pha[x]))
                    << "width " << w << ", value " << pha[x] << ", channel " << c;
        EXPECT_EQ(out.back(), 0xA5) << "written past the row of width " << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, RowKernels, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernels>& param) {
                             return std::string(param.param.name);
                         });

namespace {

// Whole pictures through the engine's entry points, on one thread and on several.
class FramePictures : public ::testing::TestWithParam<int> {
  protected:
    // The thread count belongs to the whole process, so TearDown sets it back to 1 even after a
    // failed assertion, and later tests do not inherit it.
    void SetUp() override { cv::setNumThreads(GetParam()); }
    void TearDown() override { cv::setNumThreads(1); }
};

StepResult model_output(int h, int w) {
    StepResult out = made_up_result(h, w);
    cv::RNG rng(17);
    const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
    for (size_t c = 0; c < 3; ++c) {
        // Offsets 1, 3 and 5 for the colours and 4 for the alpha keep the planes different, so
        // reading the wrong plane shows.
        const std::vector<float> p = plane_of(plane, 2 * c + 1, rng);
        std::copy(p.begin(), p.end(), out.fgr.data() + c * plane);
    }
    const std::vector<float> a = plane_of(plane, 4, rng);
    std::copy(a.begin(), a.end(), out.pha.data());
    return out;
}

}  // namespace

TEST_P(FramePictures, CompositeAndMatteOfWholePicturesMatchTheFormulas) {
    for (const cv::Size size : {cv::Size(1, 3), cv::Size(33, 5), cv::Size(1281, 9)}) {
        const StepResult out = model_output(size.height, size.width);
        const size_t plane = static_cast<size_t>(size.area());
        const BackgroundRgb bg = kBackgrounds[2];
        cv::Mat composite;
        ASSERT_TRUE(composite_over_background_in_range(out.fgr.data(), out.pha.data(), size.height,
                                                       size.width, bg, kLargestModelValue,
                                                       composite));
        RenderBuffers buffers;
        const cv::Mat& matte = render_model_one(out, std::nullopt, size, buffers);
        // Checked first because at<cv::Vec3b> below does not verify the type in release builds and
        // would misread another layout.
        ASSERT_EQ(matte.type(), CV_8UC3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const size_t i = static_cast<size_t>(y * size.width + x);
                const float a = out.pha.data()[i];
                const float* f = out.fgr.data();
                // The foreground is stored as whole R, G and B planes, so blue is found at 2 *
                // plane + i, while the picture's pixel starts with blue.
                const cv::Vec3b expected(composite_reference(f[2 * plane + i], a, bg.b),
                                         composite_reference(f[plane + i], a, bg.g),
                                         composite_reference(f[i], a, bg.r));
                ASSERT_EQ(composite.at<cv::Vec3b>(y, x), expected)
                    << size << " at " << x << ", " << y;
                ASSERT_EQ(matte.at<cv::Vec3b>(y, x), cv::Vec3b::all(matte_reference(a)))
                    << size << " at " << x << ", " << y;
            }
    }
}

TEST_P(FramePictures, NormalizeGivesEachBytesQuotientEvenInAPictureWithGaps) {
    for (const int w : kWidths) {
        // The widest rows hold every byte value in each channel; the frame is a view with row gaps.
        cv::Mat wide(4, w + 5, CV_8UC3);
        for (int y = 0; y < wide.rows; ++y)
            for (int x = 0; x < wide.cols; ++x)
                wide.at<cv::Vec3b>(y, x) =
                    cv::Vec3b(static_cast<uint8_t>(x + 64 * y), static_cast<uint8_t>(3 * x + 7 + y),
                              static_cast<uint8_t>(255 - x - 64 * y));
        // Leaves out two columns on the left and three on the right, so 15 bytes lie between the
        // end of a row and the start of the next. A loop that treats the picture as one run of
        // bytes would read them. The view shares the memory of wide.
        const cv::Mat frame = wide(cv::Rect(2, 0, w, wide.rows));
        const Tensor t = normalize(frame);
        ASSERT_EQ(t.shape, (std::vector<int64_t>{1, 3, frame.rows, w}));
        const size_t plane = static_cast<size_t>(frame.rows) * static_cast<size_t>(w);
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {  // c: R, G, B plane; the picture holds B, G, R
                    const size_t i =
                        static_cast<size_t>(c) * plane + static_cast<size_t>(y * w + x);
                    // Compared exactly: multiplying by a rounded 1 / 255 instead of dividing can
                    // differ in the last bit.
                    ASSERT_EQ(t.data[i],
                              static_cast<float>(frame.at<cv::Vec3b>(y, x)[2 - c]) / 255.0f)
                        << "width " << w << " at " << x << ", " << y << ", plane " << c;
                }
    }
}

INSTANTIATE_TEST_SUITE_P(OpenCvThreads, FramePictures, ::testing::Values(1, 4));
