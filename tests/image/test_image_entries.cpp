#include <gtest/gtest.h>

#include "image/image_entries.h"

using namespace inference_onnx_static;

namespace {

struct SplitCase {
    const char* file_name;
    const char* imgname;
    const char* extension;
};

class SplitImageName : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitImageName, SplitsAtTheLastDotAfterTheLeadingDots) {
    const ImageName n = split_image_name(GetParam().file_name);
    EXPECT_EQ(n.imgname, GetParam().imgname);
    EXPECT_EQ(n.extension, GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Names, SplitImageName,
                         ::testing::Values(SplitCase{"photo.jpg", "photo", ".jpg"},
                                           SplitCase{"archive.tar.gz", "archive.tar", ".gz"},
                                           SplitCase{"ends.", "ends", "."},
                                           SplitCase{"old", "old", ""},
                                           SplitCase{".profile", ".profile", ""},
                                           SplitCase{"..x", "..x", ""},
                                           SplitCase{".a.b", ".a", ".b"},
                                           SplitCase{"ärger bild.png", "ärger bild", ".png"}));

}  // namespace

TEST(ImageEntries, ConsoleLinesKeepOrDropTheDot) {
    EXPECT_EQ(progress_line(0, 12, split_image_name("cat.jpg")), "[1/12] cat.jpg");
    EXPECT_EQ(progress_line(6, 7, split_image_name("old")), "[7/7] old.");
    EXPECT_EQ(failure_line(split_image_name("notes.txt")),
              "*notestxt* 处理失败。文件夹内必须全部为图片!!!");
    EXPECT_EQ(failure_line(split_image_name("old")), "*old* 处理失败。文件夹内必须全部为图片!!!");
}

TEST(ImageEntries, ResultNamesKeepTheInputsExtensionOrFallBackToPng) {
    EXPECT_EQ(composite_file_name(split_image_name("photo.JPG")), "photo_out.JPG");
    EXPECT_EQ(composite_file_name(split_image_name("scan.PNG")), "scan_out.PNG");
    EXPECT_EQ(composite_file_name(split_image_name("scan")), "scan_out.png");
    EXPECT_EQ(composite_file_name(split_image_name("dot.")), "dot_out.png");
    EXPECT_EQ(alpha_file_name("photo"), "photo_out.png");
    EXPECT_EQ(join_path("outputs", "a_out.png"), "outputs/a_out.png");
    EXPECT_EQ(join_path("outputs/", "a_out.png"), "outputs/a_out.png");
    EXPECT_EQ(join_path("", "a_out.png"), "a_out.png");
}

TEST(ImageEntries, ListingOrderIsByteOrderWithoutDotNames) {
    const std::vector<std::string> names = {"b.png",    "a.jpg",     ".thumb.jpg", "A.jpg",
                                            "img2.jpg", "ärger.png", "img10.jpg",  "z.png"};
    // Bytes compare unsigned: the UTF-8 lead byte of ä sorts after every ASCII letter.
    EXPECT_EQ(visible_sorted_paths("in", names),
              (std::vector<std::string>{"in/A.jpg", "in/a.jpg", "in/b.png", "in/img10.jpg",
                                        "in/img2.jpg", "in/z.png", "in/ärger.png"}));
}
