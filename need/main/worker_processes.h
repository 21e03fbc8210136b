#pragma once
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "matting_job.h"

// The environment variable holding the window's process id, set for every worker it starts:
// the worker then keeps its output in a log should the window's process be killed.
inline constexpr char kWindowPidVariable[] = "MATTING_WINDOW_PID";

// The command line after the program that makes a process a worker running job.
QStringList worker_arguments(const inference_onnx_static::MattingJob& job);

// Writes all of bytes to the file descriptor at once, past short writes and interruptions.
void write_through(int fd, const QByteArray& bytes);

// What the window wants to hear about one worker. Any member may be empty.
struct WorkerListener {
    // Bytes the worker printed, after they have been passed on to this process's console.
    std::function<void(QProcess::ProcessChannel channel, const QByteArray& bytes)> output;
    std::function<void(int exit_code, QProcess::ExitStatus status)> ended;
    // The system could not start the worker.
    std::function<void(const QString& reason)> refused;
};

// Every worker this process started, kept alive until it has ended: destroying a running
// QProcess would kill it. Each worker's standard output and error are passed on, byte for byte,
// to this process's own, for as long as the worker runs.
class WorkerProcesses {
  public:
    WorkerProcesses();
    WorkerProcesses(const WorkerProcesses&) = delete;
    WorkerProcesses& operator=(const WorkerProcesses&) = delete;
    // Waits for every worker without an event loop; listeners are no longer called.
    ~WorkerProcesses();

    // Starts program with arguments and returns at once. The worker shares this process's
    // working directory, environment (kWindowPidVariable added) and standard input.
    std::shared_ptr<QProcess> start(const QStringList& arguments, WorkerListener listener = {});

    // Runs the events of this thread until every started worker has ended; none is killed.
    void wait_for_all();

    // How many started workers have not ended yet.
    int running() const;

    // The executable a worker runs: this program, unless a test puts a stand-in here.
    QString program;

  private:
    struct Worker {
        std::shared_ptr<QProcess> process;
        std::shared_ptr<WorkerListener> listener;
    };
    void drop_ended();

    std::vector<Worker> started_;
    // The context of every connection to a worker: they go with it, before the workers' handles.
    QObject relays_;
};
