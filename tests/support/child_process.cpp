/*
 * Starts a program with fork and exec, its two output streams connected to pipes, and collects
 * what it prints until it ends. The constructor prepares everything before the fork; afterwards
 * the reading methods all go through read_some, which polls both pipes together and appends to the
 * kept output. finish drains the pipes before it reaps the child, and the destructor kills and
 * reaps a child that was not finished. A pid_ of -1 marks a child already reaped, and a descriptor
 * of -1 a stream already closed.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// A hung program fails its test before ctest's timeout; loading a large model under the
// sanitizers on a busy machine may be silent for over a minute.
constexpr int kSilenceLimitSeconds = 300;

// Reads errno, so it has to be called before anything else can change it.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Our environment with env's entries added, a later entry replacing one of the same name.
std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const std::string& assignment : env) {
        // The name keeps its '=', so HOME=x replaces "HOME=..." but leaves "HOMEDIR=..." alone.
        const std::string name = assignment.substr(0, assignment.find('=') + 1);
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                     result.end());
        result.push_back(assignment);
    }
    return result;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec; the
// closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Both ends close on exec, so a child started from another thread meanwhile cannot hold them.
void make_pipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) throw system_error("pipe2");
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env, int output_room) {
    if (argv.empty()) throw std::invalid_argument("ChildProcess: no program given");
    // Everything the child needs is made here: between fork and exec it may not allocate.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = child_environment(env);
    const std::vector<char*> arg_pointers = pointers(args);
    const std::vector<char*> env_pointers = pointers(environment);
    int out[2], err[2];
    make_pipe(out);
    try {
        if (output_room > 0 && fcntl(out[0], F_SETPIPE_SZ, output_room) < 0)
            throw system_error("F_SETPIPE_SZ");
        make_pipe(err);
    } catch (...) {
        close(out[0]), close(out[1]);
        throw;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The copies made by dup2 lack close-on-exec, so streams 1 and 2 survive exec while the
        // original pipe ends close.
        dup2(out[1], 1);
        dup2(err[1], 2);
        // _exit, not exit: the child must not run the parent's exit handlers or flush its copied
        // stdio buffers. Status 126 tells a bad directory from 127, a program that could not be
        // started.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    const int fork_errno = errno;
    // The parent must drop its write ends, or the pipes would never report end of file after the
    // child exits.
    close(out[1]), close(err[1]);
    out_fd_ = out[0], err_fd_ = err[0];
    if (pid_ < 0) {
        close(out_fd_), close(err_fd_);
        errno = fork_errno;
        throw system_error("fork");
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // Killing comes first, since waitpid would otherwise block until the child ended by
        // itself.
        kill_now();
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::read_some() {
    // poll ignores entries with a negative descriptor, so a stream closed earlier needs no special
    // case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open = 0;
    for (pollfd& f : fds) open += f.fd >= 0;
    if (open == 0) return false;
    int ready;
    while ((ready = poll(fds, 2, kSilenceLimitSeconds * 1000)) < 0 && errno == EINTR) {
    }
    if (ready < 0) throw system_error("poll");
    if (ready == 0)
        throw std::runtime_error("the program printed nothing for " +
                                 std::to_string(kSilenceLimitSeconds) + " s");
    for (int k = 0; k < 2; ++k) {
        // A hang-up still counts as readable: data may remain in the pipe, and the read returning
        // 0 is what closes the stream.
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        int& fd = k == 0 ? out_fd_ : err_fd_;
        if (n <= 0) {
            close(fd);
            fd = -1;
        } else {
            (k == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

bool ChildProcess::read_until(const std::string& text) {
    // Searches all output so far, so a text split between two reads is still found.
    while (out_.find(text) == std::string::npos)
        if (!read_some()) return false;
    return true;
}

void ChildProcess::kill_now() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

void ChildProcess::send_signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
}

int ChildProcess::finish() {
    if (pid_ <= 0) throw std::logic_error("ChildProcess: finished already");
    // Draining before waitpid matters: a child blocked on a full pipe would never exit.
    while (read_some()) {
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so later signals and the destructor
    // must not use it.
    pid_ = -1;
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137, as a shell would report.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env) {
    ChildProcess child(argv, cwd, env);
    const int status = child.finish();
    return {status, child.out(), child.err()};
}
