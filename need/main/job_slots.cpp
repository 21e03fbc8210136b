// Start Run hands the settings to a new worker and returns at once; Close Run kills the last one.
#include <QProcess>
#include <QTextBrowser>

#include "tracked_job.h"
#include "ui_main_window.h"
#include "window_texts.h"

void Ui_MainWindow::start() {
    const QString message = window_texts::start_message(OutDir);
    text_resultOutput->setPlainText(message);
    auto job = std::make_shared<TrackedJob>(OutDir);
    last_job_ = job;
    P = workers.start(worker_arguments(current_job()), follow(job, message));
    job->pid = P->processId();
    show_job_status();
}

void Ui_MainWindow::stop() {
    if (!P) return;
    // Killing a worker that has ended already does nothing, and says nothing.
    if (P->state() != QProcess::NotRunning && last_job_) last_job_->stopped_by_close_run = true;
    P->kill();
}
