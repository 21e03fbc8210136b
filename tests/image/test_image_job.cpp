// Whole image jobs run in a worker process of the built program, read back from the console
// transcript and the files written.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <regex>

#include "image_test_support.h"

using namespace image_tests;

namespace {

// Transcripts are compared byte for byte, so a change to the program's wording has to be made here
// too. The header comes after the listing: an empty folder prints its own line without it.
const std::string kHeader = "---------- 开始批量处理图片... ----------\n";
// Closes a job that has gone through its entries and ends with status 0; a job that ends with
// status 1 stops without it.
const std::string kDone = "!!! 全部完成 !!!\n";
// The model line follows the progress line once an entry has decoded, so entries that are not
// pictures have none, while pictures skipped for their size still do.
const std::string kModelOne = "*** 选用模型一 ***\n";
const std::string kModelTwo = "*** 选用模型二 ***\n";

// A failed ASSERT in a helper returns from the helper only: the test is marked as failed but its
// body runs on.
void write_picture(const fs::path& p, const cv::Mat& m) {
    std::vector<uint8_t> bytes;
    // For "dot." the extension is "." and for "scan" it is empty. Neither tells imencode a format,
    // so names with no more than one character of extension are encoded as PNG.
    const std::string ext = p.extension().string();  // "scan" and "dot." hold PNGs
    ASSERT_TRUE(cv::imencode(ext.size() > 1 ? ext : ".png", m, bytes));
    write_bytes(p, bytes);
}

// Gives each test a working directory of its own with weights/, in/ and out/. It is named after
// the running test, with the slashes of parameterised names replaced, so instances do not share
// files.
class ImageJob : public ::testing::Test {
  protected:
    void SetUp() override {
        work = work_dir_with_models();
        fs::create_directories(work / "in");
        fs::create_directories(work / "out");
    }
    // The folders are passed as relative names and the worker runs inside work, which is why the
    // expected lines can say "in/..." without the scratch path.
    JobRun run(int color, int model, const std::string& in = "in", const std::string& out = "out") {
        return run_image_job(work, in, out, color, model);
    }
    fs::path work;
};

class ImageJobTranscript : public ImageJob, public ::testing::WithParamInterface<int> {};

// Eight entries are made but seven are counted: .thumb.png is hidden. The folder "old" is listed
// like a file and reported as not being a picture. Sorting by bytes puts Zebra first and ärger
// last.
TEST_P(ImageJobTranscript, ListsSortedVisibleEntriesAndReportsWhatDoesNotDecode) {
    const cv::Mat picture = two_tone(64, 48);
    for (const char* name :
         {"Zebra.png", "apple.JPG", "img10.png", "img2.png", "ärger bild.png", ".thumb.png"})
        write_picture(work / "in" / name, picture);
    std::ofstream(work / "in/notes.txt") << "not a picture";
    fs::create_directory(work / "in/old");

    const int model = GetParam();
    const std::string m = model == 0 ? kModelOne : kModelTwo;
    const JobRun r = run(0, model);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "[1/7] Zebra.png\n" + m + "[2/7] apple.JPG\n" + m +
                         "[3/7] img10.png\n" + m + "[4/7] img2.png\n" + m + "[5/7] notes.txt\n" +
                         "*notestxt* 处理失败。文件夹内必须全部为图片!!!\n[6/7] old.\n" +
                         "*old* 处理失败。文件夹内必须全部为图片!!!\n[7/7] ärger bild.png\n" + m +
                         kDone);
    // Every result under its final name and nothing else (no temporary names left behind).
    EXPECT_EQ(names_in(work / "out"),
              (std::set<std::string>{"Zebra_out.png", "apple_out.JPG", "img10_out.png",
                                     "img2_out.png", "ärger bild_out.png"}));
    // The names were checked above; this looks at the first bytes, so a PNG stored under a .JPG
    // name would be noticed.
    EXPECT_TRUE(is_jpeg(work / "out/apple_out.JPG"));
    EXPECT_TRUE(is_png(work / "out/ärger bild_out.png"));
}

INSTANTIATE_TEST_SUITE_P(BothModels, ImageJobTranscript, ::testing::Values(0, 1));

}  // namespace

// A folder that does not exist is treated like an empty one: one line with the name as it was
// given, and status 0, not a failure.
TEST_F(ImageJob, EmptyOrMissingDirectoryPrintsOneLine) {
    EXPECT_EQ(run(0, 0).out, "in文件夹为空，请放入图片！\n");
    const JobRun missing = run(0, 1, "no such dir");
    EXPECT_EQ(missing.out, "no such dir文件夹为空，请放入图片！\n");
    EXPECT_EQ(missing.status, 0);
}

// An empty folder would normally print its own line. The empty transcript therefore shows that the
// load fails before the folder is even listed.
TEST_F(ImageJob, ModelOneIsLoadedBeforeAnythingElse) {
    fs::remove(work / "weights/model0.onnx");
    const JobRun r = run(0, 1);  // an empty directory and model two: model one still loads first
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// Model two is loaded only when a picture needs it, so the header and the first two lines are
// already out when it fails. Unlike the failure of a single picture this ends the job: b.png is
// never announced.
TEST_F(ImageJob, ModelTwoThatCannotLoadEndsTheJobAtItsFirstPicture) {
    fs::copy_file(test_model("not_a_model.onnx"), work / "weights/model1.onnx",
                  fs::copy_options::overwrite_existing);
    write_picture(work / "in/a.png", two_tone(64, 48));
    write_picture(work / "in/b.png", two_tone(64, 48));
    const JobRun r = run(0, 1);
    EXPECT_EQ(r.out, kHeader + "[1/2] a.png\n" + kModelTwo);
    EXPECT_EQ(r.status, 1);
}

// Decoding decides, not the extension: c.jpg is reported like the text file and the folder. The
// job still reaches its closing line, because entries that are not pictures are no failures.
TEST_F(ImageJob, AllUndecodableEntriesWriteNothing) {
    std::ofstream(work / "in/b.txt") << "text";
    std::ofstream(work / "in/c.jpg") << "not a jpeg";
    fs::create_directory(work / "in/a");
    EXPECT_EQ(run(2, 0).out, kHeader + "[1/3] a.\n*a* 处理失败。文件夹内必须全部为图片!!!\n" +
                                 "[2/3] b.txt\n*btxt* 处理失败。文件夹内必须全部为图片!!!\n" +
                                 "[3/3] c.jpg\n*cjpg* 处理失败。文件夹内必须全部为图片!!!\n" +
                                 kDone);
    EXPECT_TRUE(fs::is_empty(work / "out"));
}

namespace {

// The same colour code gives a different background per model: code 0 is stored as 153, 255, 119
// with model 0 and as 153, 255, 51 with model 1.
struct ColourCase {
    int model, color;
    cv::Vec3b background;  // B, G, R as stored
};

class ImageJobColours : public ImageJob, public ::testing::WithParamInterface<ColourCase> {};

// The comparison can be exact because both the input and the result are PNG, which loses nothing.
TEST_P(ImageJobColours, AlphaZeroHoldsTheModelsBackgroundExactly) {
    const cv::Mat picture = two_tone(64, 48);
    write_picture(work / "in/p.png", picture);
    ASSERT_EQ(run(GetParam().color, GetParam().model).status, 0);
    const cv::Mat out = cv::imread((work / "out/p_out.png").string());
    ASSERT_EQ(out.size(), picture.size());
    // The halves meet at x = 32. The checks keep 8 columns away from that seam, where the matte
    // may take values between 0 and 1, and 4 pixels away from the top, the bottom and the left
    // edge.
    for (int y = 4; y < 44; ++y) {
        for (int x = 4; x < 24; ++x) ASSERT_EQ(out.at<cv::Vec3b>(y, x), GetParam().background);
        // Where model two's matte is exactly 1 the picture's own pixel stays.
        for (int x = 40; x < 64 && GetParam().model == 1; ++x)
            ASSERT_EQ(out.at<cv::Vec3b>(y, x), picture.at<cv::Vec3b>(y, x));
    }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndCodes, ImageJobColours,
                         ::testing::Values(ColourCase{0, 0, {153, 255, 119}},
                                           ColourCase{0, 1, {255, 119, 153}},
                                           ColourCase{1, 0, {153, 255, 51}},
                                           ColourCase{1, 1, {255, 153, 51}}));

class ImageJobAlpha : public ImageJob, public ::testing::WithParamInterface<int> {};

// The input's colours where the matte shows anything; black where it is 0, so a viewer that
// ignores alpha shows no old background.
TEST_P(ImageJobAlpha, PngKeepsTheInputsColoursWithTheMatteAsAlphaAndBlackUnderZero) {
    const cv::Mat picture = two_tone(64, 48);
    write_picture(work / "in/photo.png", picture);
    ASSERT_EQ(run(2, GetParam()).status, 0);
    // Without IMREAD_UNCHANGED imread would return three channels and the matte would be lost.
    const cv::Mat out = cv::imread((work / "out/photo_out.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(out.type(), CV_8UC4);
    ASSERT_EQ(out.size(), picture.size());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const cv::Vec4b px = out.at<cv::Vec4b>(y, x);
            const cv::Vec3b colour(px[0], px[1], px[2]);
            // Any alpha above 0, however small, must come with the input's exact colour. Colours
            // already multiplied by the matte would fail here along the seam.
            if (px[3] == 0)
                ASSERT_EQ(colour, cv::Vec3b(0, 0, 0)) << "at " << x << ", " << y;
            else
                ASSERT_EQ(colour, picture.at<cv::Vec3b>(y, x)) << "at " << x << ", " << y;
            // Between x = 24 and x = 39 the matte's value is left open; only the colour rule above
            // holds there.
            if (x < 24 || x >= 40) {
                ASSERT_EQ(px[3], x < 24 ? 0 : 255) << "at " << x << ", " << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(BothModels, ImageJobAlpha, ::testing::Values(0, 1));

// Runs four cases, each model with a JPEG and a PNG, since the two formats carry the orientation
// tag in different places.
class ImageJobTurned : public ImageJob,
                       public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

// A photo stored sideways: OpenCV turns it upright, so must the second decode.
TEST_P(ImageJobTurned, TurnedPhotoKeepsItsMatteOnItsColours) {
    const auto [model, ext] = GetParam();
    // Blue and green are the same in both halves, so red alone tells them apart, and red is what
    // the test models turn into alpha. The stored picture is 64 wide and 32 high.
    cv::Mat stored(32, 64, CV_8UC3, cv::Scalar(50, 100, 0));
    stored(cv::Rect(32, 0, 32, 32)).setTo(cv::Scalar(50, 100, 255));  // the foreground half
    std::vector<uint8_t> encoded;
    cv::imencode(ext, stored, encoded, {cv::IMWRITE_JPEG_QUALITY, 100});
    const std::string name = std::string("turned") + ext;
    // The turn moves the right half, which is the red one, to the bottom, so the upright picture
    // changes from dark to red at y = 32.
    write_bytes(work / "in" / name, with_orientation(encoded, 6));  // turn 90 degrees clockwise

    ASSERT_EQ(run(2, model).out,
              kHeader + "[1/1] " + name + "\n" + (model == 0 ? kModelOne : kModelTwo) + kDone);
    const cv::Mat out = cv::imread((work / "out/turned_out.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(out.size(), cv::Size(32, 64));  // upright
    // Colour and alpha of the same pixel must agree. If only one of the two decodes were turned,
    // the colours would change from left to right and the matte from top to bottom. Transparent
    // pixels are stored black, so their red is 0 as well.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 32; ++x) {
            // Leaves out rows 25 to 39, on both sides of the seam at 32.
            if (y > 24 && y < 40) continue;  // the blurred border between the halves
            const bool red = out.at<cv::Vec4b>(y, x)[2] > 127,
                       opaque = out.at<cv::Vec4b>(y, x)[3] > 127;
            ASSERT_EQ(red, opaque) << "at " << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(ModelsAndContainers, ImageJobTurned,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(".jpg", ".png")));

}  // namespace

// A composite stays in the input's format, unlike an alpha result, and the capitals of ".JPG" go
// into the result's name unchanged. Comparing the whole folder also shows that no temporary file
// stays behind.
TEST_F(ImageJob, CompositeKeepsTheExtensionsFormatAndLetterCase) {
    write_picture(work / "in/photo.JPG", two_tone(64, 48));
    ASSERT_EQ(run(0, 1).status, 0);
    EXPECT_EQ(names_in(work / "out"), std::set<std::string>{"photo_out.JPG"});
    EXPECT_TRUE(is_jpeg(work / "out/photo_out.JPG"));
}

// The picture that sorts first keeps the plain name; the second gets the number and a line that
// tells the user where its result went.
TEST_F(ImageJob, PicturesSharingAResultNameBothKeepTheirResult) {
    const struct {
        const char* label;
        int color;
        const char* first;
        const char* second;
        const char* first_result;
        const char* second_result;
    } cases[] = {
        {"alpha: a.jpg and a.png", 2, "a.jpg", "a.png", "a_out.png", "a-2_out.png"},
        {"green: b and b.jfif", 0, "b", "b.jfif", "b_out.png", "b-2_out.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both rounds use the same working directory. Files left from the first would be listed as
        // further pictures and would add names to the second round's results.
        fs::remove_all(work / "in");
        fs::remove_all(work / "out");
        fs::create_directories(work / "in");
        fs::create_directories(work / "out");
        // The sizes tell the results apart.
        write_picture(work / "in" / c.first, two_tone(64, 48));
        // The .jfif file has to be encoded as ".jpg" and its bytes written under the other name,
        // because OpenCV chooses the encoder by extension and has none for .jfif.
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(cv::imencode(".jpg", two_tone(80, 40), jpeg));
        if (std::string(c.second) == "b.jfif")
            write_bytes(work / "in" / c.second, jpeg);
        else
            write_picture(work / "in" / c.second, two_tone(80, 40));
        const JobRun r = run(c.color, 1);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(names_in(work / "out"), (std::set<std::string>{c.first_result, c.second_result}));
        // The names alone would not show a swap. The 64 x 48 picture has to be under the first
        // name and the 80 x 40 one under the second.
        EXPECT_EQ(cv::imread((work / "out" / c.first_result).string()).size(), cv::Size(64, 48));
        EXPECT_EQ(cv::imread((work / "out" / c.second_result).string()).size(), cv::Size(80, 40));
        EXPECT_NE(r.out.find(std::string("in/") + c.second + ": its result is written as out/" +
                             c.second_result + ", since out/" + c.first_result +
                             " is another picture's\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(kDone), std::string::npos);
    }
}

namespace {

// Read as a wildcard pattern, "shots[1]" matches the folder "shots1" and not itself, while "a*b"
// and "what?" match both folders of their row.
struct PatternCase {
    const char* own;
    const char* decoy;  // what the name would match as a wildcard pattern
};

class ImageJobListing : public ImageJob, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(ImageJobListing, WildcardCharactersInTheDirectoryNameAreLiteral) {
    fs::create_directories(work / GetParam().own);
    fs::create_directories(work / GetParam().decoy);
    write_picture(work / GetParam().own / "own.png", two_tone(64, 48));
    write_picture(work / GetParam().decoy / "decoy.png", two_tone(64, 48));
    // A listing that expanded the name would show decoy.png, alone or as a second entry; [1/1]
    // rules out both.
    EXPECT_EQ(run(0, 1, GetParam().own).out, kHeader + "[1/1] own.png\n" + kModelTwo + kDone);
    EXPECT_EQ(names_in(work / "out"), std::set<std::string>{"own_out.png"});
}

INSTANTIATE_TEST_SUITE_P(Names, ImageJobListing,
                         ::testing::Values(PatternCase{"shots[1]", "shots1"},
                                           PatternCase{"a*b", "aXb"},
                                           PatternCase{"what?", "whatX"}));

}  // namespace

// One side below 32 is enough to skip a picture: 20 x 600 fails on its width. Since wide.png is
// written, the skip does not turn the job into a failure and the closing line is printed.
TEST_F(ImageJob, TooNarrowPictureIsSkippedAndTheJobGoesOn) {
    write_picture(work / "in/narrow.png", two_tone(20, 600));
    write_picture(work / "in/wide.png", two_tone(64, 48));
    const JobRun r = run(0, 1);
    EXPECT_EQ(r.out, kHeader + "[1/2] narrow.png\n" + kModelTwo +
                         "skipped in/narrow.png: too narrow for model two (20 x 600 pixels; each "
                         "side must reach 32)\n[2/2] wide.png\n" +
                         kModelTwo + kDone);
    EXPECT_EQ(names_in(work / "out"), std::set<std::string>{"wide_out.png"});
}

// The job does not create a missing output folder. Each picture is still tried and reports its own
// reason, and the closing line is absent because the job failed.
TEST_F(ImageJob, UnwritableCompositeIsReportedAndTheJobGoesOn) {
    write_picture(work / "in/a.png", two_tone(64, 48));
    write_picture(work / "in/b.jpg", two_tone(64, 48));
    const JobRun r = run(1, 0, "in", "gone");
    EXPECT_EQ(r.status, 1);  // no result at all was written
    EXPECT_EQ(r.out, kHeader + "[1/2] a.png\n" + kModelOne +
                         "cannot write gone/a_out.png: no such file or directory\n" +
                         "[2/2] b.jpg\n" + kModelOne +
                         "cannot write gone/b_out.jpg: no such file or directory\n");
}

// Both progress lines end in one dot: for "dot." it is the name's own, for "scan" it is added by
// the line. The extra notice tells the user which format was chosen, as the name gives none.
TEST_F(ImageJob, PictureWithoutExtensionIsWrittenAsPng) {
    write_picture(work / "in/scan", two_tone(64, 48));
    write_picture(work / "in/dot.", two_tone(64, 48));
    const JobRun r = run(0, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader + "[1/2] dot.\n" + kModelOne +
                         "in/dot. has no file extension: its result is written as PNG to "
                         "out/dot_out.png\n[2/2] scan.\n" +
                         kModelOne +
                         "in/scan has no file extension: its result is written as PNG to "
                         "out/scan_out.png\n" +
                         kDone);
    EXPECT_TRUE(is_png(work / "out/dot_out.png"));
    EXPECT_TRUE(is_png(work / "out/scan_out.png"));
}

namespace {

// A job run twice into its own images folder, the picture changed in between.
struct RerunCase {
    // Also becomes part of the test's name through the generator below, so it must be unique and
    // contain letters and digits only.
    const char* name;
    const char* ext;  // of the picture
    int color;
    const char* result;  // its result's name
    bool marked;         // the result's format holds the mark: the second run replaces it
};
void PrintTo(const RerunCase& c, std::ostream* os) {
    *os << c.name;
}

// In TransparentPng the input is a BMP but the result is a PNG, so it can hold the mark. What
// counts is the format of the result, not that of the picture.
const RerunCase kReruns[] = {
    {"PngComposite", ".png", 0, "a_out.png", true},
    {"JpegComposite", ".jpg", 1, "a_out.jpg", true},
    {"TransparentPng", ".bmp", 2, "a_out.png", true},
    // No place for a mark: the earlier result is taken for a picture and kept, as before.
    {"BmpComposite", ".bmp", 0, "a_out.bmp", false},
    {"WebpComposite", ".webp", 1, "a_out.webp", false},
};

class RerunIntoTheImagesFolder : public ImageJob,
                                 public ::testing::WithParamInterface<RerunCase> {};

// Input and output are the same folder, so the second run finds the first run's result among its
// pictures. '.' sorts before '_', so the picture itself comes first and a_out second.
TEST_P(RerunIntoTheImagesFolder, ReplacesItsOwnMarkedResults) {
    const RerunCase& c = GetParam();
    const std::string picture = std::string("a") + c.ext;
    write_picture(work / "in" / picture, two_tone(64, 48));
    const JobRun first = run(c.color, 1, "in", "in");
    EXPECT_EQ(first.out, kHeader + "[1/1] " + picture + "\n" + kModelTwo + kDone);
    // The bytes are kept because the result's name is the same after both runs; only the content
    // shows whether the file was replaced.
    const std::string before = read_file(work / "in" / c.result);

    cv::Mat changed = two_tone(64, 48);
    // Flip code 1 mirrors left and right. With an unchanged picture the second result could equal
    // the first, and a replacement could not be told from a file left alone.
    cv::flip(changed, changed, 1);  // the red half on the other side: another matte
    write_picture(work / "in" / picture, changed);
    const JobRun second = run(c.color, 1, "in", "in");
    EXPECT_EQ(second.status, 0) << second.err;
    const std::string result_path = std::string("in/") + c.result;
    const std::string second_entry = "[2/2] " + std::string(c.result) + "\n";
    if (c.marked) {
        // The result is replaced while entry 1 is handled, and entry 2 is then still recognised as
        // a result and not matted, so no a_out_out file appears.
        EXPECT_EQ(second.out,
                  kHeader + "[1/2] " + picture + "\n" + kModelTwo + second_entry + result_path +
                      " is a result of an earlier job: it is not matted again\n" + kDone);
        EXPECT_NE(read_file(work / "in" / c.result), before);
        EXPECT_EQ(names_in(work / "in"), (std::set<std::string>{picture, c.result}));
    } else {
        // The unmarked file is protected, so the picture is skipped. The file is then matted as a
        // picture itself, which writes the third file counted below and lets the job end with
        // status 0.
        EXPECT_EQ(second.out, kHeader + "[1/2] " + picture + "\n" + kModelTwo + "skipped in/" +
                                  picture + ": its result " + result_path +
                                  " would replace one of the pictures being matted\n" +
                                  second_entry + kModelTwo + kDone);
        EXPECT_EQ(read_file(work / "in" / c.result), before);
        EXPECT_EQ(names_in(work / "in").size(), 3u);
    }
}

// Gives the instances readable names in place of the index that GoogleTest would use.
INSTANTIATE_TEST_SUITE_P(Formats, RerunIntoTheImagesFolder, ::testing::ValuesIn(kReruns),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A user's own file that merely has a result's name is never replaced, whatever it holds.
TEST_F(ImageJob, UsersFileWithAResultsNameIsKept) {
    write_picture(work / "in/a.png", two_tone(64, 48));
    write_picture(work / "in/b.jpg", two_tone(64, 48));
    write_picture(work / "in/a_out.png", two_tone(30, 20));  // as OpenCV writes it: no mark
    // A JPEG comment of the user's own.
    std::vector<uint8_t> jpeg;
    // The comment added below contains "b_out", the stem of the very result that would go there.
    // Merely finding that text in a JPEG comment must not make the file count as a result.
    ASSERT_TRUE(cv::imencode(".jpg", two_tone(30, 20), jpeg));
    const std::string comment = "my own b_out";
    // A JPEG comment segment is the marker FF FE followed by a big-endian length that includes its
    // own two bytes: 12 characters give 14. The high byte is fixed at 0, so the text must stay
    // below 254 bytes.
    std::vector<uint8_t> segment = {0xFF, 0xFE, 0, static_cast<uint8_t>(comment.size() + 2)};
    segment.insert(segment.end(), comment.begin(), comment.end());
    // Offset 20 lies just behind the start marker (2 bytes) and the JFIF segment (18 bytes) that
    // the encoder writes first, so the new segment starts on a segment boundary.
    jpeg.insert(jpeg.begin() + 20, segment.begin(), segment.end());
    write_bytes(work / "in/b_out.jpg", jpeg);
    const std::string a_before = read_file(work / "in/a_out.png");
    const std::string b_before = read_file(work / "in/b_out.jpg");

    const JobRun r = run(0, 1, "in", "in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipped in/a.png: its result in/a_out.png would replace one of the "
                         "pictures being matted\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("skipped in/b.jpg: its result in/b_out.jpg would replace one of the "
                         "pictures being matted\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(work / "in/a_out.png"), a_before);
    EXPECT_EQ(read_file(work / "in/b_out.jpg"), b_before);
    // They are matted as the pictures they are.
    EXPECT_EQ(names_in(work / "in"),
              (std::set<std::string>{"a.png", "a_out.png", "a_out_out.png", "b.jpg", "b_out.jpg",
                                     "b_out_out.jpg"}));
}

}  // namespace

namespace {

// One picture that fails, arranged without root or a file system of its own.
struct LoneEntryCase {
    const char* name;
    int color, model;
    const char* out;           // the output folder given to the job
    bool result_name_taken;    // a folder already holds the result's final name
    bool picture;              // p.png holds a picture (else text)
    int width, height;         // of the picture
    std::string after_header;  // the transcript after the header, temporary names as "#"
    // 1 when the one picture there is gives no result; 0 when the entry is no picture at all.
    int status;
};
void PrintTo(const LoneEntryCase& c, std::ostream* os) {
    *os << c.name;
}

// The process id and serial in a temporary name vary from run to run.
std::string without_temporary_serials(const std::string& text) {
    // Turns ".p_out.part4711-000000000001.png" into ".p_out.part#.png". Both numbers and the
    // hyphen are needed for a match, so other text stays as it is.
    return std::regex_replace(text, std::regex("\\.part[0-9]+-[0-9]+"), ".part#");
}

const std::string kNoResult = "matting_tool: no result was written: 1 picture failed\n";

// The rows are built from kModelOne, kModelTwo and kDone when the program starts. Strings of one
// source file are initialised from top to bottom, so this table must stay below them. The two rows
// with a folder in the way show that a result is first written under a hidden name and then moved.
const LoneEntryCase kLoneEntries[] = {
    {"CompositeOntoAFolder", 0, 1, "out", true, true, 64, 48,
     "[1/1] p.png\n" + kModelTwo +
         "cannot move out/.p_out.part#.png to out/p_out.png: Is a directory\n",
     1},
    {"AlphaResultOntoAFolder", 2, 0, "out", true, true, 64, 48,
     "[1/1] p.png\n" + kModelOne +
         "cannot move out/.p_out.part#.png to out/p_out.png: Is a directory\n",
     1},
    {"OutputFolderMissing", 1, 0, "gone", false, true, 64, 48,
     "[1/1] p.png\n" + kModelOne + "cannot write gone/p_out.png: no such file or directory\n", 1},
    {"TooNarrowForModelTwo", 0, 1, "out", false, true, 20, 600,
     "[1/1] p.png\n" + kModelTwo +
         "skipped in/p.png: too narrow for model two (20 x 600 pixels; each side must reach 32)\n",
     1},
    // Not a picture at all: reported, but the job did all it could and ends normally.
    {"NotAPicture", 0, 0, "out", false, false, 64, 48,
     "[1/1] p.png\n*ppng* 处理失败。文件夹内必须全部为图片!!!\n" + kDone, 0},
};

class LoneEntry : public ImageJob, public ::testing::WithParamInterface<LoneEntryCase> {};

TEST_P(LoneEntry, OneFailedPictureAndNoResultEndTheJobWithStatusOne) {
    const LoneEntryCase& c = GetParam();
    if (c.picture)
        write_picture(work / "in/p.png", two_tone(c.width, c.height));
    else
        std::ofstream(work / "in/p.png") << "not a picture";
    if (c.result_name_taken) fs::create_directory(work / "out/p_out.png");

    const JobRun r = run(c.color, c.model, "in", c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(without_temporary_serials(r.out), kHeader + c.after_header);
    if (c.status == 1) {
        // The reason is the last line on standard error, the one the window shows.
        ASSERT_GE(r.err.size(), kNoResult.size()) << r.err;
        // Only the end is compared, as other messages may come first. The size check before it
        // matters: with a shorter text the unsigned subtraction would wrap round and substr would
        // throw.
        EXPECT_EQ(r.err.substr(r.err.size() - kNoResult.size()), kNoResult);
    } else {
        EXPECT_EQ(r.err, "");
    }
    // Nothing but the folder that was in the way.
    if (fs::exists(work / c.out)) {
        // The temporary file must be gone even though moving it failed. For the missing folder the
        // check is passed over, as there is nothing to list.
        EXPECT_EQ(names_in(work / c.out), c.result_name_taken ? std::set<std::string>{"p_out.png"}
                                                              : std::set<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoneEntry, ::testing::ValuesIn(kLoneEntries),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace

// The limit of 255 for a name counts bytes, not characters. "_out.png" adds 8, so 240 bytes become
// 248 and 247 become exactly 255. A temporary name made by adding a dot and a serial to the
// longest result name would not fit, yet these results must still be written.
TEST_F(ImageJob, ResultNamesUpToTheFolderLimitAreWritten) {
    // The three bytes are one character in UTF-8, so 80 of them make a name that looks short but
    // is close to the limit.
    const std::string chinese = repeated("\xe4\xb8\xad", 80);  // 80 characters, 240 bytes
    const struct {
        std::string picture, result;
        int color;
    } cases[] = {
        {chinese + ".png", chinese + "_out.png", 0},                              // 248 bytes
        {chinese + ".jpg", chinese + "_out.png", 2},                              // the alpha PNG
        {std::string(247, 'a') + ".bmp", std::string(247, 'a') + "_out.bmp", 1},  // 255 bytes
        {std::string(247, 'b') + ".jpg", std::string(247, 'b') + "_out.png", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        fs::remove_all(work / "in");
        fs::remove_all(work / "out");
        fs::create_directories(work / "in");
        fs::create_directories(work / "out");
        write_picture(work / "in" / c.picture, two_tone(64, 48));
        const JobRun r = run(c.color, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(names_in(work / "out"), std::set<std::string>{c.result});
    }
}

// A name is removed only if it has all the parts: a leading dot, ".part", a process id that is no
// longer running, a hyphen and a serial. An image job also clears what is left of a .mov result.
TEST_F(ImageJob, AStartingJobRemovesOnlyTheHiddenPartsOfDeadJobs) {
    write_picture(work / "in/p.png", two_tone(64, 48));
    // 4194305 is above the kernel's largest process id: that job is surely gone.
    const std::set<std::string> dead = {".p_out.part4194305-000000000001.png",
                                        ".output(alpha).part4194305-3.mov"};
    // The first name carries this test's own process id, which is alive during the run. Each of
    // the others lacks one part: the leading dot, the serial, or the whole ".part" piece.
    const std::set<std::string> kept = {
        ".q_out.part" + std::to_string(::getpid()) + "-000000000001.png",  // a running job's
        "q_out.part4194305-1.png",                                         // a user's files
        ".q_out.part4194305.png", ".q_out.png"};
    for (const auto& name : dead) std::ofstream(work / "out" / name) << "left over";
    for (const auto& name : kept) std::ofstream(work / "out" / name) << "keep";
    ASSERT_EQ(run(0, 0).status, 0);
    // The new result is the only addition. The dead names are left out on purpose, so one that
    // survived would make the sets differ.
    std::set<std::string> expected = kept;
    expected.insert("p_out.png");
    EXPECT_EQ(names_in(work / "out"), expected);
}

namespace {

// Entries of one job beside a picture whose result cannot be written; the job's status and
// its last lines say whether a picture failed.
struct MixedCase {
    const char* name;
    // Stems without extension; "_out.png" is added to make the folder that stands in the way.
    std::vector<std::string> blocked;  // pictures whose result name a folder takes
    std::vector<std::string> texts;    // entries that are not pictures
    int status;
    // Comparing the end is enough to show whether the closing line was printed and that the job
    // went on to its last entry after a failure.
    std::string tail;   // the transcript's end
    std::string error;  // standard error ("" when none)
};
void PrintTo(const MixedCase& c, std::ostream* os) {
    *os << c.name;
}

// In OneOfThreeFails the transcript ends with c's model line, since c is written and a failed job
// has no closing line. With two failures the error quotes the later one, c. Where notes.txt is
// added there are four entries, but the message still says 1 of 3.
const MixedCase kMixed[] = {
    {"OneOfThreeFails",
     {"b"},
     {},
     1,
     "[3/3] c.png\n" + kModelOne,
     "matting_tool: 1 of 3 pictures failed; the last: cannot move out/.b_out.part#.png to "
     "out/b_out.png: Is a directory\n"},
    {"TwoOfThreeFail",
     {"a", "c"},
     {},
     1,
     "[3/3] c.png\n" + kModelOne +
         "cannot move out/.c_out.part#.png to out/c_out.png: Is a directory\n",
     "matting_tool: 2 of 3 pictures failed; the last: cannot move out/.c_out.part#.png to "
     "out/c_out.png: Is a directory\n"},
    {"EntriesThatAreNotPicturesAreNoFailure",
     {},
     {"notes.txt"},
     0,
     "[4/4] notes.txt\n*notestxt* 处理失败。文件夹内必须全部为图片!!!\n" + kDone,
     ""},
    {"NotPicturesAreNotCountedAmongThePictures",
     {"a"},
     {"notes.txt"},
     1,
     "[4/4] notes.txt\n*notestxt* 处理失败。文件夹内必须全部为图片!!!\n",
     "matting_tool: 1 of 3 pictures failed; the last: cannot move out/.a_out.part#.png to "
     "out/a_out.png: Is a directory\n"},
};

class MixedEntries : public ImageJob, public ::testing::WithParamInterface<MixedCase> {};

// One failure is enough for status 1 even when other results were written, and it does not keep
// the remaining pictures from being worked on.
TEST_P(MixedEntries, AnyFailedPictureEndsTheJobWithStatusOne) {
    const MixedCase& c = GetParam();
    for (const char* p : {"a", "b", "c"})
        write_picture(work / "in" / (std::string(p) + ".png"), two_tone(64, 48));
    for (const std::string& t : c.texts) std::ofstream(work / "in" / t) << "not a picture";
    for (const std::string& b : c.blocked) fs::create_directory(work / "out" / (b + "_out.png"));

    const JobRun r = run(0, 0);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    const std::string out = without_temporary_serials(r.out);
    ASSERT_GE(out.size(), c.tail.size()) << out;
    // The size check before this line keeps the subtraction from wrapping round when the
    // transcript is shorter than expected.
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << out;
    // Standard error is compared as a whole, not by its end, so it must hold the one summary line
    // or nothing.
    EXPECT_EQ(without_temporary_serials(r.err), c.error);
    // The pictures that could be written are in place all the same.
    for (const char* p : {"a", "b", "c"})
        EXPECT_EQ(fs::is_regular_file(work / "out" / (std::string(p) + "_out.png")),
                  std::find(c.blocked.begin(), c.blocked.end(), p) == c.blocked.end())
            << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, MixedEntries, ::testing::ValuesIn(kMixed),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
