// The status bar and the message box follow the job started last through its console output.
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <optional>

#include "common/pending_output.h"
#include "job_progress.h"
#include "tracked_job.h"
#include "window_texts.h"

// Needs the status bar to exist already, and must run before the first show_job_status, which uses
// both widgets unchecked.
void Ui_MainWindow::build_job_status() {
    label_jobStatus = new QLabel(statusbar);  // handed to the status bar below
    label_jobStatus->setObjectName(QStringLiteral("label_jobStatus"));
    progressBar_job = new QProgressBar(statusbar);  // handed to the status bar below
    progressBar_job->setObjectName(QStringLiteral("progressBar_job"));
    progressBar_job->setFixedSize(160, label_jobStatus->sizeHint().height());
    progressBar_job->setTextVisible(false);
    statusbar->addWidget(label_jobStatus, 1);
    statusbar->addPermanentWidget(progressBar_job);
    label_jobStatus->hide();
    progressBar_job->hide();
    // Only set up here; show_job_status starts and stops the clock as workers come and go.
    status_clock_.setInterval(500);
    connect(&status_clock_, &QTimer::timeout, this, &Ui_MainWindow::show_job_status);
}

// Each callback shares ownership of its job, so an older job keeps its transcript after start()
// has replaced last_job_. Only the job that is still last may write to the message box.
WorkerListener Ui_MainWindow::follow(const std::shared_ptr<TrackedJob>& job,
                                     const QString& startMessage) {
    WorkerListener listener;
    listener.output = [this, job](QProcess::ProcessChannel channel, const QByteArray& bytes) {
        if (channel == QProcess::StandardError) {
            job->transcript.feed_error(bytes);
            return;
        }
        job->transcript.feed_output(bytes);
        const job_progress::Transcript& t = job->transcript;
        // Set once, at the first chunk that leaves the job matting with a known total: 3 frames
        // done after 5000 ms gives the mark {3, 5000}.
        if (!job->first && t.phase() == job_progress::Phase::matting && t.total() > 0)
            job->first = job_progress::FirstMark{t.done(), job->clock.elapsed()};
        if (job == last_job_) show_job_status();
    };
    listener.ended = [this, job](int exit_code, QProcess::ExitStatus status) {
        // Cleared first, so that show_job_status below stops following this job and hides its bar.
        job->running = false;
        // A killed worker cannot remove its hidden parts; they would pile up unseen.
        if ((status == QProcess::CrashExit || job->stopped_by_close_run) && job->pid > 0) {
            // Matching the pid spares the parts of other workers that write to the same folder.
            const qint64 killed = job->pid;
            inference_onnx_static::remove_hidden_parts(
                QFile::encodeName(job->outDir).toStdString(),
                [killed](long pid) { return pid == killed; });
        }
        if (job == last_job_) {
            const QString end_line = job_progress::ending_line(
                job->transcript,
                {job->stopped_by_close_run, status == QProcess::CrashExit, exit_code}, job->outDir);
            // Under whatever the box shows: the start message, or a model hint set since.
            QTextCursor end(text_resultOutput->document());
            end.movePosition(QTextCursor::End);
            end.insertText(QStringLiteral("\n") + end_line);
            text_resultOutput->moveCursor(QTextCursor::End);
            text_resultOutput->ensureCursorVisible();
        }
        show_job_status();
    };
    // Replaces the whole text, where ended appends to it.
    listener.refused = [this, job, startMessage](const QString& reason) {
        job->running = false;
        if (job == last_job_)
            text_resultOutput->setPlainText(
                window_texts::start_refused_message(startMessage, reason));
        show_job_status();
    };
    return listener;
}

// Rebuilds everything from the current state, so extra calls do no harm. With the last job over
// and an older worker still running, the bar hides but the clock keeps ticking.
void Ui_MainWindow::show_job_status() {
    const int running = workers.running();
    const bool following = last_job_ && last_job_->running;
    std::optional<QString> progress;
    if (following) {
        const job_progress::Transcript& t = last_job_->transcript;
        const qint64 elapsed = last_job_->clock.elapsed();
        progress = job_progress::progress_text(
            t, elapsed, job_progress::time_left(last_job_->first, t.done(), t.total(), elapsed));
        const job_progress::Bar bar = job_progress::bar(t);
        // The range goes first, because QProgressBar ignores a value outside its current range.
        progressBar_job->setRange(0, bar.maximum);
        progressBar_job->setValue(bar.value);
    }
    const QString text = job_progress::status_text(progress, running);
    label_jobStatus->setText(text);
    label_jobStatus->setVisible(!text.isEmpty());
    progressBar_job->setVisible(following);
    // Starting an active QTimer again restarts its interval, so output arriving faster than every
    // 500 ms would hold back the tick for good.
    if (running > 0 && !status_clock_.isActive()) status_clock_.start();
    if (running == 0) status_clock_.stop();
}
