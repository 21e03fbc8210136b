// Every pixel loop of the CPU edge in each of its forms (all the processor has, the build's
// baseline, plain C++) on the same inputs, widths chosen to leave every vector tail: the forms
// must agree bit for bit, since each does the same integer or float operations in the same order.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "cpu/kernels.h"
#include "models/fused_input.h"
#include "models/preprocessing.h"

using namespace inference_onnx_static;

namespace {

const Instructions kVectorForms[] = {Instructions::best, Instructions::baseline};

const char* name_of(Instructions i) {
    return i == Instructions::best ? "best" : i == Instructions::baseline ? "baseline" : "plain";
}

// Widths around each loop's step (8 and 16 pixels, 48 bytes) and a frame's.
std::vector<int> widths() {
    std::vector<int> w;
    for (int x = 1; x <= 50; ++x) w.push_back(x);
    for (int x : {63, 64, 65, 95, 96, 97, 127, 129, 1279, 1281}) w.push_back(x);
    return w;
}

std::vector<uint8_t> random_bytes(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    cv::RNG rng(static_cast<uint64_t>(seed));
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng.uniform(0, 256));
    // Every byte value somewhere, the extremes at the ends.
    for (size_t i = 0; i < n && i < 256; ++i) v[(i * 7) % n] = static_cast<uint8_t>(i);
    v.front() = 255;
    v.back() = 0;
    return v;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(CpuKernels, InstructionsChooseTheFeatures) {
    const ProcessorFeatures has = processor_features();
    EXPECT_EQ(processor_has_avx2(), has.avx2);
    const ProcessorFeatures best = usable_features(Instructions::best);
    EXPECT_EQ(best.ssse3, has.ssse3);
    EXPECT_EQ(best.avx, has.avx);
    EXPECT_EQ(best.avx2, has.avx2);
    const ProcessorFeatures baseline = usable_features(Instructions::baseline);
    EXPECT_EQ(baseline.sse2, has.sse2);
    EXPECT_FALSE(baseline.ssse3 || baseline.avx || baseline.avx2);
    const ProcessorFeatures plain = usable_features(Instructions::plain);
    EXPECT_FALSE(plain.sse2 || plain.ssse3 || plain.avx || plain.avx2);
#if defined(__x86_64__)
    EXPECT_TRUE(has.sse2);  // x86-64's baseline
#endif
}

// The BGR rows into planes: normalize's row and resize-normalise's same-size row.
TEST(CpuKernels, RowsIntoPlanes) {
    for (const int w : widths()) {
        const std::vector<uint8_t> row = random_bytes(3 * static_cast<size_t>(w), w);
        const auto run = [&](Instructions i, bool unit) {
            std::vector<float> planes(3 * static_cast<size_t>(w), -1.0f);
            float* r = planes.data();
            if (unit)
                unit_row(row.data(), w, r, r + w, r + 2 * w, usable_features(i));
            else
                normalize_row(row.data(), static_cast<size_t>(w), r, r + w, r + 2 * w,
                              usable_features(i));
            return planes;
        };
        for (const bool unit : {true, false}) {
            const std::vector<float> plain = run(Instructions::plain, unit);
            EXPECT_EQ(plain[0], static_cast<float>(row[2]) / 255.0f)
                << w;  // the plain form is the quotient
            for (const Instructions i : kVectorForms)
                EXPECT_TRUE(same_bits(run(i, unit), plain))
                    << (unit ? "unit_row" : "normalize_row") << ", " << name_of(i) << ", " << w;
        }
    }
}

TEST(CpuKernels, HalvedRows) {
    for (const int w : widths()) {
        const std::vector<uint8_t> s0 = random_bytes(6 * static_cast<size_t>(w), w);
        const std::vector<uint8_t> s1 = random_bytes(6 * static_cast<size_t>(w), w + 1000);
        const auto run = [&](Instructions i) {
            std::vector<float> planes(3 * static_cast<size_t>(w), -1.0f);
            float* r = planes.data();
            half_row(s0.data(), s1.data(), w, r, r + w, r + 2 * w, usable_features(i));
            return planes;
        };
        const std::vector<float> plain = run(Instructions::plain);
        const int block = (s0[2] + s0[5] + s1[2] + s1[5] + 2) >> 2;  // the first red
        EXPECT_EQ(plain[0], static_cast<float>(block) / 255.0f) << w;
        for (const Instructions i : kVectorForms)
            EXPECT_TRUE(same_bits(run(i), plain)) << name_of(i) << ", " << w;
    }
}

// Interpolated sums at their extremes (a byte of 255 at full weight) and weights summing to
// 2048, one of them 0 or 2048 at times.
TEST(CpuKernels, BlendedRows) {
    cv::RNG rng(7);
    for (const int w : widths()) {
        const int bytes = 3 * w;
        std::vector<int> h0(static_cast<size_t>(bytes)), h1(static_cast<size_t>(bytes));
        for (int x = 0; x < bytes; ++x) {
            h0[static_cast<size_t>(x)] = x % 5 == 0 ? 255 * 2048 : rng.uniform(0, 255 * 2048 + 1);
            h1[static_cast<size_t>(x)] = x % 7 == 0 ? 0 : rng.uniform(0, 255 * 2048 + 1);
        }
        for (const int b1 : {0, 1, 700, 1024, 2047}) {
            const auto b0 = static_cast<short>(2048 - b1);
            const auto run = [&](Instructions i) {
                std::vector<uint8_t> row(static_cast<size_t>(bytes), 77);
                blend_rows(h0.data(), h1.data(), b0, static_cast<short>(b1), bytes, row.data(),
                           usable_features(i));
                return row;
            };
            const std::vector<uint8_t> plain = run(Instructions::plain);
            EXPECT_EQ(plain[0],
                      (((b0 * (h0[0] >> 4)) >> 16) + ((b1 * (h1[0] >> 4)) >> 16) + 2) >> 2);
            for (const Instructions i : kVectorForms)
                EXPECT_EQ(run(i), plain) << name_of(i) << ", " << w << ", weight " << b1;
        }
    }
}

// The whole of resize-normalise, which also runs the column interpolation (with and without
// the byte shuffles) on the bilinear path: odd target widths leave every kernel a tail.
struct ResizeCase {
    cv::Size source;
    cv::Size target;
    ResizePath path;
};

std::ostream& operator<<(std::ostream& os, const ResizeCase& c) {
    return os << c.source.width << "x" << c.source.height << " -> " << c.target.width << "x"
              << c.target.height;
}

class ResizeForms : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeForms, VectorFormsAsPlain) {
    const ResizeCase c = GetParam();
    ASSERT_EQ(resize_path(c.source, CV_8UC3, c.target), c.path);
    cv::Mat picture(c.source, CV_8UC3);
    const std::vector<uint8_t> bytes = random_bytes(picture.total() * 3, picture.cols);
    std::memcpy(picture.data, bytes.data(), bytes.size());
    const auto run = [&](Instructions i) {
        Tensor out;
        cv::Mat buffer;
        resize_normalize(picture, c.target, out, buffer, i);
        return out;
    };
    const Tensor plain = run(Instructions::plain);
    ASSERT_EQ(plain.data.size(), 3 * static_cast<size_t>(c.target.area()));
    for (const Instructions i : kVectorForms) {
        const Tensor got = run(i);
        EXPECT_EQ(got.shape, plain.shape);
        EXPECT_TRUE(same_bits(got.data, plain.data)) << name_of(i);
    }
}

INSTANTIATE_TEST_SUITE_P(OddWidths, ResizeForms,
                         ::testing::Values(ResizeCase{{34, 6}, {17, 3}, ResizePath::half},
                                           ResizeCase{{46, 4}, {23, 2}, ResizePath::half},
                                           ResizeCase{{2562, 6}, {1281, 3}, ResizePath::half},
                                           ResizeCase{{37, 5}, {17, 3}, ResizePath::bilinear},
                                           ResizeCase{{17, 3}, {37, 5}, ResizePath::bilinear},
                                           ResizeCase{{101, 9}, {33, 7}, ResizePath::bilinear},
                                           ResizeCase{{1920, 9}, {1281, 5}, ResizePath::bilinear},
                                           ResizeCase{{1, 1}, {19, 3}, ResizePath::bilinear},
                                           ResizeCase{{49, 3}, {49, 3}, ResizePath::same_size},
                                           ResizeCase{{65, 2}, {65, 2}, ResizePath::same_size}));

// The composite and the matte: edge values (NaN, infinities, beyond the check's limit, quotients
// k / 255 and their neighbours) paired with random ones, with and without the check.
std::vector<float> value_plane(size_t n, size_t offset, cv::RNG& rng) {
    std::vector<float> edges = {0.0f, -0.0f, 1.0f, 0.5f, -0.3f, 1.01f, 2.5f, 1e-30f, 300.0f};
    for (int k : {1, 51, 127, 128, 254, 255, 257}) {
        const float q = static_cast<float>(k) / 255.0f;
        edges.insert(edges.end(), {q, std::nextafter(q, 0.0f), std::nextafter(q, 2.0f)});
    }
    std::vector<float> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = i % 3 == 2 ? rng.uniform(-0.1f, 1.1f) : edges[(i * 5 + offset) % edges.size()];
    return p;
}

TEST(CpuKernels, CompositeAndMatteRows) {
    if (!processor_has_avx2()) GTEST_SKIP() << "the processor has no AVX2 form to compare";
    cv::RNG rng(11);
    const RowColour bg{0.47, 1.0, 1.0 / 255};
    for (const int w : widths()) {
        const size_t n = static_cast<size_t>(w);
        std::vector<float> r = value_plane(n, 0, rng), g = value_plane(n, 3, rng),
                           b = value_plane(n, 6, rng), a = value_plane(n, 1, rng);
        // Rows of alpha all 0 and all 1 take the AVX2 form's shortcuts.
        if (w >= 32) std::fill(a.begin(), a.begin() + 16, 0.0f);
        if (w >= 48) std::fill(a.begin() + 16, a.begin() + 32, 1.0f);
        const ModelRow row{r.data(), g.data(), b.data(), a.data()};
        for (const float largest : {0.0f, 1000.0f, 2.0f}) {
            std::vector<uint8_t> plain(3 * n, 1), vector(3 * n, 2);
            const bool plain_ok = composite_row_plain(row, bg, largest, w, plain.data());
            const bool vector_ok = composite_row_x86_avx2(row, bg, largest, w, vector.data());
            EXPECT_EQ(vector_ok, plain_ok) << w << ", largest " << largest;
            if (plain_ok) {
                EXPECT_EQ(vector, plain) << w << ", largest " << largest;
            }
        }
        std::vector<uint8_t> plain(3 * n, 1), vector(3 * n, 2);
        matte_row_plain(a.data(), w, plain.data());
        matte_row_x86_avx2(a.data(), w, vector.data());
        EXPECT_EQ(vector, plain) << "matte, " << w;
    }
    // A NaN anywhere fails the check in both forms.
    std::vector<float> r(17, 0.5f), a(17, 0.5f);
    r[16] = std::numeric_limits<float>::quiet_NaN();
    const ModelRow row{r.data(), a.data(), a.data(), a.data()};
    std::vector<uint8_t> out(3 * 17);
    EXPECT_FALSE(composite_row_plain(row, bg, 1000.0f, 17, out.data()));
    EXPECT_FALSE(composite_row_x86_avx2(row, bg, 1000.0f, 17, out.data()));
}

}  // namespace
