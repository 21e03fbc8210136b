#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>

#include <fstream>

#include "common/pending_output.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

TEST(PendingOutput, TemporaryNameIsHiddenAndKeepsTheExtension) {
    EXPECT_EQ(temporary_name_for("./outputs/output(video).mp4", 42, 3),
              "./outputs/.output(video).part42-3.mp4");
    EXPECT_EQ(temporary_name_for("out/photo_out.JPG", 7, 0), "out/.photo_out.part7-0.JPG");
    EXPECT_EQ(temporary_name_for("noext", 1, 2), ".noext.part1-2");
}

class PendingOutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pending_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PendingOutputFiles, CommitReplacesTheFinalFileWhole) {
    const std::string final_path = (dir / "a.png").string();
    std::ofstream(final_path) << "old";
    {
        PendingOutput out(final_path);
        std::ofstream(out.temp_path()) << "new";
        EXPECT_EQ(std::ifstream(final_path).rdbuf()->sgetc(), 'o');  // untouched until commit
        out.commit();
    }
    std::string text;
    std::ifstream(final_path) >> text;
    EXPECT_EQ(text, "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PendingOutputFiles, AnAbandonedFileLeavesNothingBehind) {
    const std::string final_path = (dir / "b.mp4").string();
    {
        PendingOutput out(final_path);
        std::ofstream(out.temp_path()) << "half";
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PendingOutputFiles, CommitWithoutAFileNamesThePaths) {
    PendingOutput out((dir / "missing" / "c.png").string());
    try {
        out.commit();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("c.png"), std::string::npos);
    }
}
