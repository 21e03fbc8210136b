#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// A program started with its own working directory and environment additions, its standard
// output and error caught. Every test starts the worker and other programs through this.
class ChildProcess {
  public:
    // argv[0] is looked up on PATH; env holds "NAME=value" entries added to ours (or replacing
    // ours); cwd empty keeps ours. A program that cannot be started ends with status 127.
    // output_room, unless 0, shrinks the pipe of standard output to that many bytes (a page at
    // least): a program then stalls once it is that far ahead of what was read, so a test can
    // stop it part-way however fast it runs.
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd = "",
                 const std::vector<std::string>& env = {}, int output_room = 0);
    ~ChildProcess();  // kills and reaps a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until standard output contains text; false if the program ended first.
    bool read_until(const std::string& text);
    void kill_now();
    // Sends the signal (SIGINT: as Ctrl+C would) to the program still running.
    void send_signal(int signal_number);
    // Reads everything and waits; the exit status, or 128 + the signal that ended it.
    int finish();

    pid_t pid() const { return pid_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    bool read_some();  // false once both streams are closed

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

struct ProgramResult {
    int status;  // as ChildProcess::finish
    std::string out, err;
};

// Runs a program to its end.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                          const std::vector<std::string>& env = {});
