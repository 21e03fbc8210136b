#pragma once
#include <QElapsedTimer>
#include <QString>
#include <optional>

#include "job_progress.h"
#include "ui_main_window.h"

// One started job as the window follows it.
struct Ui_MainWindow::TrackedJob {
    explicit TrackedJob(QString out) : outDir(std::move(out)) { clock.start(); }

    QString outDir;  // as it was when the job started
    QElapsedTimer clock;
    job_progress::Transcript transcript;
    std::optional<job_progress::FirstMark> first;
    bool running = true;
    bool stopped_by_close_run = false;
    qint64 pid = 0;  // the worker's, kept for the clean-up after it has been killed
};
