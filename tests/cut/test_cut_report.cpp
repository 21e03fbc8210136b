// What the command line prints: JSON objects, progress lines with an injected clock, summaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cut/cut_report.h"

using namespace inference_onnx_static::cut;

TEST(CutReport, JsonStringsEscapeWhatJsonForbids) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain.mp4", "\"plain.mp4\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"line\nnext\ttab\r", "\"line\\nnext\\ttab\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[0m", "\"\\u001b[0m\""},
        {"\x7f", "\"\\u007f\""},
        {"视频.mp4", "\"视频.mp4\""},  // valid UTF-8 stays as it is
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"bad\xff.mp4", "\"bad\\ufffd.mp4\""},          // a byte no UTF-8 has
        {"cut\xe8\xa7", "\"cut\\ufffd\\ufffd\""},       // a sequence cut short
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // an overlong form
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << text;
}

TEST(CutReport, JsonStringsEscapeEveryControlByte) {
    // All 32 C0 controls and DEL, alone, between UTF-8 letters, and after a cut-short sequence.
    std::vector<unsigned char> controls;
    for (unsigned c = 0; c < 0x20; ++c) controls.push_back(static_cast<unsigned char>(c));
    controls.push_back(0x7F);
    for (const unsigned char c : controls) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        const std::string named = c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : "";
        const std::string e = named.empty() ? escaped : named;
        const std::string byte(1, static_cast<char>(c));
        SCOPED_TRACE(static_cast<int>(c));
        EXPECT_EQ(json_string(byte), "\"" + e + "\"");
        EXPECT_EQ(json_string("gr\xc3\xbcn" + byte + "\xe7\xb7\x91"),
                  "\"gr\xc3\xbcn" + e + "\xe7\xb7\x91\"");
        EXPECT_EQ(json_string("\xc3" + byte + "x"), "\"\\ufffd" + e + "x\"");
        EXPECT_EQ(json_string(byte + byte), "\"" + e + e + "\"");
    }
    // Every other ASCII byte stands for itself but the two JSON quotes it.
    for (unsigned c = 0x20; c < 0x7F; ++c) {
        const std::string byte(1, static_cast<char>(c));
        const std::string e = c == '"' || c == '\\' ? "\\" + byte : byte;
        EXPECT_EQ(json_string(byte), "\"" + e + "\"") << c;
    }
}

TEST(CutReport, OneObjectPerInput) {
    InputReport video;
    video.input = "in/a.mp4";
    video.outputs = {"out/a_green.mp4"};
    video.video = true;
    video.count = 150;
    video.seconds = 12.3456;
    EXPECT_EQ(json_line(video),
              "{\"input\":\"in/a.mp4\",\"outputs\":[\"out/a_green.mp4\"],\"frames\":150,"
              "\"seconds\":12.346,\"status\":\"done\",\"error\":null}");
    InputReport picture;
    picture.input = "p.png";
    picture.status = InputStatus::failed;
    picture.error = "not a picture that can be decoded";
    EXPECT_EQ(json_line(picture),
              "{\"input\":\"p.png\",\"outputs\":[],\"pictures\":0,\"seconds\":0.000,"
              "\"status\":\"failed\",\"error\":\"not a picture that can be decoded\"}");
    InputReport alpha = video;
    alpha.outputs = {"o/a_alpha.mov", "o/a_alpha.webm"};
    alpha.status = InputStatus::stopped;
    EXPECT_NE(json_line(alpha).find("[\"o/a_alpha.mov\",\"o/a_alpha.webm\"]"), std::string::npos);
    EXPECT_NE(json_line(alpha).find("\"status\":\"stopped\""), std::string::npos);
}

TEST(CutReport, ClockAndFrameProgress) {
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(59.99), "0:59");
    EXPECT_EQ(clock_text(65), "1:05");
    EXPECT_EQ(clock_text(3600 * 12 + 3), "12:00:03");
    EXPECT_EQ(clock_text(-4), "0:00");
    EXPECT_EQ(frame_progress_text(120, 300, 5),
              "frame 120/300 · 24.0 fps · 0:05 elapsed · 0:07 left");
    EXPECT_EQ(frame_progress_text(10, 0, 2), "frame 10 · 5.0 fps · 0:02 elapsed");
    EXPECT_EQ(frame_progress_text(0, 300, 0), "frame 0/300 · 0:00 elapsed");
    // A header that announced fewer frames than there are gives no time left.
    EXPECT_EQ(frame_progress_text(12, 10, 4), "frame 12/10 · 3.0 fps · 0:04 elapsed");
}

TEST(CutReport, SummaryNamesFailedAndUnfinishedInputs) {
    const auto report = [](std::string input, InputStatus status) {
        InputReport r;
        r.input = std::move(input);
        r.status = status;
        return r;
    };
    EXPECT_EQ(summary_lines({report("a", InputStatus::done), report("b", InputStatus::skipped)}, 2,
                            false),
              (std::vector<std::string>{"2 of 2 input(s) gave their results"}));
    EXPECT_EQ(summary_lines({report("a", InputStatus::done), report("b", InputStatus::failed),
                             report("c", InputStatus::failed)},
                            3, false),
              (std::vector<std::string>{"1 of 3 input(s) gave their results", "failed: b, c"}));
    EXPECT_EQ(summary_lines({report("a", InputStatus::done), report("b", InputStatus::stopped),
                             report("c", InputStatus::stopped)},
                            3, true),
              (std::vector<std::string>{"1 of 3 input(s) gave their results",
                                        "stopped; finished: a", "not finished: b, c"}));
    EXPECT_EQ(summary_lines({report("a", InputStatus::stopped)}, 1, true),
              (std::vector<std::string>{"0 of 1 input(s) gave their results",
                                        "stopped; finished: none", "not finished: a"}));
}

namespace {

// A printer over a string with a clock the test moves.
struct Printed {
    explicit Printed(bool terminal, int inputs = 2, bool quiet = false)
        : printer(
              text, terminal, [this] { return now; }, inputs, quiet) {}
    std::ostringstream text;
    double now = 100;
    ProgressPrinter printer;
};

}  // namespace

TEST(CutProgress, PlainLinesAtMostOnceASecondPerInput) {
    Printed p(false);
    p.printer.start(0, "a.mp4");
    p.printer.frames(1, 50);  // the first at once
    p.now = 100.5;
    p.printer.frames(2, 50);  // within the second: left out
    p.now = 100.999;
    p.printer.frames(3, 50);
    p.now = 101.0;
    p.printer.frames(4, 50);
    p.now = 101.7;
    p.printer.frames(5, 50);
    p.printer.finish("[1/2] a.mp4 done: out/a_green.mp4", false);
    p.printer.start(1, "b.png");  // a new input starts its own second
    p.printer.frames(1, 1);
    p.printer.close();
    EXPECT_EQ(p.text.str(),
              "[1/2] a.mp4\n"
              "[1/2] a.mp4 · frame 1/50 · 0:00 elapsed\n"
              "[1/2] a.mp4 · frame 4/50 · 4.0 fps · 0:01 elapsed · 0:11 left\n"
              "[1/2] a.mp4 done: out/a_green.mp4\n"
              "[2/2] b.png\n"
              "[2/2] b.png · frame 1/1 · 0:00 elapsed\n");
    EXPECT_EQ(p.text.str().find('\r'), std::string::npos);
    EXPECT_EQ(p.text.str().find('\033'), std::string::npos);
}

TEST(CutProgress, TerminalRedrawsTheInputLineAndTheOverallLineInPlace) {
    Printed p(true);
    p.printer.start(0, "a.mp4");
    p.now = 102;
    p.printer.frames(10, 20);
    p.printer.finish("[1/2] a.mp4 done: x", false);
    p.now = 104;
    p.printer.start(1, "b.mov");
    p.printer.finish("[2/2] b.mov failed", true);
    p.printer.close();
    const std::string up = "\r\033[1A\033[J";  // to the input's line, both cleared
    const std::string clear = "\r\033[J";      // the overall line alone cleared
    EXPECT_EQ(p.text.str(),
              "[1/2] a.mp4\noverall 0/2 input(s) · 0:00 elapsed" + up +
                  "[1/2] a.mp4 · frame 10/20 · 5.0 fps · 0:02 elapsed · 0:02 left\n"
                  "overall 0/2 input(s) · 0:02 elapsed" +
                  up + "[1/2] a.mp4 done: x\noverall 1/2 input(s) · 0:02 elapsed" + clear +
                  "[2/2] b.mov\noverall 1/2 input(s) · 0:04 elapsed" + up +
                  "[2/2] b.mov failed\noverall 2/2 input(s) · 1 failed · 0:04 elapsed" + clear);
}

TEST(CutProgress, QuietPrintsNothing) {
    for (bool terminal : {false, true}) {
        Printed p(terminal, 1, true);
        p.printer.start(0, "a.mp4");
        p.printer.frames(1, 2);
        p.printer.note("threads");
        p.printer.finish("[1/1] a.mp4 done", false);
        p.printer.close();
        EXPECT_EQ(p.text.str(), "") << terminal;
    }
}
