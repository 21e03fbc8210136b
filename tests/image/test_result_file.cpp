// Result pictures written whole: the bytes OpenCV's own writer gives, or nothing at all.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cctype>
#include <string>

#include "common/whole_file.h"
#include "image/result_file.h"
#include "image/result_mark.h"
#include "image_test_support.h"

using namespace inference_onnx_static;
using namespace image_tests;

// The bytes imwrite gives, with the result mark where the format has a place for it: a PNG
// tEXt chunk right after IHDR, a JPEG comment right after the JFIF segment.
std::string expected_bytes(const std::string& imwritten, const std::string& ext) {
    const std::string lower = [&ext] {
        std::string l = ext;
        for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return l;
    }();
    if (lower == ".png") {
        // length 38, "tEXt", keyword, NUL, text, and the chunk's CRC-32 (computed with zlib).
        const std::string chunk =
            std::string("\0\0\0\x26tEXtSoftware\0matting_tool image job result", 46) +
            "\x4a\x89\x11\x0b";
        return imwritten.substr(0, 33) + chunk + imwritten.substr(33);
    }
    if (lower == ".jpg" || lower == ".jpeg") {
        // A comment segment of 29 text bytes after the 18 bytes of SOI and APP0.
        EXPECT_EQ(imwritten.substr(2, 2), "\xFF\xE0");
        const std::string comment =
            std::string("\xFF\xFE\0\x1f", 4) + "matting_tool image job result";
        return imwritten.substr(0, 20) + comment + imwritten.substr(20);
    }
    return imwritten;
}

class ResultBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(ResultBytes, ImwritesBytesWithTheMarkAndNoTemporaryLeft) {
    const fs::path dir = fresh_dir();
    const cv::Mat picture = two_tone(61, 33);
    const std::string ours = (dir / (std::string("ours") + GetParam())).string();
    const std::string theirs = (dir / (std::string("theirs") + GetParam())).string();
    write_picture(ours, picture);
    ASSERT_TRUE(cv::imwrite(theirs, picture));
    EXPECT_EQ(read_file(ours), expected_bytes(read_file(theirs), GetParam()));
    EXPECT_EQ(names_in(dir).size(), 2u);
    // The mark changes no pixel.
    const cv::Mat a = cv::imread(ours, cv::IMREAD_UNCHANGED),
                  b = cv::imread(theirs, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ResultBytes,
                         ::testing::Values(".png", ".PNG", ".jpg", ".jpeg", ".bmp", ".webp", ".ppm",
                                           ".pam", ".tif", ".sr", ".jp2", ".hdr"));

TEST(ResultFile, FailureNamesTheFileAndTheCauseAndKeepsTheEarlierFile) {
    const fs::path dir = fresh_dir();
    struct Case {
        std::string path, message;
    };
    for (const Case& c :
         {Case{(dir / "gone/a.png").string(),
               "cannot write " + (dir / "gone/a.png").string() + ": no such file or directory"},
          Case{(dir / "a.jfif").string(), "cannot write " + (dir / "a.jfif").string() + ": "}}) {
        try {
            write_picture(c.path, two_tone(8, 8));
            ADD_FAILURE() << c.path << " was written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    // A directory under the final name cannot be replaced: it stays, and no temporary is left.
    fs::create_directory(dir / "taken.png");
    EXPECT_THROW(write_picture((dir / "taken.png").string(), two_tone(8, 8)), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir / "taken.png"));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"taken.png"});
}

TEST(ResultFile, WritersByExtension) {
    EXPECT_TRUE(has_picture_writer("in/a.JPG"));
    EXPECT_TRUE(has_picture_writer("a.webp"));
    EXPECT_FALSE(has_picture_writer("in/a.jfif"));
    EXPECT_FALSE(has_picture_writer("in/a.gif"));
    EXPECT_EQ(error_cause(ENOSPC), "no space left on device");
}

namespace {

std::vector<uint8_t> encoded(const std::string& ext) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(cv::imencode(ext, two_tone(12, 10), bytes));
    return bytes;
}

// A PNG with a tEXt chunk of this payload right after IHDR (a CRC of zeros: only the walk is
// looked at here).
std::vector<uint8_t> png_with_text(const std::string& payload) {
    std::vector<uint8_t> bytes = encoded(".png");
    std::vector<uint8_t> chunk = {0,   0,   0,   static_cast<uint8_t>(payload.size()),
                                  't', 'E', 'X', 't'};
    chunk.insert(chunk.end(), payload.begin(), payload.end());
    chunk.insert(chunk.end(), 4, 0);
    bytes.insert(bytes.begin() + 33, chunk.begin(), chunk.end());
    return bytes;
}

std::vector<uint8_t> jpeg_with_comment(const std::string& text) {
    std::vector<uint8_t> bytes = encoded(".jpg");
    std::vector<uint8_t> segment = {0xFF, 0xFE, 0, static_cast<uint8_t>(text.size() + 2)};
    segment.insert(segment.end(), text.begin(), text.end());
    bytes.insert(bytes.begin() + 20, segment.begin(), segment.end());
    return bytes;
}

struct MarkCase {
    const char* label;
    std::vector<uint8_t> bytes;
    bool marked;
};

}  // namespace

TEST(ResultMark, OnlyTheJobsOwnMarkBeforeThePixelsCounts) {
    const std::string text = kResultMarkText;
    std::vector<uint8_t> cut = with_result_mark(encoded(".png"));
    cut.resize(40);  // ends inside the mark's chunk
    std::vector<uint8_t> after_pixels = encoded(".png");
    const std::vector<uint8_t> marked_png = with_result_mark(encoded(".png"));
    // The mark's chunk moved to just before IEND, behind the pixels.
    after_pixels.insert(after_pixels.end() - 12, marked_png.begin() + 33,
                        marked_png.begin() + 33 + 50);
    const MarkCase cases[] = {
        {"marked PNG", with_result_mark(encoded(".png")), true},
        {"marked JPEG", with_result_mark(encoded(".jpg")), true},
        {"PNG as OpenCV writes it", encoded(".png"), false},
        {"JPEG as OpenCV writes it", encoded(".jpg"), false},
        {"another program's Software text", png_with_text("Software\\0GIMP 2.10"), false},
        {"the text under another keyword", png_with_text("Comment\\0" + text), false},
        {"a JPEG comment of its own", jpeg_with_comment("holiday 2026"), false},
        {"a JPEG comment holding more than the mark", jpeg_with_comment(text + " (copied)"), false},
        {"the mark's chunk behind the pixels", after_pixels, false},
        {"cut inside the mark", cut, false},
        {"BMP has no place for it", with_result_mark(encoded(".bmp")), false},
        {"nothing", {}, false},
    };
    for (const MarkCase& c : cases) EXPECT_EQ(has_result_mark(c.bytes), c.marked) << c.label;
    // Formats without a place for the mark are written as OpenCV encodes them.
    for (const char* ext : {".bmp", ".webp", ".tif", ".ppm"})
        EXPECT_EQ(with_result_mark(encoded(ext)), encoded(ext)) << ext;
}
