/*
 * Follows a worker process through its console output and turns it into a bar, a time estimate, a
 * status text and a closing line. feed_output and feed_error accept bytes in whatever pieces they
 * arrive and cut them into segments; output_segment matches each against the shared console texts
 * and updates the job's kind, phase and counters. The free functions below only read that
 * Transcript. Bytes must be fed in their original order, because some lines count only after an
 * earlier one has set the kind.
 */
#include "job_progress.h"

#include <QRegularExpression>
#include <algorithm>

#include "common/console_texts.h"

namespace job_progress {

namespace {

// The worker's own lines, from the table the video and image jobs print them with.
namespace texts = inference_onnx_static;

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

// Calls take(segment) for every piece ended by a carriage return or a line feed, and keeps the
// unfinished rest in pending.
template <class Take>
void split_segments(QByteArray& pending, const QByteArray& bytes, Take take) {
    // Joined as bytes before any decoding, so a line or a UTF-8 character cut between two reads is
    // whole again: "12/1" and then "50 : 3.5 ms\r" give one segment.
    pending += bytes;
    int begin = 0;
    for (int i = 0; i < pending.size(); ++i) {
        if (!is_line_break(pending[i])) continue;
        take(pending.mid(begin, i - begin));
        begin = i + 1;
    }
    // Drops what was handed out; without a line break begin is still 0 and everything stays.
    pending.remove(0, begin);
}

QString plural(int count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

const QString kDot = QString::fromUtf8(" · ");

}  // namespace

void Transcript::feed_output(const QByteArray& bytes) {
    split_segments(output_pending_, bytes,
                   [this](const QByteArray& segment) { output_segment(segment, true); });
    // A frame's progress has no line end: it counts as soon as its " ms" has arrived.
    if (output_pending_.endsWith(" ms")) output_segment(output_pending_, false);
}

void Transcript::feed_error(const QByteArray& bytes) {
    split_segments(error_pending_, bytes, [this](const QByteArray& segment) {
        // Blank lines do not displace the last real message, which ending_line may show as the
        // reason.
        if (!segment.trimmed().isEmpty()) last_error_ = segment;
    });
}

QString Transcript::last_error_line() const {
    // An unfinished line is newer than the last finished one, and a worker may end without closing
    // it.
    const QByteArray& line = error_pending_.trimmed().isEmpty() ? last_error_ : error_pending_;
    return QString::fromUtf8(line).trimmed();
}

void Transcript::output_segment(const QByteArray& segment, bool complete) {
    const QString text = QString::fromUtf8(segment);
    // "12/150 : 35.12346 ms", directly followed by "skip!" after the last frame.
    static const QRegularExpression frame(QString::fromUtf8(texts::kFrameProgressPattern));
    // "[3/12] cat.jpg": the third of twelve pictures is being matted.
    static const QRegularExpression picture(QString::fromUtf8(texts::kPictureLinePattern));
    // A frame's text can be seen more than once, first unfinished and again when its line break
    // arrives. The values are assigned, not counted up, so the repeat changes nothing.
    if (const QRegularExpressionMatch m = frame.match(text); m.hasMatch()) {
        kind_ = Kind::video;
        phase_ = Phase::matting;
        done_ = m.captured(1).toInt();
        // A negative count becomes 0, which bar(), time_left() and progress_text() treat as an
        // unknown total.
        total_ = std::max(0, m.captured(2).toInt());
        return;
    }
    // The lines below need to be complete: some raise counters, and a partial piece would be
    // counted again once its rest arrived.
    if (!complete) return;
    if (text == QString::fromUtf8(texts::kVideoStartLine)) {
        kind_ = Kind::video;
    } else if (text == QString::fromUtf8(texts::kVideoSoundLine)) {
        kind_ = Kind::video;
        phase_ = Phase::sound;
    } else if (text == QString::fromUtf8(texts::kVideoDoneLine)) {
        phase_ = Phase::done;
        completed_ = true;
    } else if (text == QString::fromUtf8(texts::kImagesStartLine)) {
        kind_ = Kind::images;
        phase_ = Phase::matting;
    } else if (const QRegularExpressionMatch m = picture.match(text);
               m.hasMatch() && kind_ == Kind::images) {
        // The line announces the picture being started, so "[3/12]" means 2 are done.
        done_ = m.captured(1).toInt() - 1;
        total_ = m.captured(2).toInt();
    } else if (kind_ == Kind::images && text.startsWith(QString::fromUtf8(texts::kSkippedPrefix))) {
        ++skipped_;
    } else if (kind_ == Kind::images &&
               text.endsWith(QString::fromUtf8(texts::kNotAPictureSuffix))) {
        ++not_pictures_;
    } else if (text == QString::fromUtf8(texts::kImagesDoneLine)) {
        phase_ = Phase::done;
        // Picture lines count only the pictures before them, so after "[12/12]" done_ is 11 until
        // this sets it to 12.
        done_ = total_;
        completed_ = true;
    } else if (kind_ == Kind::unknown &&
               text.endsWith(QString::fromUtf8(texts::kImagesEmptySuffix))) {
        // Reached only while no earlier line has fixed the kind. Such a job ends without matting
        // anything, so it goes straight to done.
        kind_ = Kind::images;
        phase_ = Phase::done;
        completed_ = true;
        // The text in front of the suffix is the folder; ending_line names it in place of the
        // results folder.
        empty_folder_ = text.chopped(QString::fromUtf8(texts::kImagesEmptySuffix).size());
    }
}

Bar bar(const Transcript& transcript) {
    const int total = transcript.total();
    // A finished job fills the bar even if no total was ever reported, and {0, 0} stands for
    // progress that cannot be measured.
    if (transcript.phase() == Phase::done) return {1, 1};
    if (transcript.phase() != Phase::matting || total <= 0) return {0, 0};
    // The reported frame count is the container's guess; a longer video fills the bar.
    return {std::min(transcript.done(), total), total};
}

std::optional<qint64> time_left(const std::optional<FirstMark>& first, int done, int total,
                                qint64 elapsed_ms) {
    // Requiring progress beyond the first mark also keeps the division below from a zero divisor.
    // Once done passes the reported total, that total is wrong and no estimate is given.
    if (!first || total <= 0 || done <= first->done || done > total) return std::nullopt;
    // Measured from the first mark, so the time before it does not slow the estimate. With a mark
    // of 1 item at 2000 ms and 11 of 21 items at 7000 ms, an item takes 500 ms and 5000 ms are
    // left.
    const double per_item = double(elapsed_ms - first->elapsed_ms) / double(done - first->done);
    return qint64(per_item * double(total - done) + 0.5);
}

QString duration_text(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    // Part seconds are dropped and negative times read as 0. 65000 ms gives "1:05", and 3725000 ms
    // gives "1:02:05", where the minutes are padded because hours precede them.
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    const QString mm_ss =
        QStringLiteral("%1:%2")
            .arg(h > 0 ? QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) : QString::number(m))
            .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + QLatin1Char(':') + mm_ss : mm_ss;
}

QString progress_text(const Transcript& transcript, qint64 elapsed_ms,
                      std::optional<qint64> left_ms) {
    QString what;
    switch (transcript.phase()) {
        case Phase::starting:
            what = QStringLiteral("starting");
            break;
        case Phase::sound:
            what = QStringLiteral("adding the sound");
            break;
        case Phase::done:
            what = QStringLiteral("done");
            break;
        case Phase::matting:
            if (transcript.kind() == Kind::images) {
                // Names the picture in work, one past those done: 2 of 12 done reads "picture
                // 3/12". Frames are shown with the number the worker printed.
                what = QStringLiteral("picture %1").arg(transcript.done() + 1);
                if (transcript.total() > 0) what += QStringLiteral("/%1").arg(transcript.total());
            } else {
                what = QStringLiteral("frame %1").arg(transcript.done());
                if (transcript.total() > 0) what += QStringLiteral("/%1").arg(transcript.total());
            }
            break;
    }
    what += kDot + duration_text(elapsed_ms) + QStringLiteral(" elapsed");
    if (left_ms && transcript.phase() == Phase::matting)
        what += kDot + duration_text(*left_ms) + QStringLiteral(" left");
    return what;
}

QString status_text(const std::optional<QString>& last_job_progress, int running) {
    // Without a job's progress to show, the text is the number of running jobs, or empty when
    // there are none.
    if (!last_job_progress)
        return running > 0 ? plural(running, "job running", "jobs running") : QString();
    // The count is added from two running jobs up. At zero the last job's text stays.
    if (running < 2) return *last_job_progress;
    return *last_job_progress + kDot + plural(running, "job running", "jobs running");
}

namespace {

// " · 2 skipped · 1 not a picture": what an image job passed over, nothing when it was nothing.
QString passed_over(const Transcript& transcript) {
    QString text;
    if (transcript.skipped() > 0)
        text += kDot + QStringLiteral("%1 skipped").arg(transcript.skipped());
    if (transcript.not_pictures() > 0)
        text += kDot + plural(transcript.not_pictures(), "not a picture", "not pictures");
    return text;
}

// "Failed: 3 of 40 pictures · ..." from the error an image job ends with when pictures failed.
std::optional<QString> pictures_failed_line(const Transcript& transcript) {
    if (transcript.kind() != Kind::images) return std::nullopt;
    // The optional first word with a colon lets the message match with or without a prefix in
    // front of it.
    static const QRegularExpression failed(QStringLiteral("^(?:\\S+: )?") +
                                           QString::fromUtf8(texts::kPicturesFailedPattern));
    static const QRegularExpression none(QStringLiteral("^(?:\\S+: )?") +
                                         QString::fromUtf8(texts::kNoResultWrittenPattern));
    const QString error = transcript.last_error_line();
    // The group numbers used here belong to the shared pattern, so adding or removing a group
    // there shifts them.
    if (const QRegularExpressionMatch m = failed.match(error); m.hasMatch())
        return QStringLiteral("Failed: %1 of %2 pictures").arg(m.captured(1), m.captured(2)) +
               passed_over(transcript) + kDot + m.captured(4);
    // Not one result: every picture counts as failed, the skipped ones too.
    if (const QRegularExpressionMatch m = none.match(error); m.hasMatch())
        return QStringLiteral("Failed: %1 of %1 pictures").arg(m.captured(1)) +
               passed_over(transcript);
    return std::nullopt;
}

}  // namespace

QString ending_line(const Transcript& transcript, const Ending& ending, const QString& outDir) {
    // Both conditions are needed: a worker that still ended normally after Close Run is judged by
    // its exit code below.
    if (ending.stopped_by_close_run && ending.crashed)
        return QStringLiteral("Stopped by Close Run");
    if (!ending.crashed && ending.exit_code == 0) {
        if (!transcript.empty_folder().isEmpty())
            return QStringLiteral("Finished: no pictures in ") + transcript.empty_folder();
        return QStringLiteral("Finished: results in ") + outDir + passed_over(transcript);
    }
    // Tried before the plain reason, as it also tells how many pictures failed and were passed
    // over. After a crash the last error line is used as it stands.
    if (!ending.crashed)
        if (auto line = pictures_failed_line(transcript)) return *line;
    QString reason = transcript.last_error_line();
    // A worker that wrote nothing to its error output still gets a reason, from the way it ended.
    if (reason.isEmpty())
        reason = ending.crashed
                     ? QStringLiteral("the worker crashed")
                     : QStringLiteral("the worker ended with status %1").arg(ending.exit_code);
    return QStringLiteral("Failed: ") + reason;
}

}  // namespace job_progress
