/*
 * Checks decode_rgba against OpenCV. Each fixture writes a picture into a scratch folder,
 * cv::imread and decode_rgba both read it back, and the largest channel difference must stay
 * within that fixture's tolerance. Further tests cover input that is no picture, which must throw
 * an error naming the path, and pictures followed by gigabytes of zeros, which must decode like
 * the picture alone. The writers run inside the test body, after its folder exists, while the list
 * holding them is built when the tests are registered.
 */
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "image/picture_decode.h"
#include "image_test_support.h"

using namespace inference_onnx_static;
using namespace image_tests;

namespace {

// Saved through a buffer so the scratch folder's non-ASCII name never meets a locale.
void save_with_qt(const QImage& image, const fs::path& path, const char* format) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A failed ASSERT here leaves just this helper, so the test has to look at HasFatalFailure()
    // after calling a writer.
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary).write(buffer.data().constData(), buffer.data().size());
}

void write_cmyk_jpeg(const fs::path& path) {
    const int w = 32, h = 16;
    std::vector<uint8_t> cmyk(static_cast<size_t>(w) * h * 4);
    // 37 shares no factor with 256, so the bytes run through all 256 values before repeating; i =
    // 7 gives 259 % 256 = 3.
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = static_cast<uint8_t>((i * 37) % 256);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which already reports its
    // own failures through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first; quality comes after, as this
    // call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // jpeg_write_scanlines advances next_scanline, which moves the row and ends the loop;
        // scanline 2 starts at byte 2 * 32 * 4 = 256.
        JSAMPROW row = &cmyk[static_cast<size_t>(c.next_scanline) * w * 4];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(file);
}

// Four quadrants of distinct colours, so any turn or flip shows.
cv::Mat quadrants() {
    // Channels are in BGR order, so this starts all red; green, blue and yellow then cover the
    // other quadrants. As 40 x 24 is not square, a quarter turn changes the size too.
    cv::Mat m(24, 40, CV_8UC3, cv::Scalar(20, 20, 250));
    m(cv::Rect(20, 0, 20, 12)).setTo(cv::Scalar(20, 250, 20));
    m(cv::Rect(0, 12, 20, 12)).setTo(cv::Scalar(250, 20, 20));
    m(cv::Rect(20, 12, 20, 12)).setTo(cv::Scalar(30, 240, 240));
    return m;
}

void write_turned(const fs::path& path, int orientation) {
    std::vector<uint8_t> encoded;
    ASSERT_TRUE(cv::imencode(path.extension().string(), quadrants(), encoded,
                             {cv::IMWRITE_JPEG_QUALITY, 100}));
    // Orientation 1 means upright, so that picture is stored as encoded, without passing through
    // with_orientation.
    write_bytes(path, orientation > 1 ? with_orientation(encoded, orientation) : encoded);
}

// Samples whose high byte differs from a rounding division by 257 (0xFF00 -> 255, not 254).
cv::Mat deep_samples(int channels) {
    cv::Mat m(4, 6, CV_16UC(channels));
    const uint16_t values[] = {0xFF00, 0x80FF, 0x00FF, 0xFFFF, 0x7F80, 0x0000, 0x1234};
    // A freshly allocated Mat is continuous, so one pointer can walk all rows. Among the values,
    // 0x00FF has high byte 0 but would round to 1 when divided by 257.
    uint16_t* p = m.ptr<uint16_t>();
    for (size_t i = 0; i < m.total() * static_cast<size_t>(channels); ++i) p[i] = values[i % 7];
    return m;
}

QImage palette(bool with_transparency) {
    QImage image(8, 8, QImage::Format_Indexed8);
    QVector<QRgb> table;
    // With transparency, entries 0, 3, 6, 9, 12 and 15 get alpha 0 but keep their colour; entry 3
    // is (48, 207, 14, 0).
    for (int i = 0; i < 16; ++i)
        table.push_back(
            qRgba(i * 16, 255 - i * 16, (i * 90) % 256, with_transparency && i % 3 == 0 ? 0 : 255));
    // setPixel takes a table index for this format and rejects one outside the table, so the table
    // is set first.
    image.setColorTable(table);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) image.setPixel(x, y, static_cast<uint>((x + 2 * y) % 16));
    return image;
}

void write_palette(const fs::path& path, bool with_transparency) {
    save_with_qt(palette(with_transparency), path, "png");
    // Offset 25 is 8 signature bytes, 8 of chunk length and type, 8 of width and height, and 1 of
    // bit depth. Without this check a true-colour file would pass and leave palettes untested.
    ASSERT_EQ(read_file(path)[25], 3) << "not stored as a palette";  // IHDR colour type 3
}

struct Fixture {
    // The extension also selects the encoder in cv::imwrite and write_turned.
    std::string file_name;
    std::function<void(const fs::path&)> write;
    int tolerance;  // per channel; CMYK is converted by two integer approximations of c*k/255
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> list = {
        {"grey.png",
         [](const fs::path& p) {
             cv::Mat g(5, 7, CV_8UC1);
             for (int i = 0; i < 35; ++i) g.at<uint8_t>(i / 7, i % 7) = static_cast<uint8_t>(i * 7);
             cv::imwrite(p.string(), g);
         },
         0},
        {"palette.png", [](const fs::path& p) { write_palette(p, false); }, 0},
        {"palette with holes.png", [](const fs::path& p) { write_palette(p, true); }, 0},
        {"own alpha.png",
         [](const fs::path& p) {
             cv::Mat m(4, 4, CV_8UC4);
             // Alpha runs from 0 to 255 in steps of 17, so colour under fully transparent pixels
             // is compared as well.
             for (int i = 0; i < 16; ++i)
                 m.at<cv::Vec4b>(i / 4, i % 4) =
                     cv::Vec4b(static_cast<uint8_t>(i * 15), static_cast<uint8_t>(200 - i * 9), 77,
                               static_cast<uint8_t>(i * 17 % 256));
             cv::imwrite(p.string(), m);
         },
         0},
        {"deep.png", [](const fs::path& p) { cv::imwrite(p.string(), deep_samples(3)); }, 0},
        {"deep grey.png", [](const fs::path& p) { cv::imwrite(p.string(), deep_samples(1)); }, 0},
        {"deep alpha.png", [](const fs::path& p) { cv::imwrite(p.string(), deep_samples(4)); }, 0},
        {"cmyk.jpg", write_cmyk_jpeg, 2},
    };
    // Every EXIF orientation, in the two containers OpenCV reads it from.
    for (const char* ext : {".jpg", ".png"})
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string name = "turned " + std::to_string(orientation) + ext;
            // The orientation is captured by value because the writer runs long after this loop
            // has ended.
            list.push_back(
                {name, [orientation](const fs::path& p) { write_turned(p, orientation); }, 0});
        }
    return list;
}

// GoogleTest finds this through the namespace of Fixture and prints the file name instead of raw
// bytes.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file_name;
}

class DecodersAgree : public ::testing::TestWithParam<Fixture> {};

TEST_P(DecodersAgree, SecondDecodeShowsWhatOpenCvShows) {
    const fs::path path = fresh_dir() / "décodé ü" / GetParam().file_name;
    fs::create_directories(path.parent_path());
    GetParam().write(path);
    ASSERT_FALSE(HasFatalFailure());

    // The default mode gives 8-bit BGR, turned as EXIF says, with alpha dropped.
    const cv::Mat bgr = cv::imread(path.string());
    ASSERT_FALSE(bgr.empty());
    const cv::Mat rgba = decode_rgba(path.string());
    ASSERT_EQ(rgba.type(), CV_8UC4);
    ASSERT_EQ(rgba.size(), bgr.size());
    cv::Mat second_bgr;
    // Dropping alpha matches what imread returned, so alpha values themselves are not compared.
    cv::cvtColor(rgba, second_bgr, cv::COLOR_RGBA2BGR);
    EXPECT_LE(cv::norm(second_bgr, bgr, cv::NORM_INF), GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DecodersAgree, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& tested) {
                             // Test names must be unique and may not hold spaces or dots: "turned
                             // 6.jpg" becomes "turned_6_jpg", and keeping the extension separates
                             // it from the PNG.
                             std::string name;
                             for (char c : tested.param.file_name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace

TEST(PictureDecode, UndecodableFileNamesItsPath) {
    const fs::path path = fresh_dir() / "notes.txt";
    std::ofstream(path) << "not a picture";
    try {
        // A cv::Exception is not a std::runtime_error, so letting one escape would also fail this
        // test.
        decode_rgba(path.string());
        FAIL() << "decoded a text file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

namespace {

struct TrailingCase {
    const char* file_name;
    const char* ext;
};

class PictureBeforeGigabytes : public ::testing::TestWithParam<TrailingCase> {};

// A picture followed by 2.5 GB of other data (a sparse file: nothing is written to disk).
TEST_P(PictureBeforeGigabytes, IsDecodedAsThePictureAlone) {
    const fs::path path = fresh_dir() / GetParam().file_name;
    cv::Mat picture(24, 32, CV_8UC3, cv::Scalar(10, 200, 90));
    picture(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(250, 5, 5));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(GetParam().ext, picture, bytes));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Larger than 2^31 - 1 = 2147483647, so the file's size does not fit a signed 32-bit integer.
    constexpr std::uintmax_t kSize = 2'500'000'000;
    std::error_code ec;
    // Growing the file fills it with zeros; the error_code overload does not throw, so a refusal
    // becomes a skip.
    fs::resize_file(path, kSize, ec);
    if (ec)
        GTEST_SKIP() << "NOT TESTED: this file system cannot hold a sparse 2.5 GB file: "
                     << ec.message();
    ASSERT_EQ(fs::file_size(path), kSize);

    const cv::Mat rgba = decode_rgba(path.string());
    ASSERT_EQ(rgba.size(), picture.size());
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    // The reference is the same bytes decoded from memory rather than the source picture, because
    // JPEG loses detail.
    EXPECT_LE(cv::norm(bgr, cv::imdecode(bytes, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, PictureBeforeGigabytes,
                         ::testing::Values(TrailingCase{"long.png", ".png"},
                                           TrailingCase{"long.jpg", ".jpg"},
                                           TrailingCase{"long.bmp", ".bmp"}),
                         [](const auto& param_info) {
                             // Skips the leading dot, which a test name may not contain: ".png"
                             // gives "png".
                             return std::string(param_info.param.ext + 1);
                         });

}  // namespace
