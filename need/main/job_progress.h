#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the window learns about a job from its worker's console output, and the texts it shows.
namespace job_progress {

enum class Kind { unknown, video, images };
enum class Phase { starting, matting, sound, done };

// Reads a worker's standard output and error as they arrive, in chunks cut anywhere.
class Transcript {
  public:
    void feed_output(const QByteArray& bytes);
    void feed_error(const QByteArray& bytes);

    Kind kind() const { return kind_; }
    Phase phase() const { return phase_; }
    // Frames matted, or pictures finished.
    int done() const { return done_; }
    // Frames or pictures in all; 0 when the worker did not say.
    int total() const { return total_; }
    // The job printed its own completion line.
    bool completed() const { return completed_; }
    // The images folder named by an image job that found nothing to do.
    const QString& empty_folder() const { return empty_folder_; }
    // The last non-empty line of standard error, a line still without its end included.
    QString last_error_line() const;
    // Entries of an image job that were skipped, and that were not pictures at all.
    int skipped() const { return skipped_; }
    int not_pictures() const { return not_pictures_; }

  private:
    void output_segment(const QByteArray& segment, bool complete);

    QByteArray output_pending_;
    QByteArray error_pending_;
    QByteArray last_error_;
    Kind kind_ = Kind::unknown;
    Phase phase_ = Phase::starting;
    int done_ = 0;
    int total_ = 0;
    bool completed_ = false;
    int skipped_ = 0;
    int not_pictures_ = 0;
    QString empty_folder_;
};

// A progress bar's range and value; a maximum of 0 makes a busy bar.
struct Bar {
    int value;
    int maximum;
    bool operator==(const Bar& other) const {
        return value == other.value && maximum == other.maximum;
    }
};
Bar bar(const Transcript& transcript);

// The first progress the job reported: the estimate starts there, after the model has loaded.
struct FirstMark {
    int done;
    qint64 elapsed_ms;
};

// Time left at the pace kept since first; none before there is a pace or a total.
std::optional<qint64> time_left(const std::optional<FirstMark>& first, int done, int total,
                                qint64 elapsed_ms);

// m:ss, or h:mm:ss from an hour on.
QString duration_text(qint64 ms);

// One line on the running job: "frame 12/150 · 0:04 elapsed · 0:46 left".
QString progress_text(const Transcript& transcript, qint64 elapsed_ms,
                      std::optional<qint64> left_ms);

// The status bar: the last job's progress (when it still runs) and how many workers run.
QString status_text(const std::optional<QString>& last_job_progress, int running);

// How a worker ended, as the window saw it.
struct Ending {
    bool stopped_by_close_run;  // Close Run killed it while it ran
    bool crashed;               // it did not exit by itself
    int exit_code;
};

// The line the message box adds when the job ends: an image job's counts its skipped entries
// and those that were not pictures, and one that failed on pictures says how many of them.
QString ending_line(const Transcript& transcript, const Ending& ending, const QString& outDir);

}  // namespace job_progress
