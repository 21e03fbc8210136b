// Worker command lines that name no usable folder: refused with status 2 and one line, before
// the job's banner, with nothing written anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/child_process.h"
#include "video/test_media.h"

namespace {

namespace fs = std::filesystem;

// Starts the worker with one bad folder value per case and demands the exact refusal. Each case
// gets a scratch folder with a linked model, input files and an output folder, so that nothing but
// the folder value should stand in the way. The names in that folder are listed before and after
// the run, and the two lists must match.
struct Refusal {
    const char* label;
    std::vector<std::string> job;  // the seven values, run in a folder holding in/ and out/
    std::string named;             // what the one line on standard error must say
};
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.label;
}

// Every file and folder under root, by its path from there.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    // Directory order is unspecified, so the names are sorted below; otherwise two listings of the
    // same folder could differ. Hidden files are listed, but a change of contents alone is not
    // noticed.
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class WorkerRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(WorkerRefusals, SayWhyInOneLineBeforeTheBannerAndWriteNothing) {
    const ScratchDir dir;
    fs::create_directories(dir.path() / "weights");
    fs::create_symlink(fs::path(TEST_MODELS_DIR) / "counting.onnx",
                       dir.path() / "weights" / "model0.onnx");
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    // Plain text under a video's name: a job that got as far as opening it would fail with some
    // other message than the expected one.
    std::ofstream(dir.path() / "in" / "v.mp4") << "not looked at";
    std::ofstream(dir.path() / "in" / "p.png") << "not looked at";
    // Taken after the whole setup and just before the run, so any difference later is the worker's
    // doing.
    const std::vector<std::string> before = tree(dir.path());

    std::vector<std::string> argv = {MATTING_TOOL_EXE, "--worker"};
    argv.insert(argv.end(), GetParam().job.begin(), GetParam().job.end());
    // Run inside the scratch folder, which is what "in", "out" and "none/" are relative to.
    const ProgramResult result = run_program(argv, dir.path().string());

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The whole text is compared, so a second line or a library's note fails the case as well.
    EXPECT_EQ(result.err, "matting_tool: " + GetParam().named + "\n");
    EXPECT_EQ(tree(dir.path()), before);
}

// An empty INPUTDIR is refused when MODE is 1 or even -3, while the transparent video job with
// MODE 0 has one too and is refused for its OUTPUTDIR. Paths are quoted as given, so "none/" keeps
// its slash in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerRefusals,
    ::testing::Values(Refusal{"EmptyOutputOfAVideoJob",
                              {"in", "in/v.mp4", "", "0", "0", "0", "0"},
                              "an empty OUTPUTDIR names no folder (. is the current one)"},
                      Refusal{"EmptyOutputOfATransparentVideoJob",
                              {"", "in/v.mp4", "", "0", "0", "2", "0"},
                              "an empty OUTPUTDIR names no folder (. is the current one)"},
                      Refusal{"EmptyOutputOfAnImageJob",
                              {"in", "", "", "0", "1", "0", "0"},
                              "an empty OUTPUTDIR names no folder (. is the current one)"},
                      Refusal{"EmptyImagesFolder",
                              {"", "in/v.mp4", "out", "0", "1", "0", "0"},
                              "an empty INPUTDIR names no folder (. is the current one)"},
                      Refusal{"EmptyImagesFolderOfAnyOtherMode",
                              {"", "", "out", "0", "-3", "7", "1"},
                              "an empty INPUTDIR names no folder (. is the current one)"},
                      Refusal{"MissingOutputOfAVideoJob",
                              {"in", "in/v.mp4", "out/none", "0", "0", "0", "0"},
                              "the output folder out/none does not exist"},
                      Refusal{"MissingOutputBeforeThePreviewStarts",
                              {"in", "in/v.mp4", "none/", "1", "0", "0", "0"},
                              "the output folder none/ does not exist"},
                      Refusal{"OutputIsAFile",
                              {"in", "in/v.mp4", "in/v.mp4", "0", "0", "2", "0"},
                              "the output folder in/v.mp4 is not a folder"}),
    [](const auto& tested) { return std::string(tested.param.label); });

}  // namespace
