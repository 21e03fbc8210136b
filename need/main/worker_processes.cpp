#include "worker_processes.h"

#include <QCoreApplication>
#include <algorithm>

QStringList worker_arguments(const inference_onnx_static::MattingJob& job) {
    QStringList arguments{QString::fromUtf8(inference_onnx_static::kWorkerSwitch)};
    for (const std::string& value : inference_onnx_static::to_worker_arguments(job))
        arguments << QString::fromStdString(value);
    return arguments;
}

WorkerProcesses::WorkerProcesses() : program(QCoreApplication::applicationFilePath()) {}

WorkerProcesses::~WorkerProcesses() {
    wait_for_all();
}

std::shared_ptr<QProcess> WorkerProcesses::start(
    const QStringList& arguments, const QObject* context,
    std::function<void(const QString& reason)> refused) {
    drop_ended();
    auto worker = std::make_shared<QProcess>();
    worker->setProgram(program);
    worker->setArguments(arguments);
    worker->setProcessChannelMode(QProcess::ForwardedChannels);
    worker->setInputChannelMode(QProcess::ForwardedInputChannel);
    QProcess* raw = worker.get();
    QObject::connect(raw, &QProcess::errorOccurred, context,
                     [raw, refused = std::move(refused)](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) refused(raw->errorString());
                     });
    worker->start();
    started_.push_back(worker);
    return worker;
}

void WorkerProcesses::wait_for_all() {
    for (const auto& worker : started_)
        if (worker->state() != QProcess::NotRunning) worker->waitForFinished(-1);
    drop_ended();
}

int WorkerProcesses::running() const {
    return static_cast<int>(std::count_if(started_.begin(), started_.end(), [](const auto& worker) {
        return worker->state() != QProcess::NotRunning;
    }));
}

void WorkerProcesses::drop_ended() {
    started_.erase(
        std::remove_if(started_.begin(), started_.end(),
                       [](const auto& worker) { return worker->state() == QProcess::NotRunning; }),
        started_.end());
}
