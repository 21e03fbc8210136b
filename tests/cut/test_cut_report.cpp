// What the command line prints: JSON objects, progress lines with an injected clock, summaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cut/cut_report.h"

using namespace inference_onnx_static::cut;

// Pins the text that reports and progress produce, down to single escape bytes. The first tests
// call the formatting functions directly: JSON strings and lines, clock and frame texts,
// summaries, printable names and fitting to a width. The printer tests then drive a
// ProgressPrinter that writes into a string stream and reads its time, and in one test its width,
// from variables the test changes between calls. The calls follow the printer's life: start,
// frames and finish for an input, then close after the last.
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
        // Built from a count and a character, so that byte 0 gives a string of length one and not
        // an empty one.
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

// The video flag chooses the shape: a video has "frames" and the two repair counts, also when they
// are 0, while a picture has "pictures" and no repair counts. Seconds are rounded to three places,
// 12.3456 to 12.346, and an empty error is written as null.
TEST(CutReport, OneObjectPerInput) {
    InputReport video;
    video.input = "in/a.mp4";
    video.outputs = {"out/a_green.mp4"};
    video.video = true;
    video.count = 150;
    video.seconds = 12.3456;
    EXPECT_EQ(json_line(video),
              "{\"input\":\"in/a.mp4\",\"outputs\":[\"out/a_green.mp4\"],\"frames\":150,"
              "\"filled_frames\":0,\"dropped_sound_packets\":0,"
              "\"seconds\":12.346,\"status\":\"done\",\"error\":null}");
    InputReport repaired = video;
    repaired.filled_frames = 2;
    repaired.dropped_sound_packets = 7;
    // The commas at both ends are part of the search, so a count such as 70 could not pass for 7.
    EXPECT_NE(json_line(repaired).find(",\"filled_frames\":2,\"dropped_sound_packets\":7,"),
              std::string::npos);
    // Sets neither video, count nor seconds, so the line also checks the defaults of InputReport:
    // a picture, 0 and 0.000. The first report relies in the same way on the default status being
    // done.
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
    // Seconds are cut, not rounded, so 59.99 stays at 0:59. Hours appear when there are some, with
    // the minutes then padded to two digits, and a negative time reads as zero.
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(59.99), "0:59");
    EXPECT_EQ(clock_text(65), "1:05");
    EXPECT_EQ(clock_text(3600 * 12 + 3), "12:00:03");
    EXPECT_EQ(clock_text(-4), "0:00");
    // 120 frames in 5 s are 24 per second; the 180 left need 7.5 s, shown as 0:07. A total of 0
    // means unknown and drops both the total and the time left. With no time elapsed there is no
    // rate to show, hence no estimate either.
    EXPECT_EQ(frame_progress_text(120, 300, 5),
              "frame 120/300 · 24.0 fps · 0:05 elapsed · 0:07 left");
    EXPECT_EQ(frame_progress_text(10, 0, 2), "frame 10 · 5.0 fps · 0:02 elapsed");
    EXPECT_EQ(frame_progress_text(0, 300, 0), "frame 0/300 · 0:00 elapsed");
    // A header that announced fewer frames than there are (joined recordings): the count grows
    // past it, without a time left.
    EXPECT_EQ(frame_progress_text(10, 10, 4), "frame 10/10 · 2.5 fps · 0:04 elapsed · 0:00 left");
    EXPECT_EQ(frame_progress_text(12, 10, 4),
              "frame 12 · more than the 10 announced · 3.0 fps · 0:04 elapsed");
}

TEST(CutReport, RepairsAreNamedOnlyWhenThereAreAny) {
    // A text that is not empty starts with its own " · ", so it can be appended to a line as it
    // is, and an empty one leaves that line unchanged.
    const struct {
        int filled, dropped;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {3, 0, " · 3 frame(s) filled where the source gave no picture"},
        {0, 1, " · 1 sound packet(s) left out as damaged"},
        {2, 5,
         " · 2 frame(s) filled where the source gave no picture · 5 sound packet(s) left out as "
         "damaged"},
    };
    for (const auto& c : cases) {
        InputReport r;
        r.video = true;
        r.filled_frames = c.filled;
        r.dropped_sound_packets = c.dropped;
        EXPECT_EQ(repairs_text(r), c.text) << c.filled << " " << c.dropped;
    }
}

TEST(CutReport, SummaryNamesFailedAndUnfinishedInputs) {
    const auto report = [](std::string input, InputStatus status) {
        InputReport r;
        r.input = std::move(input);
        r.status = status;
        return r;
    };
    // A skipped input counts as having its results, so one done and one skipped make 2 of 2. The
    // second argument is the total to count against, and the last tells whether the run was
    // stopped, which adds the finished and unfinished names.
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
    // The printer receives the stream and a clock that reads now through this. Members are built
    // in the order they are declared, so text and now must stay above printer, and a Printed must
    // stay where it was made, since the clock keeps its address.
    explicit Printed(bool terminal, int inputs = 2, bool quiet = false)
        : printer(
              text, terminal, [this] { return now; }, inputs, quiet) {}
    std::ostringstream text;
    // Starts away from zero, so a printer that showed the clock's value instead of the time since
    // the start would be noticed.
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
    // Exactly one second after the line printed at 100, which is enough. 4 frames in 1 s are 4.0
    // fps, and the 46 left need 11.5 s, shown as 0:11.
    p.printer.frames(4, 50);
    p.now = 101.7;
    // 0.7 s after the last printed line, so it is held back, and finish does not make up for it:
    // frame 5 does not appear in the output.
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
    // Plain output may go to a log, where carriage returns and escape sequences would show up as
    // stray characters.
    EXPECT_EQ(p.text.str().find('\r'), std::string::npos);
    EXPECT_EQ(p.text.str().find('\033'), std::string::npos);
}

// The cursor rests at the end of the overall line, which has no newline. A redraw therefore
// returns to column one, goes up a row and clears to the end of the screen. The finished input's
// line is ended with a newline and stays, so the next start clears the overall line alone, and
// close removes that line at the end.
TEST(CutProgress, TerminalRedrawsTheInputLineAndTheOverallLineInPlace) {
    Printed p(true);
    p.printer.start(0, "a.mp4");
    p.now = 102;
    p.printer.frames(10, 20);
    p.printer.finish("[1/2] a.mp4 done: x", false);
    p.now = 104;
    p.printer.start(1, "b.mov");
    // A failed input still counts towards 2/2 and adds "1 failed". The overall time runs on from
    // 100 to 104, while the time of an input begins at its own start.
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
        // A note is held back too, not just the progress lines.
        p.printer.note("threads");
        p.printer.finish("[1/1] a.mp4 done", false);
        p.printer.close();
        EXPECT_EQ(p.text.str(), "") << terminal;
    }
}

TEST(CutReport, NamesArePrintableWhateverBytesTheyHold) {
    // Some literals are split in two because a hex escape takes in all the hex digits that follow:
    // "\x1fb" would be read as one escape. The C1 control is valid UTF-8 and is escaped all the
    // same, since a terminal may act on it. Unlike in the JSON text, a broken byte shows its
    // value, \xff, and not a replacement character.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"clip.mp4", "clip.mp4"},
        {"ärger bild 写真.png", "ärger bild 写真.png"},
        {"a\x1f"
         "b.png",
         "a\\x1fb.png"},                          // a unit separator
        {"red\033[31m.mp4", "red\\x1b[31m.mp4"},  // a colour change
        {"line\nbreak\tand\rreturn", "line\\nbreak\\tand\\rreturn"},
        {"del\x7f.png", "del\\x7f.png"},
        {"csi\xc2\x9b"
         "2J.png",
         "csi\\xc2\\x9b2J.png"},                   // the one-character CSI (C1)
        {"bad\xff\xfe.png", "bad\\xff\\xfe.png"},  // not UTF-8
        {"back\\slash", "back\\\\slash"},          // so an escape cannot be faked
    };
    for (const auto& c : cases) EXPECT_EQ(printable(c.name), c.shown) << c.shown;
    // The summary names its inputs the same way.
    InputReport failed;
    failed.input = "x\033]0;title\007.mp4";
    failed.status = InputStatus::failed;
    // The failed names are the second line, after the count. at() throws if that line is absent,
    // where [] would read past the end.
    EXPECT_EQ(summary_lines({failed}, 1, false).at(1), "failed: x\\x1b]0;title\\x07.mp4");
}

TEST(CutReport, WidthsAndShortening) {
    // Counts columns, not bytes or letters: a wide character takes two, a combining accent none,
    // and a byte that is not UTF-8 one. So 写真.png is 2 + 2 + 4 = 8.
    EXPECT_EQ(display_width("clip.mp4"), 8);
    EXPECT_EQ(display_width("写真.png"), 8);   // two wide characters
    EXPECT_EQ(display_width("e\xcc\x81"), 1);  // e and a combining accent
    EXPECT_EQ(display_width("a · b"), 5);
    EXPECT_EQ(display_width("\xff"), 1);
    // The ellipsis takes one column and the rest is halved, the odd column going to the end, where
    // the extension is. At 22 columns 21 remain: 10 for "videos/hol" and 11 for "ay/clip.mp4".
    const struct {
        std::string text;
        int columns;
        std::string shortened;
    } cases[] = {
        {"videos/holiday/clip.mp4", 30, "videos/holiday/clip.mp4"},  // fits: as it is
        {"videos/holiday/clip.mp4", 23, "videos/holiday/clip.mp4"},
        {"videos/holiday/clip.mp4", 22, "videos/hol…ay/clip.mp4"},
        {"videos/holiday/clip.mp4", 12, "video…ip.mp4"},
        {"videos/holiday/clip.mp4", 2, "…4"},
        {"videos/holiday/clip.mp4", 1, "…"},
        {"videos/holiday/clip.mp4", 0, ""},
        {"写真写真写真.png", 9, "写真….png"},  // never half a wide character
        {"abcdef", 5, "ab…ef"},
        {"abcdefg", 5, "ab…fg"},
        {"abcdefg", 4, "a…fg"},
    };
    for (const auto& c : cases) {
        const std::string got = shorten_middle(c.text, c.columns);
        EXPECT_EQ(got, c.shortened) << c.text << " in " << c.columns;
        EXPECT_LE(display_width(got), c.columns) << got;
    }
    // The second character would need columns 3 and 4, so it is left out and the third column
    // stays unused.
    EXPECT_EQ(cut_to_width("写真.png", 3), "写");
    EXPECT_EQ(cut_to_width("abc", 5), "abc");
}

TEST(CutReport, ALineFitsItsWidthByItsNamesMiddle) {
    // The head takes 6 columns and the tail 27. At 60 columns that leaves 27 for the name: 13, the
    // ellipsis and 13. At 45 it leaves 12. At 30 nothing would be left, so the name still gets 12
    // and the tail is cut to the remaining 12.
    const std::string head = "[2/5] ", tail = " · frame 120/300 · 24.0 fps";
    const std::string name = "/home/someone/videos/2026/holiday/beach_sunset_long_take.mp4";
    const struct {
        int columns;
        std::string line;
    } cases[] = {
        {0, head + name + tail},    // no terminal width known
        {200, head + name + tail},  // room enough
        {60, "[2/5] /home/someone…long_take.mp4 · frame 120/300 · 24.0 fps"},
        {45, "[2/5] /home…ke.mp4 · frame 120/300 · 24.0 fps"},
        // too narrow for the name and its progress: a short name, the line cut at its end
        {30, "[2/5] /home…ke.mp4 · frame 120"},
    };
    for (const auto& c : cases) {
        const std::string got = fit_line(head, name, tail, c.columns);
        EXPECT_EQ(got, c.line) << c.columns;
        // 0 stands for an unknown width and leaves the line whole, so there is no limit to check.
        if (c.columns > 0) {
            EXPECT_LE(display_width(got), c.columns) << got;
        }
    }
}

TEST(CutProgress, TerminalLinesFitTheWidthAndFollowItsChanges) {
    std::ostringstream text;
    double now = 100;
    int columns = 40;
    // Clock and width are read through references, so assigning to now or columns below is how the
    // test moves time or resizes the terminal.
    ProgressPrinter printer(
        text, true, [&now] { return now; }, 1, false, [&columns] { return columns; });
    const std::string name = "videos/holiday/a_rather_long_name_of_a_clip.mp4";
    printer.start(0, name);
    printer.frames(1, 300);
    // Every line drawn in place is under the width, so no terminal wraps it.
    std::string drawn = text.str();
    for (size_t start = 0; start < drawn.size();) {
        size_t end = drawn.find_first_of("\n\r", start);
        if (end == std::string::npos) end = drawn.size();
        std::string line = drawn.substr(start, end - start);
        // What follows a carriage return begins with the cursor and clear sequences. They take no
        // columns, so the text up to the "J" that ends the clear is removed before measuring; this
        // works as long as the name itself holds no such letter.
        if (line.rfind("\033[", 0) == 0) line = line.substr(line.find('J') + 1);
        // One column less than the 40 of the terminal.
        EXPECT_LE(display_width(line), 39) << line;
        start = end + 1;
    }
    EXPECT_NE(drawn.find("[1/1] video…ip.mp4 · frame 1/300"), std::string::npos) << drawn;
    // The terminal narrows to 20 columns: the 39-column lines now take two rows each, and the
    // redraw goes up three rows to the first of them.
    columns = 20;
    // Emptied before the call, so that the text begins with what this redraw writes and the check
    // at position 0 sees its cursor movement. The clock has not moved since the last draw: the
    // one-second wait of plain lines does not hold back this redraw.
    text.str("");
    printer.frames(2, 300);
    EXPECT_EQ(text.str().rfind("\r\033[3A\033[J", 0), 0u) << text.str();
    // Wider again: one row each, up one.
    columns = 80;
    text.str("");
    printer.frames(3, 300);
    EXPECT_EQ(text.str().rfind("\r\033[1A\033[J", 0), 0u) << text.str();
    // The line that stays after the input is kept whole; the overall line alone is redrawn.
    text.str("");
    // This line takes 102 columns against a width of 80 and is still written whole: it is not
    // redrawn later, so its wrapping does no harm, and shortening it would lose the result's path.
    printer.finish("[1/1] " + name + " done: out/a_rather_long_name_of_a_clip_green.mp4", false);
    EXPECT_NE(text.str().find("done: out/a_rather_long_name_of_a_clip_green.mp4\n"),
              std::string::npos);
}

// The raw name goes to start, and the printer escapes it itself, in the opening line and in the
// progress line alike. Left as it was, the sequence inside this name would clear the reader's
// screen.
TEST(CutProgress, NamesArePrintableInProgressLines) {
    Printed plain(false, 1);
    plain.printer.start(0, "a\x1b[2Jb.mp4");
    plain.printer.frames(1, 2);
    EXPECT_EQ(plain.text.str(),
              "[1/1] a\\x1b[2Jb.mp4\n[1/1] a\\x1b[2Jb.mp4 · frame 1/2 · 0:00 elapsed\n");
}
