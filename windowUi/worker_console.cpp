#include "worker_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "worker_processes.h"

namespace {

// Only async-signal-safe calls touch these after the handler is installed.
char g_log_path[4096];
int g_readers[2] = {-1, -1};  // read ends of our own standard output and error pipes
volatile sig_atomic_t g_switched = 0;

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Moves what is waiting in a pipe (the readers do not block) to fd.
void drain(int reader, int fd) {
    if (reader < 0) return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reader, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        write_all(fd, buffer, static_cast<size_t>(n));
    }
}

extern "C" void on_window_gone(int) {
    if (g_switched) return;
    g_switched = 1;
    const int saved = errno;
    int log =
        ::open(g_log_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644);
    // Without a log the pipes must still not fill: nobody would ever empty them.
    if (log < 0) log = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        ::close(log);
    }
    drain(g_readers[0], STDOUT_FILENO);
    drain(g_readers[1], STDOUT_FILENO);
    errno = saved;
}

// A read end of the pipe behind fd, so writes never fail once the window is gone.
int reader_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::string worker_log_path(const std::string& output_dir, long pid) {
    return output_dir + "/matting_tool-job-" + std::to_string(pid) + ".log";
}

WorkerConsoleKeeper::WorkerConsoleKeeper(const std::string& output_dir) {
    const char* window = std::getenv(kWindowPidVariable);
    if (!window) return;
    char* end = nullptr;
    const long window_pid = std::strtol(window, &end, 10);
    if (end == window || *end != '\0' || window_pid <= 0) return;
    const std::string log = worker_log_path(output_dir, static_cast<long>(::getpid()));
    if (log.size() >= sizeof g_log_path) return;
    std::memcpy(g_log_path, log.c_str(), log.size() + 1);
    g_readers[0] = reader_of(STDOUT_FILENO);
    g_readers[1] = reader_of(STDERR_FILENO);
    if (g_readers[0] < 0 && g_readers[1] < 0) return;
    const int signal_number = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = on_window_gone;
    action.sa_flags = SA_RESTART;  // a write waiting on a full pipe starts again on the log
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, signal_number);
    // The window may have gone before the request was made.
    if (::getppid() != static_cast<pid_t>(window_pid)) ::raise(signal_number);
}

WorkerConsoleKeeper::~WorkerConsoleKeeper() {
    std::cout << std::flush;
    std::fflush(nullptr);
    // A write that was already on its way into a pipe when the window went lands there.
    if (g_switched) {
        drain(g_readers[0], STDOUT_FILENO);
        drain(g_readers[1], STDOUT_FILENO);
    }
}
