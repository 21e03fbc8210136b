// Image jobs under faults: hostile pictures, special files, a model that returns NaN, results
// that would replace an input, a full disk. Each case checks the console line, the exit status
// and that every final name holds a whole file (or the earlier one).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <opencv2/imgcodecs.hpp>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/available_memory.h"
#include "image/picture_header.h"
#include "image_test_support.h"

using namespace image_tests;

namespace {

struct WorkerRun {
    // Both streams are kept apart, because the tests look for per-picture messages in out and for
    // the reason a job failed in err.
    std::string out, err;
    int status = -1;
};

// The worker under a time limit, so a job that blocks fails the test instead of hanging it.
WorkerRun run_worker(const fs::path& work, const std::string& in, const std::string& out, int color,
                     int model) {
    // timeout sends a TERM signal after 60 seconds and a KILL 5 seconds later, and its own
    // non-zero status then fails the status check. The program runs inside work, so in and out can
    // be relative, which is why the expected messages read in/strip.png and not a full path.
    const ProgramResult r =
        run_program({"timeout", "-k", "5", "60", MATTING_TOOL_EXE, "--worker", in, "x", out, "0",
                     "1", std::to_string(color), std::to_string(model)},
                    work.string(), {"QT_QPA_PLATFORM=offscreen"});
    return {r.out, r.err, r.status};
}

std::vector<uint8_t> encode(const std::string& ext, const cv::Mat& picture) {
    std::vector<uint8_t> bytes;
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(cv::imencode(ext, picture, bytes));
    return bytes;
}

// A small JPEG whose frame header claims width x height.
std::vector<uint8_t> jpeg_claiming(int width, int height) {
    // The pixel data stays that of a 16 x 16 picture; the frame header alone is changed.
    std::vector<uint8_t> bytes = encode(".jpg", two_tone(16, 16));
    // The search starts behind the two SOI bytes and looks for FF C0, the baseline frame marker.
    // After the marker come two length bytes and one precision byte, so height sits at offsets 5
    // and 6 and width at 7 and 8; the loop bound keeps offset 8 inside the buffer.
    for (size_t i = 2; i + 8 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xC0) continue;
        // JPEG stores height before width, each with the high byte first: 30000 becomes 75 30 and
        // 40000 becomes 9C 40 in hex. Two bytes hold at most 65535.
        bytes[i + 5] = static_cast<uint8_t>(height >> 8);
        bytes[i + 6] = static_cast<uint8_t>(height & 0xFF);
        bytes[i + 7] = static_cast<uint8_t>(width >> 8);
        bytes[i + 8] = static_cast<uint8_t>(width & 0xFF);
        break;
    }
    return bytes;
}

// A line that begins with "^" is a pattern the whole line must match.
bool has_line(const std::string& text, const std::string& line) {
    // A plain line is compared literally, so the brackets and asterisks in messages need no
    // escaping. The newline put in front of the text lets its first line match too, and the one
    // behind the line rules out a mere prefix.
    if (line.empty() || line[0] != '^')
        return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
    // In a pattern, brackets and dots that are meant literally must be escaped, as the huge.jpg
    // case does.
    const std::regex pattern(line);
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (std::regex_match(l, pattern)) return true;
    return false;
}

// The cases fill this by position, so the order of the fields matters. The defaulted ones come
// last, which lets a case that expects success stop after status.
struct FaultCase {
    const char* name;
    std::function<void(const fs::path& in)> make;  // the pictures besides z.png
    // Passed on as the worker's last two arguments. A model of 0 selects what the messages call
    // model one, and 1 selects model two.
    int color, model;
    std::vector<std::string> lines;  // each printed on a line of its own
    // The complete contents expected in the output directory, so a leftover temporary fails the
    // case as surely as a lacking result.
    std::vector<std::string> results;
    int status;
    // Left empty, standard error is not checked. A text that ends in a newline also pins the end
    // of the message.
    std::string error = "";  // in the last line on standard error
    // model_two is declared before model_one, so a case can replace the second model without
    // naming the first.
    std::string model_two = "single_image.onnx";
    std::string model_one = "counting.onnx";
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name and not
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
    return os << c.name;
}

// Must stay above kCases, which copies it while the globals of this file are initialised from top
// to bottom.
const std::string kDone = "!!! 全部完成 !!!";

// Names sort before z.png in each case that adds a picture, so z_out.png proves that the job went
// on after the odd one. In the strip case the shorter side of 1 x 511 is raised to 512 and the
// longer grows with it, 511 x 512 = 261632.
const FaultCase kCases[] = {
    {"NamedPipeIsNotOpened",
     [](const fs::path& in) { ASSERT_EQ(::mkfifo((in / "a.fifo").c_str(), 0600), 0); },
     0,
     1,
     {"[1/2] a.fifo", "*afifo* 处理失败。文件夹内必须全部为图片!!!", kDone},
     {"z_out.png"},
     0},
    {"StripWouldMakeAHugeWorkingPicture",
     [](const fs::path& in) { write_bytes(in / "strip.png", encode(".png", two_tone(1, 511))); },
     0,
     1,
     {"skipped in/strip.png: too thin for model two (1 x 511 pixels would be worked on at 512 x "
      "261632)",
      kDone},
     {"z_out.png"},
     0},
    {"StripIsFineForModelOne",
     [](const fs::path& in) { write_bytes(in / "strip.png", encode(".png", two_tone(1, 511))); },
     0,
     0,
     {kDone},
     {"strip_out.png", "z_out.png"},
     0},
    {"HeaderClaimingHugeSizeIsNotDecoded",
     // Beyond what OpenCV decodes with any memory; the limit named depends on the machine's.
     [](const fs::path& in) { write_bytes(in / "huge.jpg", jpeg_claiming(40000, 30000)); },
     2,
     0,
     {"[1/2] huge.jpg",
      "^skipped in/huge\\.jpg: too large \\(40000 x 30000 pixels; at most [0-9]+ megapixels "
      "are decoded\\)",
      "[2/2] z.png", kDone},
     {"z_out.png"},
     0},
    {"ExtensionWithoutWriterIsWrittenAsPng",
     [](const fs::path& in) { write_bytes(in / "photo.jfif", encode(".jpg", two_tone(64, 48))); },
     1,
     1,
     {"in/photo.jfif has an extension without a picture writer: its result is written as PNG "
      "to out/photo_out.png",
      kDone},
     {"photo_out.png", "z_out.png"},
     0},
    {"SecondDecoderThatFailsSkipsOnePicture",
     [](const fs::path& in) { write_bytes(in / "raster.sr", encode(".sr", two_tone(64, 48))); },
     2,
     0,
     {"skipped in/raster.sr: cannot decode in/raster.sr: Unsupported image format", kDone},
     {"z_out.png"},
     0},
    {"DecodersThatDisagreeSkipOnePicture",
     [](const fs::path& in) {
         // An orientation stored as a LONG: OpenCV turns the picture, the second decoder not.
         std::vector<uint8_t> bytes = with_orientation(encode(".jpg", two_tone(64, 32)), 6);
         // Offset of the entry's type when the Exif segment follows SOI: 2 bytes of SOI, 4 of
         // marker and length, 6 of identifier, 8 of TIFF header, 2 of entry count and 2 of tag
         // make 24. Type 3 is SHORT and 4 is LONG. The check stops the case if the layout changes,
         // before another byte is overwritten.
         ASSERT_EQ(bytes[24], 3);
         bytes[24] = 4;
         write_bytes(in / "turned.jpg", bytes);
     },
     2,
     1,
     {"skipped in/turned.jpg: the two decodes of in/turned.jpg disagree: 64 x 32 against 32 x 64",
      kDone},
     {"z_out.png"},
     0},
    {"NanMatteEndsTheJobNamingTheModel",
     [](const fs::path&) {},
     0,
     1,
     {},
     {},
     1,
     "model two (./weights/model1.onnx): it returned NaN or infinite values in its matte",
     "nan_single_image.onnx"},
    {"NanFromModelOneEndsTheJobNamingTheModel",
     [](const fs::path&) {},
     0,
     0,
     {},
     {},
     1,
     "model one (./weights/model0.onnx): it returned NaN or infinite values in its alpha",
     "single_image.onnx",
     "non_finite.onnx"},
    // Outputs no matte can be made of: each named with its model and what is wrong with it.
    {"ModelTwoOutputOfAnotherType",
     [](const fs::path&) {},
     0,
     1,
     {},
     {},
     1,
     "matting_tool: model two (./weights/model1.onnx): its output \"matte\" holds int64 values, "
     "not float32\n",
     "int_single_image.onnx"},
    {"EmptyModelTwoOutput",
     [](const fs::path&) {},
     2,
     1,
     {},
     {},
     1,
     "matting_tool: model two (./weights/model1.onnx): its output \"matte\" is empty (shape [1, 1, "
     "0, 672])\n",
     "empty_single_image.onnx"},
    {"ModelOneOutputOfAnotherType",
     [](const fs::path&) {},
     1,
     0,
     {},
     {},
     1,
     "matting_tool: model one (./weights/model0.onnx): its output \"pha_double\" holds float64 "
     "values, not float32\n",
     "single_image.onnx",
     "double_pha.onnx"},
    {"EmptyModelOneOutput",
     [](const fs::path&) {},
     2,
     0,
     {},
     {},
     1,
     "matting_tool: model one (./weights/model0.onnx): its output \"fgr_empty\" is empty (shape "
     "[1, "
     "3, 0, 1280])\n",
     "single_image.onnx",
     "empty_pha.onnx"},
    // The second decode reads the file through 64-bit offsets (a sparse file, nothing written).
    {"PictureFollowedByGigabytesIsMatted",
     [](const fs::path& in) {
         write_bytes(in / "long.png", encode(".png", two_tone(64, 48)));
         // 2,500,000,000 lies above 2,147,483,647, the largest signed 32-bit offset. The added
         // bytes read as zeros and come after the PNG's own end chunk, so the picture itself is
         // unchanged.
         fs::resize_file(in / "long.png", 2'500'000'000);
     },
     2,
     0,
     {"[1/2] long.png", kDone},
     {"long_out.png", "z_out.png"},
     0},
};

class ImageFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImageFaults, ReportedInOneLineAndTheJobGoesOn) {
    const FaultCase& c = GetParam();
    // The order here is model one, then model two, the reverse of the fields in FaultCase. Both
    // are strings, so swapping them would still compile.
    const fs::path work = work_dir_with_models(c.model_one, c.model_two);
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");
    // An ASSERT that fails inside make leaves just that lambda; the test is marked as failed but
    // runs on.
    c.make(work / "in");
    write_bytes(work / "in/z.png", encode(".png", two_tone(64, 48)));

    const WorkerRun r = run_worker(work, "in", "out", c.color, c.model);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Each line is searched for in the whole output, so the order in which the lines appear is not
    // checked.
    for (const std::string& line : c.lines)
        EXPECT_TRUE(has_line(r.out, line)) << line << "\n" << r.out;
    if (!c.error.empty()) {
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(names_in(work / "out"), std::set<std::string>(c.results.begin(), c.results.end()));
    // imread gives an empty picture when it cannot decode, so this catches a result that has its
    // final name but not its whole content.
    for (const std::string& name : c.results)
        EXPECT_FALSE(cv::imread((work / "out" / name).string()).empty()) << name;
}

// Test names may hold letters, digits and underscores and must be unique, and so must the name of
// each case.
INSTANTIATE_TEST_SUITE_P(Cases, ImageFaults, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

TEST(ImageJobFaults, ExitStatusIsOneOnlyWhenNoResultWasWritten) {
    const fs::path work = work_dir_with_models();
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");
    write_bytes(work / "in/strip.png", encode(".png", two_tone(1, 511)));
    write_bytes(work / "in/huge.jpg", jpeg_claiming(40000, 30000));
    // Model two is needed here: model one accepts the 1 x 511 strip, as StripIsFineForModelOne
    // shows, and a single written result would turn the status to 0.
    const WorkerRun none = run_worker(work, "in", "out", 0, 1);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no result was written: 2 pictures failed"), std::string::npos)
        << none.err;
    EXPECT_FALSE(has_line(none.out, kDone));
    EXPECT_TRUE(fs::is_empty(work / "out"));
}

// A 108-megapixel phone camera's picture and model two's own 500 x 20 example are matted.
TEST(ImageJobFaults, LargePhotoAndThinStripAreMatted) {
    const std::optional<uint64_t> memory = inference_onnx_static::available_memory();
    // Memory that cannot be determined skips the test as well. The picture has 12000 x 9000 =
    // 108,000,000 pixels, or 324 MB for one copy with three 8-bit channels.
    if (!memory || *memory < 6 * (uint64_t{1} << 30))
        GTEST_SKIP() << "NOT TESTED: a 108-megapixel picture needs about 6 GiB available here";
    const fs::path work = work_dir_with_models();
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");
    write_bytes(work / "in/phone.jpg", encode(".jpg", two_tone(12000, 9000)));
    write_bytes(work / "in/strip.png", encode(".png", two_tone(500, 20)));
    const WorkerRun one = run_worker(work, "in", "out", 0, 0);
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    // Reading the header is enough to compare sizes and spares a second decode of the large
    // picture.
    EXPECT_EQ(
        inference_onnx_static::read_picture_header_of((work / "out/phone_out.jpg").string()).size,
        cv::Size(12000, 9000));
    // Model two is then run on the strip alone.
    fs::remove(work / "in/phone.jpg");
    const WorkerRun two = run_worker(work, "in", "out", 2, 1);
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    EXPECT_EQ(
        inference_onnx_static::read_picture_header_of((work / "out/strip_out.png").string()).size,
        cv::Size(500, 20));
}

TEST(ImageJobFaults, NeverReplacesOneOfItsOwnPictures) {
    const fs::path work = work_dir_with_models();
    fs::create_directories(work / "in");
    write_bytes(work / "in/b.png", encode(".png", two_tone(64, 48)));
    // 30 wide and 20 high in one flat colour, unlike b.png, so a replaced file would differ in its
    // bytes.
    const std::vector<uint8_t> original = encode(".png", cv::Mat(20, 30, CV_8UC3, cv::Scalar(9)));
    write_bytes(work / "in/b_out.png", original);

    // The output directory is the input directory under another spelling, so comparing the two
    // path strings would not reveal the clash.
    const WorkerRun r = run_worker(work, "in", "./in/", 0, 1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has_line(r.out,
                         "skipped in/b.png: its result ./in/b_out.png would replace one "
                         "of the pictures being matted"))
        << r.out;
    EXPECT_EQ(read_file(work / "in/b_out.png"), std::string(original.begin(), original.end()));
    // b_out.png is an input too, so it gets a result of its own, b_out_out.png, and that is why
    // the status is 0 although b.png was skipped.
    EXPECT_EQ(names_in(work / "in"),
              (std::set<std::string>{"b.png", "b_out.png", "b_out_out.png"}));
}

namespace {

// A tiny file system of its own, so a disk can be full without filling the machine's.
class TinyDisk {
  public:
    // A failed mount does not throw. The directory then remains an ordinary one without a size
    // limit, so callers must ask mounted() before relying on a full disk.
    explicit TinyDisk(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir);
        mounted_ =
            run_program({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.string()}).status ==
            0;
    }
    // Also runs when a test is skipped or an ASSERT returns early, so the mount does not outlive
    // the test.
    ~TinyDisk() {
        if (mounted_) run_program({"umount", dir_.string()});
    }
    // A copy would unmount the same directory a second time.
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool mounted() const { return mounted_; }

  private:
    fs::path dir_;
    bool mounted_ = false;
};

struct FullDiskCase {
    // Includes the leading dot, as imencode expects it.
    const char* ext;
    int color;
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, CutOffResultNeverTakesTheFinalName) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "NOT TESTED without root: a full disk is a 64 KiB tmpfs, and mounting "
                        "it needs root";
    const auto [ext, color] = GetParam();
    const fs::path work = work_dir_with_models();
    fs::create_directories(work / "in");
    // Mounted before anything is written to full, because a later mount would hide the files
    // already there.
    const TinyDisk disk(work / "full");
    if (!disk.mounted())
        GTEST_SKIP() << "NOT TESTED: running as root, but a 64 KiB tmpfs could not be mounted "
                        "here (a container without the mount capability?)";

    // Noise does not compress, so every format's result outgrows the space left.
    cv::Mat noise(200, 200, CV_8UC3);
    // The upper bound is exclusive, so bytes run from 0 to 255, and the fixed seed gives the same
    // noise on each run. Uncompressed it is 200 x 200 x 3 = 120,000 bytes.
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    write_bytes(work / "in" / (std::string("p") + ext), encode(ext, noise));
    // With color 2 the result is a PNG whatever the input's extension; otherwise it keeps that
    // extension.
    const std::string result = color == 2 ? "p_out.png" : std::string("p_out") + ext;
    const std::vector<uint8_t> earlier = encode(color == 2 ? ".png" : ext, two_tone(8, 8));
    write_bytes(work / "full" / result, earlier);
    // 40 of the 64 KiB go to the filler. With 4 KiB pages the small earlier file takes one more
    // page, which leaves about 20 KiB for the new result.
    write_bytes(work / "full/filler", std::vector<uint8_t>(40 * 1024, 1));

    const WorkerRun r = run_worker(work, "in", "full", color, 1);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "cannot write full/" + result + ": no space left on device"))
        << r.out;
    EXPECT_EQ(read_file(work / "full" / result), std::string(earlier.begin(), earlier.end()));
    // An unfinished temporary would show up here, and would also take the space that the small
    // picture needs in the second run.
    EXPECT_EQ(names_in(work / "full"), (std::set<std::string>{"filler", result}));

    // A small picture still fits: the job writes it, the earlier file stays, and the job still
    // fails on the one that did not fit.
    write_bytes(work / "in" / (std::string("q") + ext), encode(ext, two_tone(8, 8)));
    const WorkerRun second = run_worker(work, "in", "full", color, 1);
    // Unlike a picture skipped for its content, a result that cannot be written fails the job even
    // when another one was written.
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("1 of 2 pictures failed; the last: cannot write full/" + result +
                              ": no space left on device"),
              std::string::npos)
        << second.err;
    EXPECT_FALSE(has_line(second.out, kDone)) << second.out;
    EXPECT_EQ(read_file(work / "full" / result), std::string(earlier.begin(), earlier.end()));
    const std::string small = color == 2 ? "q_out.png" : std::string("q_out") + ext;
    EXPECT_FALSE(cv::imread((work / "full" / small).string()).empty());
}

// PNG appears with color 0 and with 2, so the test name needs the colour to stay unique.
INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         ::testing::Values(FullDiskCase{".bmp", 0}, FullDiskCase{".webp", 0},
                                           FullDiskCase{".ppm", 1}, FullDiskCase{".png", 0},
                                           FullDiskCase{".jpg", 1}, FullDiskCase{".png", 2}),
                         [](const auto& param_info) {
                             // Adding 1 skips the dot, which a test name may not contain: .bmp
                             // with color 0 becomes bmp_colour0.
                             return std::string(param_info.param.ext + 1) + "_colour" +
                                    std::to_string(param_info.param.color);
                         });

}  // namespace
