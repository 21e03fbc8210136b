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
    return "failed";
}

namespace {

// The length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t utf8_length(const std::string& s, size_t i) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n = 0;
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
        return 0;
    }
    if (i + n > s.size()) return 0;
    unsigned code = c & (0x7Fu >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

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
            continue;
        } else {
            out += "\\ufffd";
        }
        ++i;
    }
    return out + "\"";
}

std::string json_line(const InputReport& report) {
    std::string line = "{\"input\":" + json_string(report.input) + ",\"outputs\":[";
    for (size_t i = 0; i < report.outputs.size(); ++i)
        line += (i ? "," : "") + json_string(report.outputs[i]);
    line += std::string("],\"") + (report.video ? "frames" : "pictures") +
            "\":" + std::to_string(report.count);
    if (report.video)
        line += ",\"filled_frames\":" + std::to_string(report.filled_frames) +
                ",\"dropped_sound_packets\":" + std::to_string(report.dropped_sound_packets);
    line += ",\"seconds\":" + number_text(report.seconds, "%.3f");
    line += std::string(",\"status\":\"") + status_name(report.status) + "\"";
    line +=
        ",\"error\":" + (report.error.empty() ? std::string("null") : json_string(report.error));
    return line + "}";
}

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

std::string frame_progress_text(int done, int total, double seconds) {
    std::string text = "frame " + std::to_string(done);
    if (total > 0 && done > total)
        text += " · more than the " + std::to_string(total) + " announced";
    else if (total > 0)
        text += "/" + std::to_string(total);
    if (seconds > 0 && done > 0) text += " · " + number_text(done / seconds, "%.1f") + " fps";
    text += " · " + clock_text(seconds) + " elapsed";
    if (total > 0 && done > 0 && done <= total && seconds > 0)
        text += " · " + clock_text(seconds / done * (total - done)) + " left";
    return text;
}

std::vector<std::string> summary_lines(const std::vector<InputReport>& reports, int inputs,
                                       bool stopped) {
    std::vector<std::string> lines;
    std::string failed, finished, unfinished;
    int good = 0;
    const auto add = [](std::string& list, const std::string& name) {
        list += (list.empty() ? "" : ", ") + name;
    };
    for (const InputReport& r : reports) {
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
                                 int inputs, bool quiet)
    : out_(out), terminal_(terminal), now_(std::move(now)), inputs_(inputs), quiet_(quiet) {
    run_started_ = now_();
}

std::string ProgressPrinter::overall_line() const {
    std::string line =
        "overall " + std::to_string(finished_) + "/" + std::to_string(inputs_) + " input(s)";
    if (failed_ > 0) line += " · " + std::to_string(failed_) + " failed";
    return line + " · " + clock_text(now_() - run_started_) + " elapsed";
}

void ProgressPrinter::erase() {
    // Back to the start of what was drawn, everything from there down cleared.
    if (drawn_ == Drawn::pair) out_ << "\r\033[1A\033[J";
    if (drawn_ == Drawn::overall) out_ << "\r\033[J";
    drawn_ = Drawn::none;
}

void ProgressPrinter::draw(const std::string& job_line) {
    erase();
    out_ << job_line << "\n" << overall_line() << std::flush;
    drawn_ = Drawn::pair;
}

void ProgressPrinter::start(int index, const std::string& name) {
    index_ = index;
    name_ = name;
    started_ = now_();
    last_plain_ = -1e300;
    if (quiet_) return;
    const std::string line =
        "[" + std::to_string(index + 1) + "/" + std::to_string(inputs_) + "] " + name;
    if (terminal_)
        draw(line);
    else
        out_ << line << std::endl;
}

void ProgressPrinter::frames(int done, int total) {
    if (quiet_) return;
    const double now = now_();
    const std::string line = "[" + std::to_string(index_ + 1) + "/" + std::to_string(inputs_) +
                             "] " + name_ + " · " +
                             frame_progress_text(done, total, now - started_);
    if (terminal_) {
        draw(line);
    } else if (now - last_plain_ >= 1.0) {
        last_plain_ = now;
        out_ << line << std::endl;
    }
}

void ProgressPrinter::finish(const std::string& line, bool failed) {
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
    out_ << line << "\n" << overall_line() << std::flush;
    drawn_ = Drawn::overall;
}

void ProgressPrinter::close() {
    if (!terminal_) return;
    erase();
    out_ << std::flush;
}

}  // namespace inference_onnx_static::cut
