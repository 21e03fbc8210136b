/*
 * Runs matting jobs as child processes and relays what they print. A job is turned into a command
 * line, start() launches a QProcess with it, and signal handlers write each piece of output to
 * this process's own descriptor before the listener hears of it. The list of started workers keeps
 * the processes alive, while the handlers hold only raw pointers to them. Output moves only while
 * events are processed or a wait is in progress, so a caller must do one or the other.
 */
#include "worker_processes.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cerrno>

// The switch comes first, then the job's values in the order to_worker_arguments() gives. Each
// stays one argument, spaces included, since QProcess uses no shell.
QStringList worker_arguments(const inference_onnx_static::MattingJob& job) {
    QStringList arguments{QString::fromUtf8(inference_onnx_static::kWorkerSwitch)};
    for (const std::string& value : inference_onnx_static::to_worker_arguments(job))
        arguments << QString::fromStdString(value);
    return arguments;
}

// Example: if write() takes 4 of 10 bytes, data moves on by 4 and the loop tries the remaining 6.
// An error other than an interruption drops the rest.
void write_through(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // the console is gone: nobody is left to read it
        data += written;
        left -= written;
    }
}

// The application object must exist already, as applicationFilePath() depends on it.
WorkerProcesses::WorkerProcesses() : program(QCoreApplication::applicationFilePath()) {}

WorkerProcesses::~WorkerProcesses() {
    // The handlers share this listener object, so emptying it silences the callbacks, whose
    // captured objects may be gone, while the output is still relayed.
    for (Worker& worker : started_) *worker.listener = {};
    // Without an event loop each wait still reads and passes on every worker's output.
    for (const Worker& worker : started_)
        if (worker.process->state() != QProcess::NotRunning) worker.process->waitForFinished(-1);
}

std::shared_ptr<QProcess> WorkerProcesses::start(const QStringList& arguments,
                                                 WorkerListener listener) {
    drop_ended();
    auto worker = std::make_shared<QProcess>();
    auto heard = std::make_shared<WorkerListener>(std::move(listener));
    worker->setProgram(program);
    worker->setArguments(arguments);
    // Keeps the two streams apart so that each can go to its matching descriptor.
    worker->setProcessChannelMode(QProcess::SeparateChannels);
    worker->setInputChannelMode(QProcess::ForwardedInputChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromUtf8(kWindowPidVariable),
                       QString::number(QCoreApplication::applicationPid()));
    worker->setProcessEnvironment(environment);
    // A shared pointer captured by the process's own connections would keep the process alive
    // through itself.
    QProcess* raw = worker.get();
    const auto relay = [raw, heard](QProcess::ProcessChannel channel) {
        const QByteArray bytes = channel == QProcess::StandardOutput ? raw->readAllStandardOutput()
                                                                     : raw->readAllStandardError();
        // The handler for the end reads both channels whether or not anything is left, so an empty
        // read is normal.
        if (bytes.isEmpty()) return;
        write_through(channel == QProcess::StandardOutput ? STDOUT_FILENO : STDERR_FILENO, bytes);
        if (heard->output) heard->output(channel, bytes);
    };
    QObject::connect(raw, &QProcess::readyReadStandardOutput, &relays_,
                     [relay] { relay(QProcess::StandardOutput); });
    QObject::connect(raw, &QProcess::readyReadStandardError, &relays_,
                     [relay] { relay(QProcess::StandardError); });
    QObject::connect(raw, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &relays_,
                     [relay, heard](int exit_code, QProcess::ExitStatus status) {
                         // Whatever arrived with the end is passed on before the end is told.
                         relay(QProcess::StandardOutput);
                         relay(QProcess::StandardError);
                         if (heard->ended) heard->ended(exit_code, status);
                     });
    QObject::connect(raw, &QProcess::errorOccurred, &relays_,
                     [raw, heard](QProcess::ProcessError error) {
                         // Other errors, such as a crash, are followed by finished and reach
                         // ended; a failed start never emits finished.
                         if (error == QProcess::FailedToStart && heard->refused)
                             heard->refused(raw->errorString());
                     });
    // Called after the connections are made, so that no early failure or output is missed.
    worker->start();
    started_.push_back({worker, heard});
    return worker;
}

void WorkerProcesses::wait_for_all() {
    // The event loop keeps reading every worker at once, so none stalls on a full pipe.
    if (QCoreApplication::instance() && QThread::currentThread() == qApp->thread()) {
        while (running() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        for (const Worker& worker : started_)
            if (worker.process->state() != QProcess::NotRunning)
                worker.process->waitForFinished(-1);
    }
    drop_ended();
}

// A worker that is still starting counts too, since only NotRunning is left out.
int WorkerProcesses::running() const {
    return static_cast<int>(std::count_if(started_.begin(), started_.end(), [](const Worker& w) {
        return w.process->state() != QProcess::NotRunning;
    }));
}

// Gives up only this list's handle; a caller that kept the pointer from start() still has a valid
// process.
void WorkerProcesses::drop_ended() {
    started_.erase(
        std::remove_if(started_.begin(), started_.end(),
                       [](const Worker& w) { return w.process->state() == QProcess::NotRunning; }),
        started_.end());
}
