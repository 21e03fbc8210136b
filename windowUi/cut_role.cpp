/*
 * Cuts a list of pictures and videos one after another from the command line, and turns the
 * outcome into an exit status. Options are parsed first, then process-wide settings are made, and
 * only then is the one session built that handles the inputs in turn. Each input ends in a report,
 * and a failure stays with its own input so the next one still runs. The signal handler shares a
 * single stop flag with the loop and the session. The collected reports feed the closing summary
 * and the exit status.
 */
#include "cut_role.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cut/cut_inputs.h"
#include "cut/cut_job.h"
#include "cut/cut_options.h"
#include "cut/cut_report.h"
#include "image/image_entries.h"
#include "image/result_file.h"
#include "media/ffmpeg_log.h"

namespace {

using namespace inference_onnx_static::cut;
namespace fs = std::filesystem;

// Status 2 is kept for arguments that do not parse; an output folder that cannot be made gives 1,
// like a failed input.
constexpr int kAllDone = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsage = 2;

std::atomic<bool> g_stop{false};  // lock-free, so the signal handler may set it
static_assert(std::atomic<bool>::is_always_lock_free);

// The first Ctrl+C stops after the current frame; a second one ends the process at once.
extern "C" void request_stop(int signal_number) {
    g_stop.store(true);
    // Restoring the default action here is what lets a repeat of the same signal end the process,
    // even if the current frame never finishes.
    std::signal(signal_number, SIG_DFL);
}

// Steady clock, so a change of the system time cannot distort a duration; only differences between
// two calls mean anything.
double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps the process, and every thread it starts later, on the first `cores` of its cores.
void limit_cores(int cores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // If the current mask cannot be read, the process keeps running without a limit.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    // Counts only cores the process may already use: with cores 2, 3, 6 and 7 allowed and a limit
    // of 2, it keeps 2 and 3. A limit above the allowed number keeps them all.
    for (size_t cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof kept, &kept);
}

bool has_writer(const std::string& extension) {
    // The check below needs a file name, so ".png" is asked about as "x.png"; an empty extension
    // or a lone dot would leave a name without one.
    if (extension.empty() || extension == ".") return false;
    return inference_onnx_static::has_picture_writer("x" + extension);
}

// Compares the files themselves, so links and different spellings of one path match. An error,
// such as a result that does not exist yet, counts as not the same.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

int run_cut(int argc, char** argv) {
    // Skips the program name and the role word, so argc must be at least 2.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    CutCommand command;
    try {
        command = parse_cut_arguments(arguments);
    } catch (const UsageError& e) {
        std::cerr << "matting_tool cut: " << e.what() << " (see matting_tool cut --help)"
                  << std::endl;
        return kUsage;
    }
    if (command.help) {
        std::cout << cut_usage_text();
        return kAllDone;
    }
    const CutOptions& options = command.options;
    std::signal(SIGPIPE, SIG_IGN);  // a closed log must not end a job part-way
    // One line per failed input: FFmpeg's own messages only when asked for every detail.
    if (options.verbosity != Verbosity::verbose) media::show_ffmpeg_fatal_only();
    // Must come before the session is built: threads inherit the mask when they start, and ones
    // already running would keep the old one.
    if (options.cores > 0) limit_cores(options.cores);

    std::error_code made;
    fs::create_directories(options.output_dir, made);
    if (made || !fs::is_directory(options.output_dir)) {
        std::cerr << "matting_tool cut: cannot make the output folder " << options.output_dir
                  << ": " << (made ? made.message() : "a file has that name") << std::endl;
        return kSomeFailed;
    }

    const std::vector<CutInput> inputs = expand_inputs(options.inputs);
    // Runs parallel to inputs: names[i] holds the result files of inputs[i].
    const std::vector<ResultNames> names = result_names(inputs, options.background, has_writer);
    // With JSON on, standard output is left to the report lines, so progress and summary move to
    // standard error.
    std::ostream& human = options.json ? std::cerr : std::cout;
    const bool terminal = isatty(options.json ? STDERR_FILENO : STDOUT_FILENO) == 1;
    ProgressPrinter progress(human, terminal, seconds_now, static_cast<int>(inputs.size()),
                             options.verbosity == Verbosity::quiet);
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);

    CutSession session(options, g_stop);
    std::vector<InputReport> reports;
    for (size_t i = 0; i < inputs.size() && !g_stop.load(); ++i) {
        const CutInput& input = inputs[i];
        InputReport report;
        report.input = input.path;
        report.video = input.kind == MediaKind::video;
        std::vector<std::string> finals;
        for (const std::string& file : names[i].files)
            finals.push_back(inference_onnx_static::join_path(options.output_dir, file));
        progress.start(static_cast<int>(i), input.path);
        if (options.verbosity == Verbosity::verbose && report.video)
            progress.note("threads: " + session.video_threads_text());
        const double started = seconds_now();
        try {
            // Thrown inside the try, so an input found bad during expansion is reported as failed
            // in its turn.
            if (!input.problem.empty()) throw std::runtime_error(input.problem);
            bool exists = false;
            for (const std::string& path : finals) {
                std::error_code ec;
                // Looks at the link itself, so a dangling symlink also counts as existing. One
                // existing result is enough.
                exists = exists || fs::exists(fs::symlink_status(path, ec));
                // Checked against every input, not just this one, and before the existing-file
                // decision, so --overwrite cannot get past it.
                for (const CutInput& other : inputs)
                    if (same_file(path, other.path))
                        throw std::runtime_error("its result " + path + " would replace an input");
            }
            const ExistingDecision decision = existing_decision(exists, options.existing);
            if (decision == ExistingDecision::refuse)
                throw std::runtime_error(
                    "its result exists (--overwrite replaces it, "
                    "--skip-existing leaves it): " +
                    finals.at(0));
            if (decision == ExistingDecision::skip) {
                report.status = InputStatus::skipped;
                report.error = "its results exist";
                report.outputs = finals;
            } else if (report.video) {
                report.count = session.cut_video(
                    input.path, finals, [&progress](int d, int t) { progress.frames(d, t); });
                report.outputs = finals;
            } else {
                session.cut_picture(input.path, finals.at(0));
                report.count = 1;
                report.outputs = finals;
            }
        } catch (const Stopped& stop) {
            report.status = InputStatus::stopped;
            // Frames reached before the stop, used in the "stopped at frame" line below.
            report.count = stop.frames;
        } catch (const std::exception& e) {
            report.status = InputStatus::failed;
            report.error = e.what();
        }
        report.seconds = seconds_now() - started;
        const bool failed = report.status == InputStatus::failed;
        std::string line = "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) +
                           "] " + input.path + " ";
        if (report.status == InputStatus::done) {
            line += "done:";
            for (const std::string& output : report.outputs) line += " " + output;
        } else if (report.status == InputStatus::stopped && report.video) {
            line += "stopped at frame " + std::to_string(report.count);
        } else {
            line += status_name(report.status);
        }
        progress.finish(line, failed);
        if (failed) {
            // The error goes to standard error, so the progress line is flushed first to keep the
            // two in order.
            human << std::flush;
            std::cerr << "matting_tool cut: " << input.path << ": " << report.error << std::endl;
        }
        if (options.json) std::cout << json_line(report) << std::endl;
        reports.push_back(report);
    }
    // Read once, so the summary and the exit status agree even if a signal arrives in between.
    const bool stopped = g_stop.load();
    // Inputs never started are named as not finished.
    for (size_t i = reports.size(); i < inputs.size(); ++i) {
        // If a stop comes during the second of five inputs, two reports exist and the last three
        // are filled in here. They reach the summary but get no JSON line.
        InputReport never;
        never.input = inputs[i].path;
        never.status = InputStatus::stopped;
        reports.push_back(never);
    }
    progress.close();
    // A stopped run prints its summary even when quiet.
    if (options.verbosity != Verbosity::quiet || stopped) {
        for (const std::string& line :
             summary_lines(reports, static_cast<int>(inputs.size()), stopped))
            human << line << "\n";
    }
    human << std::flush;
    // Skipped inputs count as success, while a stopped run never returns 0.
    bool all_good = !stopped;
    for (const InputReport& r : reports)
        all_good = all_good && (r.status == InputStatus::done || r.status == InputStatus::skipped);
    return all_good ? kAllDone : kSomeFailed;
}
