// The whole video job through the worker on the cores this process may use (narrow them with
// taskset), as the window runs it: frames a second of an uninterrupted run, then a run killed
// (SIGKILL) at FRACTION of the uninterrupted run's time and the same job started again, the
// second start's time against the uninterrupted run's, and whether its results are the same
// bytes. Peak memory of each run is the worker's own (its children included).
//   bench_segment_job MATTING_TOOL CLIP.mp4 WEIGHTS_FOLDER [COLOR] [FRACTION]
// Bars: a killed and restarted job's second start within 50 % of a full run, equal results.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct RunResult {
    double seconds = 0;
    bool killed = false;
    long peak_kb = 0;
};

// Runs the worker in dir; kill_after > 0 kills it after that many seconds.
RunResult run_worker(const std::string& tool, const std::string& clip, const fs::path& dir,
                     int color, double kill_after) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(1);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        const std::string c = std::to_string(color);
        execl(tool.c_str(), tool.c_str(), "--worker", "x", clip.c_str(), "out", "0", "0", c.c_str(),
              "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    RunResult result;
    char buffer[4096];
    for (;;) {
        if (kill_after > 0 && !result.killed) {
            const double left =
                kill_after - std::chrono::duration<double>(Clock::now() - t0).count();
            pollfd p{out[0], POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) == 0) {
                kill(pid, SIGKILL);
                result.killed = true;
                continue;
            }
        }
        if (read(out[0], buffer, sizeof buffer) <= 0) break;
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    result.peak_kb = usage.ru_maxrss;
    if (!result.killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::fprintf(stderr, "the worker failed in %s: status %d\n", dir.c_str(), status);
        std::exit(1);
    }
    return result;
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

int frames_of(const std::string& clip) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        clip + "'";
    FILE* p = popen(command.c_str(), "r");
    int frames = 0;
    if (p == nullptr || std::fscanf(p, "%d", &frames) != 1) frames = 0;
    if (p != nullptr) pclose(p);
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: bench_segment_job MATTING_TOOL CLIP.mp4 WEIGHTS [COLOR] [FRACTION]\n");
        return 2;
    }
    const std::string tool = fs::absolute(argv[1]).string();
    const std::string clip = fs::absolute(argv[2]).string();
    const fs::path weights = fs::absolute(argv[3]);
    const int color = argc > 4 ? std::atoi(argv[4]) : 0;
    const double fraction = argc > 5 ? std::atof(argv[5]) : 0.6;
    const int frames = frames_of(clip);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    const fs::path root =
        fs::temp_directory_path() / ("bench_segment_job." + std::to_string(getpid()));
    std::vector<std::string> names = {"output(video).mp4", "output(+audio).mp4"};
    for (const char* run : {"whole", "again"}) {
        fs::create_directories(root / run / "out");
        fs::create_directory_symlink(weights, root / run / "weights");
    }
    std::printf("%d frames, colour %d, %d of %ld cores\n", frames, color, CPU_COUNT(&set), cores);
    const RunResult whole = run_worker(tool, clip, root / "whole", color, 0);
    std::printf("uninterrupted: %.1f s, %.2f frames/s, peak %.0f MB\n", whole.seconds,
                frames / whole.seconds, static_cast<double>(whole.peak_kb) / 1024.0);
    const RunResult first = run_worker(tool, clip, root / "again", color, whole.seconds * fraction);
    const RunResult second = run_worker(tool, clip, root / "again", color, 0);
    bool equal = true;
    for (const std::string& name : names)
        equal = equal &&
                bytes_of(root / "whole" / "out" / name) == bytes_of(root / "again" / "out" / name);
    std::printf(
        "killed after %.1f s (%.0f %%); started again: %.1f s = %.0f %% of the full run "
        "(bar 50 %%), results %s\n",
        first.seconds, 100.0 * fraction, second.seconds, 100.0 * second.seconds / whole.seconds,
        equal ? "equal" : "DIFFERENT");
    fs::remove_all(root);
    return 0;
}
