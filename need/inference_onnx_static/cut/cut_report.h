#pragma once
// What `matting_tool cut` tells: progress lines, one JSON object per finished input, the
// summary. Pure text and an injected clock, so that every line is tested without a terminal.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace inference_onnx_static::cut {

// How one input ended.
enum class InputStatus { done, failed, skipped, stopped };
const char* status_name(InputStatus status);

struct InputReport {
    std::string input;
    std::vector<std::string> outputs;  // the results in place
    bool video = false;                // counts frames, else pictures
    int count = 0;
    double seconds = 0;
    InputStatus status = InputStatus::done;
    std::string error;  // empty unless failed or skipped
    // A video's repairs, as the window's job counts them: frames filled where the source gave no
    // picture, sound packets left out as damaged.
    int filled_frames = 0;
    int dropped_sound_packets = 0;
};

// text as a JSON string, quotes included; bytes that are not valid UTF-8 become U+FFFD.
std::string json_string(const std::string& text);
// {"input":..,"outputs":[..],"frames":N or "pictures":N,"seconds":S,"status":..,"error":..|null},
// a video's with "filled_frames":N,"dropped_sound_packets":N after its frames.
std::string json_line(const InputReport& report);

// " · 2 frame(s) filled where the source gave no picture · 1 sound packet(s) left out as
// damaged" for the input's last line; empty when nothing was repaired.
std::string repairs_text(const InputReport& report);
// text for a human's terminal: control characters (C0, DEL, C1) and bytes that are not valid
// UTF-8 written as \xHH (\t, \n, \r as such) and a backslash doubled, so a file name cannot
// move the cursor, change colours or hide itself.
std::string printable(const std::string& text);

// How many terminal columns text takes: wide East Asian characters two, combining marks none.
int display_width(const std::string& text);

// text cut to at most `columns` columns, whole characters only.
std::string cut_to_width(const std::string& text, int columns);

// text shortened in the middle to at most `columns` columns, "…" where the middle was: the
// start and the end of a path, which tell it from the others, stay.
std::string shorten_middle(const std::string& text, int columns);

// One redrawn line in at most `columns` columns (0: no limit): head, then name shortened in the
// middle as far as needed, then tail; cut at its end only when even a short name leaves no room.
std::string fit_line(const std::string& head, const std::string& name, const std::string& tail,
                     int columns);

// "1:05", "12:00:03": whole seconds, hours only when there are any.
std::string clock_text(double seconds);

// "frame 120/300 · 24.0 fps · 0:05 elapsed · 0:07 left"; without a known total, no total and no
// time left; past the total announced (joined recordings) "frame 291 · more than the 201
// announced", also without a time left.
std::string frame_progress_text(int done, int total, double seconds);

// The summary's lines: how many inputs gave their results, the failed ones named; after a stop
// the finished and the unfinished ones named.
std::vector<std::string> summary_lines(const std::vector<InputReport>& reports, int inputs,
                                       bool stopped);

// Progress on one stream: on a terminal the current input's line and an overall line are
// redrawn in place, each fitted to the terminal's width; elsewhere plain lines, each input's at
// most once a second. Names are shown printable().
class ProgressPrinter {
  public:
    // columns gives the terminal's width at each redraw (0 or none: no limit).
    ProgressPrinter(std::ostream& out, bool terminal, std::function<double()> now, int inputs,
                    bool quiet, std::function<int()> columns = nullptr);

    // An input starts; index counts from 0.
    void start(int index, const std::string& name);
    // Frames done of total (0: unknown) in the current input.
    void frames(int done, int total);
    // A line of its own above the progress (verbose details), kept on a terminal too.
    void note(const std::string& line);
    // The input's last line, which stays; the overall line follows on a terminal.
    void finish(const std::string& line, bool failed);
    // Before the summary: the overall line is cleared on a terminal.
    void close();

  private:
    void erase();
    void draw(const std::string& job_line);
    std::string overall_line() const;
    int columns() const;
    // Rows a line drawn at `width` columns takes now: more than one once the terminal has
    // narrowed and wrapped it.
    int rows_of(int width) const;

    std::ostream& out_;
    bool terminal_;
    std::function<double()> now_;
    int inputs_;
    bool quiet_;
    std::function<int()> columns_;
    int job_width_ = 0, overall_width_ = 0;  // of the lines drawn last
    int index_ = 0;
    int finished_ = 0, failed_ = 0;
    std::string name_;
    double started_ = 0, run_started_ = 0;
    double last_plain_ = -1e300;
    // What stands at the terminal's bottom: nothing, the overall line, or the current input's
    // line above it.
    enum class Drawn { none, overall, pair };
    Drawn drawn_ = Drawn::none;
};

}  // namespace inference_onnx_static::cut
