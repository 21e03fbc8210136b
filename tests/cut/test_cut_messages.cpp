// What `matting_tool cut` tells a person: weights refused once before any input, a command line
// that cannot run refused with status 2, the libraries' own lines only with -v, names that cannot
// move the terminal's cursor, and progress lines that fit the terminal.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/child_process.h"
#include "video/test_media.h"

namespace {

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// A program folder with the small test models and three pictures in in/.
class CutMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "weights");
        link_model("counting.onnx", "model0.onnx");
        link_model("single_image.onnx", "model1.onnx");
        fs::create_directories(root() / "in");
        for (const char* name : {"a.png", "b.png", "c.png"}) picture(root() / "in" / name);
    }
    void link_model(const std::string& fixture, const std::string& as) const {
        fs::remove(root() / "weights" / as);
        fs::create_symlink(fs::path(TEST_MODELS_DIR) / fixture, root() / "weights" / as);
    }
    static void picture(const fs::path& path) {
        cv::Mat half(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        half(cv::Rect(0, 0, 32, 48)).setTo(cv::Scalar(0, 0, 255));
        cv::imwrite(path.string(), half);
    }
    const fs::path& root() const { return dir_.path(); }
    ProgramResult cut(std::vector<std::string> arguments, const fs::path& cwd = {}) const {
        arguments.insert(arguments.begin(), {MATTING_TOOL_EXE, "cut", "-j", "2"});
        return run_program(arguments, (cwd.empty() ? root() : cwd).string());
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(CutMessages, WeightsThatCannotBeUsedRefuseTheRunOnceBeforeAnyInput) {
    const struct {
        const char* name;
        const char* model;  // the fixture put in place, nullptr: the file removed
        const char* as;
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {"missing model one",
         nullptr,
         "model0.onnx",
         {},
         "matting_tool cut: model one (./weights/model0.onnx): no such file (looked for " +
             (root() / "weights/model0.onnx").string() + ")\n"},
        {"not ONNX",
         "not_a_model.onnx",
         "model0.onnx",
         {},
         "matting_tool cut: model one (./weights/model0.onnx): not an ONNX model ONNX Runtime "
         "can load (Protobuf parsing failed.)\n"},
        {"five outputs",
         "five_outputs.onnx",
         "model0.onnx",
         {},
         "matting_tool cut: model one (./weights/model0.onnx): not enough values to unpack "
         "(expected 6, got 5)\n"},
        {"model one as model two",
         "counting.onnx",
         "model1.onnx",
         {"-m", "two"},
         "matting_tool cut: model two (./weights/model1.onnx): first input \"src\" is "
         "1x3x720x1280: its sides must be dynamic, the program feeds sides that vary from picture "
         "to picture\n"},
        {"model two missing",
         nullptr,
         "model1.onnx",
         {"-m", "two"},
         "matting_tool cut: model two (./weights/model1.onnx): no such file (looked for " +
             (root() / "weights/model1.onnx").string() + ")\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // the folder as it was
        if (c.model)
            link_model(c.model, c.as);
        else
            fs::remove(root() / "weights" / c.as);
        std::vector<std::string> arguments = c.options;
        for (const char* more : {"-o", "out", "in"}) arguments.push_back(more);
        const ProgramResult r = cut(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);  // one line for the three pictures
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(root() / "out"));  // refused before any work
        fs::remove_all(root() / "weights");
        fs::remove_all(root() / "in");
    }
}

TEST_F(CutMessages, OnlyTheModelsTheInputsUseAreChecked) {
    fs::remove(root() / "weights/model1.onnx");
    // Pictures with model one do not need model two.
    const ProgramResult one = cut({"-o", "out", "in/a.png"});
    EXPECT_EQ(one.status, 0) << one.err;
    // Inputs that cannot run need no model: they fail on their own.
    fs::remove(root() / "weights/model0.onnx");
    const ProgramResult none = cut({"-o", "out", "in/missing.png"});
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_TRUE(has(none.err, "in/missing.png: no such file or folder")) << none.err;
}

TEST_F(CutMessages, StartedBesideTheProgramFolderItSaysWhichFolderToStartFrom) {
    // A build's top folder: app/ holds the weights, the user is one level above it.
    fs::create_directories(root() / "top/app");
    fs::rename(root() / "weights", root() / "top/app/weights");
    const ProgramResult r = cut({"-o", "out", (root() / "in").string()}, root() / "top");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "matting_tool cut: model one (./weights/model0.onnx): no such file (looked for " +
                  (root() / "top/weights/model0.onnx").string() +
                  "); start matting_tool in its program folder: cd app\n");
}

TEST_F(CutMessages, ACommandLineThatCannotRunExitsTwoBeforeAnyWork) {
    write_bytes(root() / "taken", "a file, not a folder");
    const struct {
        std::string output;
        std::string reason;
    } cases[] = {
        {"taken", "cannot make the output folder taken: Not a directory"},
        {"taken/out", "cannot make the output folder taken/out: Not a directory"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = cut({"-o", c.output, "in"});
        EXPECT_EQ(r.status, 2) << c.output;
        EXPECT_EQ(r.err, "matting_tool cut: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CutMessages, TheLibrariesOwnLinesOnlyWithVerbose) {
    // A PNG whose text chunk's CRC is wrong (libpng warns, the picture decodes) and a JPEG cut
    // in half (libjpeg warns, the top half decodes): both give their results either way.
    const std::string png = bytes_of(root() / "in/a.png");
    const std::string bad_chunk = std::string("\0\0\0\x04tEXta\0bc\0\0\0\0", 16);
    write_bytes(root() / "in/crc.png", png.substr(0, 33) + bad_chunk + png.substr(33));
    cv::Mat big(240, 320, CV_8UC3, cv::Scalar(40, 90, 200));
    cv::imwrite((root() / "whole.jpg").string(), big);
    const std::string jpeg = bytes_of(root() / "whole.jpg");
    write_bytes(root() / "in/half.jpg", jpeg.substr(0, jpeg.size() / 2));
    const std::vector<std::string> inputs = {"in/crc.png", "in/half.jpg", "in/none.png"};

    std::vector<std::string> quiet_run = {"-o", "quiet"}, verbose_run = {"-v", "-o", "loud"};
    quiet_run.insert(quiet_run.end(), inputs.begin(), inputs.end());
    verbose_run.insert(verbose_run.end(), inputs.begin(), inputs.end());
    const ProgramResult quiet = cut(quiet_run);
    const ProgramResult verbose = cut(verbose_run);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(verbose.status, 1);
    // Without -v: cut's own line for the missing input and nothing else.
    EXPECT_EQ(quiet.err, "matting_tool cut: in/none.png: no such file or folder\n");
    EXPECT_TRUE(has(verbose.err, "libpng warning")) << verbose.err;
    EXPECT_TRUE(has(verbose.err, "Premature end of JPEG file")) << verbose.err;
    EXPECT_TRUE(has(verbose.err, "matting_tool cut: in/none.png: no such file or folder"));
    EXPECT_EQ(directory_names(root() / "quiet"),
              (std::vector<std::string>{"crc_green.png", "half_green.jpg"}));
}

TEST_F(CutMessages, NamesWithControlCharactersAreShownEscaped) {
    // A unit separator and a colour change in one name, a title change in another.
    const std::string odd =
                          "a\x1f"
                          "b\033[31mred.png",
                      title = "t\033]0;owned\007.png";
    picture(root() / "in" / odd);
    const ProgramResult r = cut({"-o", "out", "in/" + odd, "in/" + title});
    EXPECT_EQ(r.status, 1);
    for (const std::string* text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find_first_of("\x1f\033\007"), std::string::npos) << *text;
    }
    EXPECT_TRUE(
        has(r.out, "[1/2] in/a\\x1fb\\x1b[31mred.png done: out/a\\x1fb\\x1b[31mred_green.png\n"))
        << r.out;
    EXPECT_EQ(r.err, "matting_tool cut: in/t\\x1b]0;owned\\x07.png: no such file or folder\n");
    EXPECT_TRUE(has(r.out, "failed: in/t\\x1b]0;owned\\x07.png\n")) << r.out;
    // The file itself keeps its name; JSON escapes as JSON does.
    EXPECT_TRUE(fs::exists(root() / "out" /
                           ("a\x1f"
                            "b\033[31mred_green.png")));
    const ProgramResult json = cut({"--json", "-f", "-o", "out", "in/" + odd});
    EXPECT_TRUE(has(json.out, "\"input\":\"in/a\\u001fb\\u001b[31mred.png\"")) << json.out;
}

TEST_F(CutMessages, OnANarrowTerminalEveryRedrawnLineFitsItsWidth) {
    // script(1) gives the program a terminal of 50 columns; a name far longer than that.
    const std::string name = "a_picture_whose_name_is_far_longer_than_the_terminal_is_wide.png";
    picture(root() / "in" / name);
    const std::string command = "stty cols 50 rows 20; " + std::string(MATTING_TOOL_EXE) +
                                " cut -j 2 -o out in/" + name + " in/a.png";
    const ProgramResult shown =
        run_program({"script", "-qefc", command, "/dev/null"}, root().string(), {"TERM=xterm"});
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    // Each redrawn stretch lies between a line start and the next clear; the lines that stay
    // ("done:") may wrap, the redrawn ones never do.
    size_t redrawn = 0;
    for (size_t at = shown.out.find("\033[J"); at != std::string::npos;
         at = shown.out.find("\033[J", at + 1)) {
        const size_t start = at + 3;
        const size_t end = shown.out.find_first_of("\r\n", start);
        const std::string line = shown.out.substr(start, end - start);
        if (has(line, "done:")) continue;
        ++redrawn;
        // Bytes stand for columns here but for "·" and "…" (two and three bytes, one column).
        size_t columns = 0;
        for (char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(columns, 49u) << line;
    }
    EXPECT_GE(redrawn, 2u) << shown.out;
    EXPECT_TRUE(has(shown.out, "[1/2] in/a_picture_w")) << shown.out;
    EXPECT_TRUE(has(shown.out, "…")) << shown.out;
}

TEST_F(CutMessages, QuietAndVerboseDoWhatTheHelpSays) {
    const ProgramResult help = cut({"--help"});
    EXPECT_TRUE(
        has(help.out, "-q, --quiet              no progress and no summary, only the errors"));
    EXPECT_TRUE(has(help.out,
                    "-v, --verbose            also each video's threads and the "
                    "libraries' own\n"));
    // -q: nothing on standard output, the errors on standard error.
    const ProgramResult quiet = cut({"-q", "-o", "q", "in/a.png", "in/none.png"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "matting_tool cut: in/none.png: no such file or folder\n");
    // Without either: progress, each input's last line and the summary.
    const ProgramResult normal = cut({"-o", "n", "in/a.png", "in/none.png"});
    EXPECT_EQ(normal.out,
              "[1/2] in/a.png\n[1/2] in/a.png done: n/a_green.png\n[2/2] in/none.png\n"
              "[2/2] in/none.png failed\n1 of 2 input(s) gave their results\nfailed: "
              "in/none.png\n");
    // -v: the same for pictures (threads are a video's), plus what the libraries say.
    const ProgramResult verbose = cut({"-v", "-f", "-o", "n", "in/a.png", "in/none.png"});
    EXPECT_EQ(verbose.out, normal.out);
}

TEST_F(CutMessages, TheWorkersJobsEndWithTheSameOneLine) {
    // The window's jobs: their console lines on standard output, then one line naming the file.
    fs::create_directories(root() / "outputs");
    const auto job = [this](const std::string& model, const std::vector<std::string>& env = {}) {
        return run_program({MATTING_TOOL_EXE, "--worker", "./in", "./in/none.mp4", "./outputs", "0",
                            "1", "0", model},
                           root().string(), env);
    };
    const std::string how =
        "not in the package (left out for its licence, AGPL-3.0): to add it, "
        "build it from the program's source with scripts/fetch-demo-weights "
        "and copy app/weights/model1.onnx into " +
        (root() / "weights").string() + "/";
    const struct {
        const char* name;
        const char* model_two;  // the fixture as model1.onnx, nullptr: none
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {"model one's file as model two",
         "counting.onnx",
         {},
         "matting_tool: model two (./weights/model1.onnx): first input \"src\" is 1x3x720x1280: "
         "its sides must be dynamic, the program feeds sides that vary from picture to picture\n"},
        {"model two missing",
         nullptr,
         {},
         "matting_tool: model two (./weights/model1.onnx): no such file (looked for " +
             (root() / "weights/model1.onnx").string() + ")\n"},
        {"model two left out of the package",
         nullptr,
         {"MATTING_TOOL_LEFT_OUT_WEIGHTS=model1.onnx AGPL-3.0"},
         "matting_tool: model two (./weights/model1.onnx): " + how + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model_two)
            link_model(c.model_two, "model1.onnx");
        else
            fs::remove(root() / "weights/model1.onnx");
        const ProgramResult r = job("1", c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.line);
        EXPECT_TRUE(has(r.out, "*** 选用模型二 ***\n")) << r.out;  // after the model's own line
    }
    // A Model1 job never opens model two, so never mentions it.
    const ProgramResult one = job("0", {"MATTING_TOOL_LEFT_OUT_WEIGHTS=model1.onnx AGPL-3.0"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err, "");
}
