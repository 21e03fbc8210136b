#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "matting_job.h"

// The command line after the program that makes a process a worker running job.
QStringList worker_arguments(const inference_onnx_static::MattingJob& job);

// Every worker this process started, kept alive until it has ended: destroying a running
// QProcess would kill it.
class WorkerProcesses {
  public:
    WorkerProcesses();
    WorkerProcesses(const WorkerProcesses&) = delete;
    WorkerProcesses& operator=(const WorkerProcesses&) = delete;
    ~WorkerProcesses();

    // Starts program with arguments and returns at once. The worker shares this process's
    // console, working directory and environment. refused runs, in context's thread, when
    // the system cannot start it.
    std::shared_ptr<QProcess> start(const QStringList& arguments, const QObject* context,
                                    std::function<void(const QString& reason)> refused);

    // Blocks until every started worker has ended; none is killed.
    void wait_for_all();

    // How many started workers have not ended yet.
    int running() const;

    // The executable a worker runs: this program, unless a test puts a stand-in here.
    QString program;

  private:
    void drop_ended();

    std::vector<std::shared_ptr<QProcess>> started_;
};
