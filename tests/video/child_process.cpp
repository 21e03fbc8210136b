/*
 * Starts a program with its stdout and stderr on two pipes and gathers what it prints while the
 * caller waits for a text, kills it or lets it end. The constructor forks, read_some moves
 * whatever has arrived into out_ or err_, and read_until and finish both loop on it, so text read
 * by one stays available afterwards.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string& assignment : env) putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit rather than exit, so that the forked copy does not run the parent's exit handlers
        // or flush its buffered output a second time.
        _exit(127);
    }
    // While the parent holds a write end, read never reports the end of the output.
    close(out[1]), close(err[1]);
    out_fd_ = out[0], err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

bool ChildProcess::read_some() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open = 0;
    for (pollfd& f : fds) open += f.fd >= 0;
    if (open == 0) return false;
    if (poll(fds, 2, 60000) <= 0) throw std::runtime_error("the program printed nothing for 60 s");
    for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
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
    while (out_.find(text) == std::string::npos)
        if (!read_some()) return false;
    return true;
}

void ChildProcess::kill_now() {
    if (pid_ > 0) kill(pid_, SIGKILL);
}

int ChildProcess::finish() {
    // Both pipes are emptied before the wait, since a child blocked on a full pipe would never
    // exit.
    while (read_some()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    // The child is reaped: the destructor must not signal or wait for a pid that the system may
    // give to another process.
    pid_ = -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env) {
    ChildProcess child(argv, cwd, env);
    const int status = child.finish();
    return {status, child.out(), child.err()};
}
