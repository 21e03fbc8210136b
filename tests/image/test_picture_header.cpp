// Picture sizes read from headers alone, and the limits a job holds pictures to.
#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "common/available_memory.h"
#include "image/picture_header.h"
#include "image/picture_limits.h"

using namespace inference_onnx_static;

namespace {

// The picture encoded, or nothing where the encoder refuses that size.
std::string encoded(const std::string& ext, cv::Size size) {
    const bool grey = ext == ".pgm" || ext == ".pbm";
    cv::Mat picture(size, grey ? CV_8UC1 : CV_8UC3, cv::Scalar(10, 200, 30));
    std::vector<uint8_t> bytes;
    try {
        if (!cv::imencode(ext, picture, bytes)) return "";
    } catch (const cv::Exception&) {
        return "";
    }
    return {bytes.begin(), bytes.end()};
}

class HeaderOfEncodedPicture : public ::testing::TestWithParam<const char*> {};

// Every format OpenCV writes here: the size comes back from the header alone, and a header
// cut short gives no size rather than a wrong one.
TEST_P(HeaderOfEncodedPicture, GivesTheSizeTheEncoderWrote) {
    int sizes = 0;
    for (const cv::Size size :
         {cv::Size(37, 23), cv::Size(5, 300), cv::Size(640, 1), cv::Size(300, 200)}) {
        const std::string bytes = encoded(GetParam(), size);
        if (bytes.empty()) continue;  // JPEG 2000 takes no tiny pictures
        ++sizes;
        const PictureHeader header = read_picture_header(bytes);
        EXPECT_TRUE(header.known_format);
        ASSERT_TRUE(header.size.has_value()) << GetParam();
        EXPECT_EQ(*header.size, size) << GetParam();
        EXPECT_FALSE(read_picture_header(bytes.substr(0, 4)).size.has_value()) << GetParam();
        // Cut inside the header: no size, never a size that is not the picture's.
        for (const size_t cut : {size_t{10}, size_t{16}, size_t{22}}) {
            if (const auto cut_size = read_picture_header(bytes.substr(0, cut)).size) {
                EXPECT_EQ(cut_size->width, size.width) << GetParam() << " cut at " << cut;
            }
        }
    }
    EXPECT_GT(sizes, 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Formats, HeaderOfEncodedPicture,
                         ::testing::Values(".png", ".jpg", ".bmp", ".ppm", ".pgm", ".pbm", ".pam",
                                           ".pfm", ".webp", ".tif", ".sr", ".hdr", ".jp2"));

void put_be16(std::string& s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v & 0xFF);
}

// The frame header of a small JPEG rewritten to claim 20000 x 30000.
std::string jpeg_claiming(unsigned w, unsigned h) {
    std::string s = encoded(".jpg", {16, 16});
    const size_t sof = s.find("\xFF\xC0");
    put_be16(s, sof + 5, h);
    put_be16(s, sof + 7, w);
    return s;
}

}  // namespace

TEST(PictureHeader, CraftedAndUnusualHeaders) {
    EXPECT_EQ(read_picture_header(jpeg_claiming(20000, 30000)).size, cv::Size(20000, 30000));
    // Stray bytes and fill bytes between markers are skipped, as the decoder does.
    std::string stray = encoded(".jpg", {9, 7});
    stray.insert(stray.find("\xFF\xDB"), "\x00\x13\x37\xFF\xFF", 5);
    EXPECT_EQ(read_picture_header(stray).size, cv::Size(9, 7));
    // A bottom-up BMP (negative height) and a text header with a comment.
    std::string bmp = encoded(".bmp", {8, 6});
    const int minus_six = -6;
    bmp.replace(22, 4, reinterpret_cast<const char*>(&minus_six), 4);
    EXPECT_EQ(read_picture_header(bmp).size, cv::Size(8, 6));
    EXPECT_EQ(read_picture_header(std::string("P6\n# made by hand\n 70000\t90000\n255\n")).size,
              cv::Size(70000, 90000));
    // Sides past what an int holds are held at the largest int (and refused later as too large).
    EXPECT_EQ(read_picture_header(std::string("P6\n4294967295 3000000000\n255\n")).size,
              cv::Size(std::numeric_limits<int>::max(), std::numeric_limits<int>::max()));
    // Unknown data is no known format; a JPEG whose data starts before any frame header has no
    // size.
    EXPECT_FALSE(read_picture_header(std::string("GIF89a....")).known_format);
    EXPECT_FALSE(read_picture_header(std::string("")).known_format);
    const PictureHeader no_frame = read_picture_header(std::string("\xFF\xD8\xFF\xDA\x00\x02", 6));
    EXPECT_TRUE(no_frame.known_format);
    EXPECT_FALSE(no_frame.size.has_value());
}

TEST(PictureHeader, MarkerWalkIsBounded) {
    // Millions of empty segments end the walk without a size instead of reading on and on.
    std::string s = "\xFF\xD8";
    for (int i = 0; i < 200000; ++i) s += std::string("\xFF\xE1\x00\x02", 4);
    s += encoded(".jpg", {4, 4}).substr(2);
    EXPECT_FALSE(read_picture_header(s).size.has_value());
}

TEST(PictureLimits, RefusalNamesTheSizeAndTheLimit) {
    EXPECT_FALSE(picture_size_refusal({10000, 10000}, 100'000'000));
    ASSERT_TRUE(picture_size_refusal({10001, 10000}, 100'000'000));
    EXPECT_EQ(*picture_size_refusal({20000, 30000}, 100'000'000),
              "too large (20000 x 30000 pixels; at most 100 megapixels are decoded)");
    EXPECT_EQ(*picture_size_refusal({40000, 30000}, 235'000'000),
              "too large (40000 x 30000 pixels; at most 235 megapixels are decoded)");
}

constexpr uint64_t kGiB = uint64_t{1} << 30;

struct MemoryCase {
    const char* label;
    std::optional<uint64_t> available;
    int model;
    bool transparent;
    uint64_t at_least, at_most;  // pixels
};

// The limit follows the memory given, whatever the machine running the test has.
TEST(PictureLimits, PixelLimitFollowsTheMemoryAvailable) {
    const MemoryCase cases[] = {
        // A phone camera's 12000 x 9000 and twice that fit beside 8 GiB with every path.
        {"8 GiB, model one", 8 * kGiB, 0, false, 200'000'000, kDecoderPixelLimit},
        {"8 GiB, model one, transparent", 8 * kGiB, 0, true, 200'000'000, 400'000'000},
        {"8 GiB, model two", 8 * kGiB, 1, false, 200'000'000, 300'000'000},
        {"8 GiB, model two, transparent", 8 * kGiB, 1, true, 200'000'000, 300'000'000},
        {"2 GiB, model two", 2 * kGiB, 1, false, 30'000'000, 40'000'000},
        // OpenCV decodes no more than 2^30 pixels, however much memory there is.
        {"1 TiB", 1024 * kGiB, 0, false, kDecoderPixelLimit, kDecoderPixelLimit},
        {"less than the reserve", kGiB / 2, 1, true, kSmallestPixelLimit, kSmallestPixelLimit},
        {"nothing", uint64_t{0}, 0, false, kSmallestPixelLimit, kSmallestPixelLimit},
        {"unknown", std::nullopt, 1, true, kUnknownMemoryPixelLimit, kUnknownMemoryPixelLimit},
    };
    for (const MemoryCase& c : cases) {
        const uint64_t limit =
            picture_pixel_limit(c.available, bytes_per_picture_pixel(c.model, c.transparent));
        EXPECT_GE(limit, c.at_least) << c.label;
        EXPECT_LE(limit, c.at_most) << c.label;
    }
    // More memory never lowers the limit; a path that holds more per pixel never raises it.
    uint64_t before = 0;
    for (uint64_t gib = 0; gib <= 64; ++gib) {
        const uint64_t limit = picture_pixel_limit(gib * kGiB, bytes_per_picture_pixel(1, false));
        EXPECT_GE(limit, before) << gib;
        EXPECT_LE(limit, picture_pixel_limit(gib * kGiB, bytes_per_picture_pixel(0, false))) << gib;
        before = limit;
    }
}

TEST(PictureLimits, ModelTwosWorkingPicture) {
    struct Case {
        int w, h;
        bool refused;
    };
    for (const Case c :
         {Case{1, 511, true}, Case{511, 1, true}, Case{2, 511, true}, Case{500, 20, false},
          Case{20, 500, false}, Case{300, 200, false}, Case{4000, 3000, false}, Case{32, 32, false},
          Case{100, 3000, false}, Case{10000, 200, false}, Case{40, 500, false}})
        EXPECT_EQ(model_two_size_refusal(c.h, c.w).has_value(), c.refused) << c.w << " x " << c.h;
    EXPECT_EQ(*model_two_size_refusal(511, 1),
              "too thin for model two (1 x 511 pixels would be worked on at 512 x 261632)");
}

struct MeminfoCase {
    const char* text;
    std::optional<uint64_t> bytes;
};

TEST(AvailableMemory, ReadsTheKernelsAndTheCgroupsFigures) {
    for (const MeminfoCase& c :
         {MeminfoCase{"MemTotal:  8000000 kB\nMemFree:  100 kB\nMemAvailable:   7340032 kB\n",
                      uint64_t{7340032} * 1024},
          MeminfoCase{"MemTotal:  8000000 kB\n", std::nullopt},
          MeminfoCase{"MemAvailable: kB\n", std::nullopt}})
        EXPECT_EQ(mem_available_of(c.text), c.bytes) << c.text;
    EXPECT_EQ(cgroup_room_of("max\n", "123\n"), std::nullopt);
    EXPECT_EQ(cgroup_room_of("4294967296\n", "1073741824\n"), uint64_t{3} << 30);
    EXPECT_EQ(cgroup_room_of("100\n", "200\n"), uint64_t{0});
    EXPECT_EQ(cgroup_room_of("", ""), std::nullopt);
}
