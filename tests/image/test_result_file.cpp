// Result pictures written whole: the bytes OpenCV's own writer gives, or nothing at all.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>

#include "common/whole_file.h"
#include "image/result_file.h"
#include "image_test_support.h"

using namespace inference_onnx_static;
using namespace image_tests;

class ResultBytes : public ::testing::TestWithParam<const char*> {};

TEST_P(ResultBytes, SameBytesAsImwriteAndNoTemporaryLeft) {
    const fs::path dir = fresh_dir();
    const cv::Mat picture = two_tone(61, 33);
    const std::string ours = (dir / (std::string("ours") + GetParam())).string();
    const std::string theirs = (dir / (std::string("theirs") + GetParam())).string();
    write_picture(ours, picture);
    ASSERT_TRUE(cv::imwrite(theirs, picture));
    EXPECT_EQ(read_file(ours), read_file(theirs));
    EXPECT_EQ(names_in(dir).size(), 2u);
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
