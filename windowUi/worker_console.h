#pragma once
#include <string>

// A worker started by the window prints into pipes that the window reads. If the window's
// process is killed, the job goes on: from then on its output, and whatever the window had not
// read yet, goes to "<OUTPUTDIR>/matting_tool-job-<pid>.log", so the user still finds it.
class WorkerConsoleKeeper {
  public:
    // Does nothing unless the window that started this process named itself in the
    // environment and standard output or error is a pipe.
    explicit WorkerConsoleKeeper(const std::string& output_dir);
    ~WorkerConsoleKeeper();  // the last bytes left in the pipes go to the log, if one was begun
    WorkerConsoleKeeper(const WorkerConsoleKeeper&) = delete;
    WorkerConsoleKeeper& operator=(const WorkerConsoleKeeper&) = delete;
};

// The log a worker with this process id keeps in output_dir once the window is gone.
std::string worker_log_path(const std::string& output_dir, long pid);
