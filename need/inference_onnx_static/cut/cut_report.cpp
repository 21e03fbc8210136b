/*
 * Builds the texts a run shows: JSON lines, summaries, and progress that is redrawn in place on a
 * terminal. The text helpers share one UTF-8 decoder, which lets them measure columns instead of
 * bytes and escape what would upset a terminal or JSON. ProgressPrinter remembers what it drew
 * last and how wide it was, and erases exactly that before it writes again. Its start() comes
 * before the frames() of an input and finish() after them, with close() at the end to clear the
 * overall line.
 */
#include "cut/cut_report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace inference_onnx_static::cut {

const char* status_name(InputStatus status) {
    switch (status) {
        case InputStatus::done:
            return "done";
        case InputStatus::failed:
            return "failed";
        case InputStatus::skipped:
            return "skipped";
        case InputStatus::stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumeration; it keeps the function from ending without a
    // result.
    return "failed";
}

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
    // The smallest code point that needs n bytes. A smaller one was written longer than necessary
    // and is refused below: E0 80 80 decodes to 0, under 0x800.
    unsigned min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        // ASCII ends up here too, along with stray continuation bytes, so callers have to deal
        // with bytes below 0x80 before they ask.
        return 0;
    }
    if (i + n > s.size()) return 0;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 80 A6
    // starts as 2, becomes 0x80 after the second byte and 0x2026 after the third.
    unsigned code = c & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Surrogates and values past the end of Unicode are no characters even when their bytes are
    // well formed.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// The code point of the valid sequence of length n at s[i].
unsigned code_point(const std::string& s, size_t i, size_t n) {
    // Nothing is checked here; n must be 1 for an ASCII byte, or what utf8_length gave for the
    // same place.
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    if (n == 1) return byte(i);
    unsigned code = byte(i) & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) code = (code << 6) | (byte(i + k) & 0x3Fu);
    return code;
}

// Estimates a terminal's columns from fixed ranges: 0 for U+0301, 2 for U+4E2D, and 1 for whatever
// no range holds.
int columns_of(unsigned code) {
    // Combining marks and zero-width characters take no column of their own.
    if ((code >= 0x0300 && code <= 0x036F) || (code >= 0x1AB0 && code <= 0x1AFF) ||
        (code >= 0x1DC0 && code <= 0x1DFF) || (code >= 0x20D0 && code <= 0x20FF) ||
        (code >= 0xFE20 && code <= 0xFE2F) || code == 0x200B || code == 0x200C || code == 0x200D ||
        code == 0xFEFF)
        return 0;
    // Wide East Asian characters and emoji take two.
    if ((code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) ||
        (code >= 0x3041 && code <= 0x33FF) || (code >= 0x3400 && code <= 0x4DBF) ||
        (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF) ||
        (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
        (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
        (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
        (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD))
        return 2;
    return 1;
}

// Splits text into characters (a byte that starts no valid sequence counts as one), each with
// its columns.
struct Character {
    // Byte offset and byte count in the text that was split, so they are of use only with that
    // same text.
    size_t start, length;
    int columns;
};
std::vector<Character> characters_of(const std::string& text) {
    std::vector<Character> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : utf8_length(text, i);
        const int columns = n == 0 ? 1 : columns_of(code_point(text, i, n));
        // A bad byte becomes a character of its own, which also guarantees that the loop moves on.
        if (n == 0) n = 1;
        out.push_back({i, n, columns});
        i += n;
    }
    return out;
}

// One column wide by columns_of, which shorten_middle counts on when it sets one column aside.
const char* const kEllipsis = "\u2026";

// The format must take exactly one double. A text beyond 63 characters is cut, not overrun.
std::string number_text(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t n = utf8_length(text, i)) {
            out += text.substr(i, n);
            i += n;
            // i already stands past the whole sequence, so the step at the loop's end must be
            // skipped.
            continue;
        } else {
            out += "\\ufffd";
        }
        ++i;
    }
    return out + "\"";
}

// One object without a line break at its end. Line breaks inside names are escaped by json_string,
// so a reader can rely on one object per line.
std::string json_line(const InputReport& report) {
    std::string line = "{\"input\":" + json_string(report.input) + ",\"outputs\":[";
    for (size_t i = 0; i < report.outputs.size(); ++i)
        line += (i ? "," : "") + json_string(report.outputs[i]);
    line += std::string("],\"") + (report.video ? "frames" : "pictures") +
            "\":" + std::to_string(report.count);
    // Pictures leave these two fields out altogether instead of giving zeros.
    if (report.video)
        line += ",\"filled_frames\":" + std::to_string(report.filled_frames) +
                ",\"dropped_sound_packets\":" + std::to_string(report.dropped_sound_packets);
    line += ",\"seconds\":" + number_text(report.seconds, "%.3f");
    line += std::string(",\"status\":\"") + status_name(report.status) + "\"";
    line +=
        ",\"error\":" + (report.error.empty() ? std::string("null") : json_string(report.error));
    return line + "}";
}

// Each part brings its own separator in front, so the result can be appended to a line as it is;
// it is empty when nothing was repaired.
std::string repairs_text(const InputReport& report) {
    std::string text;
    if (report.filled_frames > 0)
        text += " · " + std::to_string(report.filled_frames) +
                " frame(s) filled where the source gave no picture";
    if (report.dropped_sound_packets > 0)
        text += " · " + std::to_string(report.dropped_sound_packets) +
                " sound packet(s) left out as damaged";
    return text;
}

// Makes a name harmless to the layout of a line: an escape byte followed by "[2J" comes out as the
// visible text \x1b[2J. The backslash is doubled so that a name which really contains "\x1b" still
// looks different.
std::string printable(const std::string& text) {
    std::string out;
    const auto hex = [&out](unsigned char c) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {  // NOLINT(bugprone-branch-clone): controls, as below
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t n = utf8_length(text, i)) {
            const unsigned code = code_point(text, i, n);
            if (code >= 0x80 && code <= 0x9F) {  // C1 controls, CSI among them
                // All bytes of the sequence are written in hexadecimal: U+009B gives \xc2\x9b.
                for (size_t k = 0; k < n; ++k) hex(static_cast<unsigned char>(text[i + k]));
            } else {
                out += text.substr(i, n);
            }
            i += n;
            continue;
        } else {
            hex(c);
        }
        ++i;
    }
    return out;
}

int display_width(const std::string& text) {
    int width = 0;
    for (const Character& c : characters_of(text)) width += c.columns;
    return width;
}

std::string cut_to_width(const std::string& text, int columns) {
    std::string out;
    int width = 0;
    for (const Character& c : characters_of(text)) {
        // Stops at the first character that does not fit, so the result is a true beginning of the
        // text. A wide character at the edge is left out whole, which can leave one column unused;
        // a combining mark after the last character still fits.
        if (width + c.columns > columns) break;
        width += c.columns;
        out += text.substr(c.start, c.length);
    }
    return out;
}

// Keeps the start and the end: "holiday_video.mp4" in 10 columns has room for 9 beside the
// ellipsis, 5 for the end and 4 for the start, giving "holi…o.mp4".
std::string shorten_middle(const std::string& text, int columns) {
    if (display_width(text) <= columns) return text;
    if (columns <= 0) return "";
    if (columns == 1) return kEllipsis;
    const std::vector<Character> chars = characters_of(text);
    // The end, with the file's own name, gets the larger half of the room beside the ellipsis.
    const int room = columns - 1;
    const int end_room = room - room / 2;
    std::string tail;
    int tail_width = 0;
    size_t first_of_tail = chars.size();
    // Walks back by whole characters, so that no UTF-8 sequence is split.
    while (first_of_tail > 0 && tail_width + chars[first_of_tail - 1].columns <= end_room) {
        --first_of_tail;
        tail_width += chars[first_of_tail].columns;
    }
    for (size_t k = first_of_tail; k < chars.size(); ++k)
        tail += text.substr(chars[k].start, chars[k].length);
    // The start gets what the tail really left, including a column that a wide character could not
    // use.
    return cut_to_width(text, room - tail_width) + kEllipsis + tail;
}

// Only the name is shortened as long as that is enough; a width of 0 or less means no limit.
std::string fit_line(const std::string& head, const std::string& name, const std::string& tail,
                     int columns) {
    std::string whole = head + name + tail;
    if (columns <= 0 || display_width(whole) <= columns) return whole;
    // A name keeps at least this much of itself, else the line is cut at its end.
    constexpr int kShortestName = 12;
    // In 40 columns with a head of 6 and a tail of 20, the name gets 14. With a tail of 30 only 4
    // remain, under the 12 it should keep, so the name is cut to 12 and the end of the tail is
    // lost instead.
    const int room = columns - display_width(head) - display_width(tail);
    if (room >= std::min(kShortestName, display_width(name)))
        return head + shorten_middle(name, room) + tail;
    return cut_to_width(head + shorten_middle(name, kShortestName) + tail, columns);
}

// Drops the fraction and shows hours only when there are some: 65 gives 1:05 and 3725.9 gives
// 1:02:05. Negative values and NaN count as 0.
std::string clock_text(double seconds) {
    const int64_t whole = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
    const int64_t h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(m),
                      static_cast<long long>(s));
    return text;
}

// With 50 of 200 frames after 10 seconds: "frame 50/200 · 5.0 fps · 0:10 elapsed · 0:30 left", the
// rest being 10 / 50 * 150. A total of 0 leaves out the total and the time left.
std::string frame_progress_text(int done, int total, double seconds) {
    std::string text = "frame " + std::to_string(done);
    if (total > 0 && done > total)
        text += " · more than the " + std::to_string(total) + " announced";
    else if (total > 0)
        text += "/" + std::to_string(total);
    if (seconds > 0 && done > 0) text += " · " + number_text(done / seconds, "%.1f") + " fps";
    text += " · " + clock_text(seconds) + " elapsed";
    // Needs done within the total, as the remaining count would otherwise be negative.
    if (total > 0 && done > 0 && done <= total && seconds > 0)
        text += " · " + clock_text(seconds / done * (total - done)) + " left";
    return text;
}

// The count is set against inputs, not the number of reports, so an input that has no report still
// shows as missing from the first line.
std::vector<std::string> summary_lines(const std::vector<InputReport>& reports, int inputs,
                                       bool stopped) {
    std::vector<std::string> lines;
    std::string failed, finished, unfinished;
    int good = 0;
    const auto add = [](std::string& list, const std::string& name) {
        list += (list.empty() ? "" : ", ") + printable(name);
    };
    for (const InputReport& r : reports) {
        // A skipped input counts as good, because its results are there already.
        if (r.status == InputStatus::done || r.status == InputStatus::skipped) {
            ++good;
            add(finished, r.input);
        } else if (r.status == InputStatus::failed) {
            add(failed, r.input);
        } else {
            add(unfinished, r.input);
        }
    }
    lines.push_back(std::to_string(good) + " of " + std::to_string(inputs) +
                    " input(s) gave their results");
    if (!failed.empty()) lines.push_back("failed: " + failed);
    if (stopped) {
        lines.push_back("stopped; finished: " + (finished.empty() ? "none" : finished));
        if (!unfinished.empty()) lines.push_back("not finished: " + unfinished);
    }
    return lines;
}

ProgressPrinter::ProgressPrinter(std::ostream& out, bool terminal, std::function<double()> now,
                                 int inputs, bool quiet, std::function<int()> columns)
    : out_(out),
      terminal_(terminal),
      now_(std::move(now)),
      inputs_(inputs),
      quiet_(quiet),
      columns_(std::move(columns)) {
    // The clock is read at once, so now must hold a function; columns may be empty.
    run_started_ = now_();
}

int ProgressPrinter::columns() const {
    // 0 stands for an unknown width and turns off cutting and row counting.
    return columns_ ? columns_() : 0;
}

int ProgressPrinter::rows_of(int width) const {
    const int cols = columns();
    // Rounds up: 100 columns on a terminal of 80 take (100 + 79) / 80 = 2 rows.
    return cols > 0 && width > cols ? (width + cols - 1) / cols : 1;
}

std::string ProgressPrinter::overall_line() const {
    std::string line =
        "overall " + std::to_string(finished_) + "/" + std::to_string(inputs_) + " input(s)";
    if (failed_ > 0) line += " · " + std::to_string(failed_) + " failed";
    return line + " · " + clock_text(now_() - run_started_) + " elapsed";
}

void ProgressPrinter::erase() {
    // Back to the start of what was drawn, everything from there down cleared; a terminal
    // narrowed since has wrapped the lines onto more rows.
    int up = 0;
    // The cursor rests on the last row of the overall line, hence the minus one. A job line of 100
    // and an overall line of 50, on a terminal now 60 wide, need 2 + 1 - 1 = 2 rows up.
    if (drawn_ == Drawn::pair) up = rows_of(job_width_) + rows_of(overall_width_) - 1;
    if (drawn_ == Drawn::overall) up = rows_of(overall_width_) - 1;
    // Moving up by 0 is left out because terminals take a count of 0 as 1.
    if (drawn_ != Drawn::none)
        out_ << "\r" << (up > 0 ? "\033[" + std::to_string(up) + "A" : "") << "\033[J";
    drawn_ = Drawn::none;
}

void ProgressPrinter::draw(const std::string& job_line) {
    erase();
    // One column is left free: a line that fills the last one makes some terminals wrap.
    const int cols = columns();
    const std::string job = cols > 0 ? cut_to_width(job_line, cols - 1) : job_line;
    const std::string overall = cols > 0 ? cut_to_width(overall_line(), cols - 1) : overall_line();
    // No line break follows the overall line; erase() depends on the cursor staying there.
    out_ << job << "\n" << overall << std::flush;
    // The widths of the cut lines, as drawn, are what erase() must work from.
    job_width_ = display_width(job);
    overall_width_ = display_width(overall);
    drawn_ = Drawn::pair;
}

void ProgressPrinter::start(int index, const std::string& name) {
    index_ = index;
    name_ = printable(name);
    started_ = now_();
    // Far enough in the past that the first frames() call prints at once when the output is no
    // terminal.
    last_plain_ = -1e300;
    if (quiet_) return;
    const std::string head = "[" + std::to_string(index + 1) + "/" + std::to_string(inputs_) + "] ";
    // With an unknown width columns() - 1 is -1, which fit_line takes as no limit.
    if (terminal_)
        draw(fit_line(head, name_, "", columns() - 1));
    else
        out_ << head << name_ << std::endl;
}

void ProgressPrinter::frames(int done, int total) {
    if (quiet_) return;
    const double now = now_();
    const std::string head =
        "[" + std::to_string(index_ + 1) + "/" + std::to_string(inputs_) + "] ";
    const std::string tail = " · " + frame_progress_text(done, total, now - started_);
    if (terminal_) {
        draw(fit_line(head, name_, tail, columns() - 1));
    } else if (now - last_plain_ >= 1.0) {
        last_plain_ = now;
        out_ << head << name_ << tail << std::endl;
    }
}

void ProgressPrinter::finish(const std::string& line, bool failed) {
    // Counted before note() draws, so the overall line already includes this input, and counted in
    // quiet mode too.
    ++finished_;
    if (failed) ++failed_;
    note(line);
}

void ProgressPrinter::note(const std::string& line) {
    if (quiet_) return;
    if (!terminal_) {
        out_ << line << std::endl;
        return;
    }
    // The line stays; the overall line is drawn again below it.
    erase();
    const int cols = columns();
    const std::string overall = cols > 0 ? cut_to_width(overall_line(), cols - 1) : overall_line();
    out_ << line << "\n" << overall << std::flush;
    // Only the overall line is recorded as drawn, so the next erase() leaves the noted line
    // standing.
    overall_width_ = display_width(overall);
    drawn_ = Drawn::overall;
}

void ProgressPrinter::close() {
    // Lines written to something other than a terminal stay, so there is nothing to clear.
    if (!terminal_) return;
    erase();
    out_ << std::flush;
}

}  // namespace inference_onnx_static::cut
