// Reading a worker's console output and the status texts made from it, without any window.
#include <QtTest>
#include <optional>

#include "common/console_texts.h"
#include "display_failure.h"
#include "image/entry_outcome.h"
#include "job_progress.h"

using job_progress::Bar;
using job_progress::Ending;
using job_progress::FirstMark;
using job_progress::Kind;
using job_progress::Phase;
using job_progress::Transcript;

// QtTest keeps table cells in QVariant, so a type used as a column has to be declared to Qt's type
// system.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QByteArray utf8(const char* text) {
    return QByteArray(text);
}

// Written out here and not taken from console_texts.h, so transcript_data pins the wording itself
// while engineLines_data follows whatever the engine makes.
const QByteArray kVideoStart = utf8("---------- 1.开始处理... ----------\n");
const QByteArray kVideoSound = utf8("---------- 2.压制视频... ----------\n");
const QByteArray kVideoDone = utf8("!!! 完成 !!!\n");
const QByteArray kImagesStart = utf8("---------- 开始批量处理图片... ----------\n");
const QByteArray kImagesDone = utf8("!!! 全部完成 !!!\n");
const QByteArray kModelOne = utf8("*** 选用模型一 ***\n");

// A whole video job as the worker prints it: three frames of three, the sound, the end.
QByteArray video_job() {
    // The last frame text has no line end and runs straight into "skip!", so a reader cannot wait
    // for a newline to accept a frame. Its time is in exponent form, which must not upset the
    // count.
    return kVideoStart + "\r1/3 : 35.12346 ms\r2/3 : 40.0 ms\r3/3 : 1e-05 msskip!\n" + kVideoSound +
           kVideoDone;
}

// One line as the engine prints it, line end included.
QByteArray engine_line(const std::string& text) {
    // The engine's texts come without their line end, and a line is complete for the reader only
    // with it.
    return QByteArray::fromStdString(text + "\n");
}

// Feeds everything as one chunk; chunksCutAnywhereReadAsTheWhole covers output that arrives in
// pieces.
Transcript read(const QByteArray& output) {
    Transcript transcript;
    transcript.feed_output(output);
    return transcript;
}

}  // namespace

// QtTest runs each private slot as a test and, where a slot of the same name ending in _data
// exists, once for every row of that table. The name and type of a column must match the QFETCH
// that reads it.
class JobProgressTest : public QObject {
    Q_OBJECT

  private slots:
    void transcript_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("emptyFolder");
        // Before the first header neither the kind of job nor its phase can be known.
        QTest::newRow("nothing yet")
            << QByteArray() << Kind::unknown << Phase::starting << 0 << 0 << false << QString();
        QTest::newRow("video banner")
            << kVideoStart << Kind::video << Phase::starting << 0 << 0 << false << QString();
        // The latest count wins: after 1/150 and 12/150 the transcript stands at 12.
        QTest::newRow("video frame without a line end")
            << kVideoStart + "\r1/150 : 35.1 ms\r12/150 : 35.2 ms" << Kind::video << Phase::matting
            << 12 << 150 << false << QString();
        // A total of 0 means unknown, while the frames done are still counted.
        QTest::newRow("video frame count unknown")
            << kVideoStart + "\r7/0 : 35.1 ms" << Kind::video << Phase::matting << 7 << 0 << false
            << QString();
        // A negative total is turned into 0, so users of the transcript have one value for unknown
        // and not two.
        QTest::newRow("video frame count negative")
            << kVideoStart + "\r7/-1 : 35.1 ms" << Kind::video << Phase::matting << 7 << 0 << false
            << QString();
        // Entering the sound phase keeps the last frame count.
        QTest::newRow("video adding the sound")
            << kVideoStart + "\r3/3 : 40.0 msskip!\n" + kVideoSound << Kind::video << Phase::sound
            << 3 << 3 << false << QString();
        QTest::newRow("video whole")
            << video_job() << Kind::video << Phase::done << 3 << 3 << true << QString();
        // The note about missing sound stands between the sound heading and the completion line
        // and must not keep the job from counting as completed.
        QTest::newRow("video without sound")
            << kVideoStart + "\r1/1 : 4.0 msskip!\n" + kVideoSound +
                   utf8("源视频没有声音, output(+audio).mp4 只有画面\n") + kVideoDone
            << Kind::video << Phase::done << 1 << 1 << true << QString();
        // An image job is matting from its header on, whereas a video job stays at starting until
        // its first frame.
        QTest::newRow("images header")
            << kImagesStart << Kind::images << Phase::matting << 0 << 0 << false << QString();
        // "[2/3]" announces the picture now being worked on, so one picture is done and not two.
        QTest::newRow("images at the second picture")
            << kImagesStart + "[1/3] a.jpg\n" + kModelOne + "[2/3] b.\n"
            << Kind::images << Phase::matting << 1 << 3 << false << QString();
        // An entry that does not decode still counts as dealt with: at "[3/3]" two are done,
        // though only one gave a result.
        QTest::newRow("images skipping what does not decode")
            << kImagesStart + "[1/3] a.jpg\n" + kModelOne + "[2/3] notes.txt\n" +
                   utf8("*notestxt* 处理失败。文件夹内必须全部为图片!!!\n") + "[3/3] c.png\n"
            << Kind::images << Phase::matting << 2 << 3 << false << QString();
        // The last picture has no successor to announce that it is done, so the completion line
        // raises the count from 1 to 2.
        QTest::newRow("images whole") << kImagesStart + "[1/2] a.jpg\n" + kModelOne +
                                             "[2/2] b.jpg\n" + kModelOne + kImagesDone
                                      << Kind::images << Phase::done << 2 << 2 << true << QString();
        // This job prints no header: the one line gives the kind, ends the job and carries the
        // folder's name in front of the message. Nothing was matted, yet it counts as completed.
        QTest::newRow("images folder empty")
            << utf8("./my inputs文件夹为空，请放入图片！\n") << Kind::images << Phase::done << 0
            << 0 << true << "./my inputs";
        // Only an image job's own header makes "[k/n]" a picture count.
        QTest::newRow("bracketed line before any header")
            << QByteArray("[2/9] x.jpg\n") << Kind::unknown << Phase::starting << 0 << 0 << false
            << QString();
        // The completion text counts only when it is there in full, so a worker that died while
        // printing it is not taken for finished.
        QTest::newRow("unfinished completion line")
            << kVideoStart + "!!! 完成 !" << Kind::video << Phase::starting << 0 << 0 << false
            << QString();
    }

    void transcript() {
        QFETCH(QByteArray, output);
        QFETCH(Kind, kind);
        QFETCH(Phase, phase);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(bool, completed);
        QFETCH(QString, emptyFolder);
        // The getters are compared after a single feed, so each row describes the state at the end
        // of its output.
        const Transcript t = read(output);
        QCOMPARE(t.kind(), kind);
        QCOMPARE(t.phase(), phase);
        QCOMPARE(t.done(), done);
        QCOMPARE(t.total(), total);
        QCOMPARE(t.completed(), completed);
        QCOMPARE(t.empty_folder(), emptyFolder);
    }

    // The lines exactly as the engine makes them: a wording changed there must still be read.
    void engineLines_data() {
        namespace texts = inference_onnx_static;
        // The same columns as in transcript_data, because engineLines() reuses the body of
        // transcript().
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("emptyFolder");
        const QByteArray start = engine_line(texts::kVideoStartLine);
        // After three frames come the end-of-frames line and a note about two unreadable frames;
        // neither may disturb the count of 3 out of 3.
        const QByteArray frames = start +
                                  QByteArray::fromStdString(texts::progress_text(1, 3, 35.123456) +
                                                            texts::progress_text(2, 3, 0.00004) +
                                                            texts::progress_text(3, 3, 40.0)) +
                                  engine_line(texts::kVideoEndOfFramesLine) +
                                  engine_line(texts::unreadable_frames_line(2));
        const QByteArray sound = frames + engine_line(texts::kVideoSoundLine);
        QTest::newRow("video start")
            << start << Kind::video << Phase::starting << 0 << 0 << false << QString();
        QTest::newRow("video frame still without its line end")
            << start + QByteArray::fromStdString(texts::progress_text(12, 150, 1234.5678))
            << Kind::video << Phase::matting << 12 << 150 << false << QString();
        // The engine is handed -1 as the total here, and the transcript must again show 0.
        QTest::newRow("video frame count unknown")
            << start + QByteArray::fromStdString(texts::progress_text(7, -1, 3.0)) << Kind::video
            << Phase::matting << 7 << 0 << false << QString();
        // The frames being over does not change the phase; that waits for the sound heading.
        QTest::newRow("video end of frames, some unreadable")
            << frames << Kind::video << Phase::matting << 3 << 3 << false << QString();
        QTest::newRow("video adding the sound")
            << sound << Kind::video << Phase::sound << 3 << 3 << false << QString();
        // Lines about missing sound and extra transparent videos come before the completion line
        // and are passed over.
        QTest::newRow("video whole, no sound, transparent videos")
            << sound + engine_line(texts::kVideoWithoutSoundLine) +
                   engine_line(texts::alpha_video_line("output(alpha).mov")) +
                   engine_line(texts::alpha_video_line("output(alpha).webm")) +
                   engine_line(texts::kVideoDoneLine)
            << Kind::video << Phase::done << 3 << 3 << true << QString();

        const QByteArray header = engine_line(texts::kImagesStartLine);
        QTest::newRow("images header")
            << header << Kind::images << Phase::matting << 0 << 0 << false << QString();
        // Whatever became of the first picture, its line leaves the count at the next one.
        for (const texts::Outcome outcome : texts::kEveryOutcome) {
            const texts::ImageName name = texts::split_image_name("a.png");
            // The report's line is optional, as an outcome may have nothing to say.
            const texts::EntryReport report =
                texts::report_of({outcome, "a reason"}, "in/a.png", name);
            // progress_line counts from 0, so its first picture appears as "[1/2]". The second
            // picture is announced at the end, which must give 1 done of 2 whether or not the
            // outcome added a line between them.
            const QByteArray output =
                header + engine_line(texts::progress_line(0, 2, name)) +
                engine_line(texts::model_line(1)) +
                (report.line ? engine_line(*report.line) : QByteArray()) +
                engine_line(texts::progress_line(1, 2, texts::split_image_name("b.jpg")));
            // The outcome's number goes into the row name, so a failure shows which outcome it
            // was.
            QTest::addRow("images, first picture %d", static_cast<int>(outcome))
                << output << Kind::images << Phase::matting << 1 << 2 << false << QString();
        }
        // Notes about results written as PNG follow both pictures. With the second of three
        // announced and no completion line, the count is 1 of 3 even after the second note.
        QTest::newRow("images written in another format")
            << header + engine_line(texts::progress_line(0, 3, texts::split_image_name("scan"))) +
                   engine_line(texts::model_line(0)) +
                   engine_line(texts::written_as_png_without_extension_line("in/scan",
                                                                            "out/scan_out.png")) +
                   engine_line(texts::progress_line(1, 3, texts::split_image_name("p.jfif"))) +
                   engine_line(texts::model_line(0)) +
                   engine_line(
                       texts::written_as_png_without_writer_line("in/p.jfif", "out/p_out.png"))
            << Kind::images << Phase::matting << 1 << 3 << false << QString();
        QTest::newRow("images whole")
            << header + engine_line(texts::progress_line(0, 1, texts::split_image_name("a.jpg"))) +
                   engine_line(texts::model_line(0)) + engine_line(texts::kImagesDoneLine)
            << Kind::images << Phase::done << 1 << 1 << true << QString();
        QTest::newRow("images folder empty")
            << engine_line(texts::images_empty_line("./my inputs")) << Kind::images << Phase::done
            << 0 << 0 << true << "./my inputs";
    }

    // QFETCH reads the row of the test now running, so calling transcript() directly checks the
    // rows of engineLines_data.
    void engineLines() { transcript(); }

    // The pipe cuts the output anywhere, also inside a frame's text or a character.
    void chunksCutAnywhereReadAsTheWhole() {
        // The counts grow from one digit to three, so a cut can leave a shorter number that looks
        // valid.
        const QByteArray whole =
            kVideoStart + "\r9/150 : 35.1 ms\r10/150 : 35.25 ms\r150/150 : 3.0 ms";
        // Both ends are included, so the first or the second piece is also tried empty.
        for (int cut = 0; cut <= whole.size(); ++cut) {
            Transcript t;
            t.feed_output(whole.left(cut));
            // A frame text cut short ("10/15") is never taken for a count.
            QVERIFY2(t.total() == 0 || t.total() == 150, qPrintable(QString::number(cut)));
            // Checked before the rest arrives, as a wrong count at this point would be seen by the
            // user for a moment.
            QVERIFY(t.done() <= 150);
            t.feed_output(whole.mid(cut));
            QCOMPARE(t.done(), 150);
            QCOMPARE(t.total(), 150);
        }
        // One byte at a time splits every multi-byte character and every line of a whole job.
        Transcript byte_by_byte;
        for (const char c : video_job()) byte_by_byte.feed_output(QByteArray(1, c));
        QCOMPARE(byte_by_byte.phase(), Phase::done);
        QVERIFY(byte_by_byte.completed());
    }

    void lastErrorLine_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << QList<QByteArray>{} << QString();
        QTest::newRow("the last of several")
            << QList<QByteArray>{"a warning\n", "matting_tool: cannot open the input video x.mp4\n"}
            << "matting_tool: cannot open the input video x.mp4";
        // Lines that are empty or hold only spaces do not hide the message before them.
        QTest::newRow("blank lines after it")
            << QList<QByteArray>{"matting_tool: disk full\n\n  \n"} << "matting_tool: disk full";
        // A carriage return before the line end is not part of the line.
        QTest::newRow("carriage returns") << QList<QByteArray>{"first\r\nsecond\r\n"} << "second";
        QTest::newRow("split inside a character")
            << QList<QByteArray>{QByteArray("matting_tool: 无法").left(17),
                                 QByteArray("matting_tool: 无法").mid(17) + "\n"}
            << QString::fromUtf8("matting_tool: 无法");
        // A worker that is killed may not finish its line, so text without a line end still counts
        // as the last one.
        QTest::newRow("last line without its end")
            << QList<QByteArray>{"earlier\n", "killed mid-line"} << "killed mid-line";
    }

    void lastErrorLine() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, line);
        Transcript t;
        for (const QByteArray& chunk : chunks) t.feed_error(chunk);
        QCOMPARE(t.last_error_line(), line);
        QCOMPARE(t.phase(), Phase::starting);  // standard error tells nothing of progress
    }

    // A bar of 0 out of 0 is what QProgressBar shows as busy, and it is used wherever no share of
    // the work can be given.
    void bar_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("maximum");
        QTest::newRow("starting is busy") << kVideoStart << 0 << 0;
        QTest::newRow("frames") << kVideoStart + "\r12/150 : 3.0 ms" << 12 << 150;
        // 152 frames against a promised 150 are held at 150, because a value past the maximum is
        // no valid bar.
        QTest::newRow("more frames than the container said")
            << kVideoStart + "\r152/150 : 3.0 ms" << 150 << 150;
        QTest::newRow("unknown frame count is busy") << kVideoStart + "\r12/0 : 3.0 ms" << 0 << 0;
        QTest::newRow("sound is busy")
            << kVideoStart + "\r3/3 : 3.0 msskip!\n" + kVideoSound << 0 << 0;
        // "[3/12]" means that the third picture is in work, so the bar shows the 2 finished ones.
        QTest::newRow("pictures finished") << kImagesStart + "[3/12] c.jpg\n" << 2 << 12;
        // A completed job gives 1 of 1 whatever its count was, so a job without a known total ends
        // with a full bar too.
        QTest::newRow("done is full") << video_job() << 1 << 1;
    }

    void bar() {
        QFETCH(QByteArray, output);
        QFETCH(int, value);
        QFETCH(int, maximum);
        QCOMPARE(job_progress::bar(read(output)), (Bar{value, maximum}));
    }

    void timeLeft_data() {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<std::optional<qint64>>("left");
        // The first mark: frame 10 at 5 s (the model took 4 s to load before frame 1).
        QTest::newRow("no mark yet")
            << false << 20 << 100 << qint64(9000) << std::optional<qint64>();
        // Frame 10 is the mark itself, so there are no steps to divide the time by and no estimate
        // is given.
        QTest::newRow("no step since the mark")
            << true << 10 << 100 << qint64(9000) << std::optional<qint64>();
        // Ten frames took 9000 - 5000 = 4000 ms, or 400 ms each; the 80 still to come need 32000
        // ms. Counting from the start of the job would mix the loading time into the pace.
        QTest::newRow("pace of the steps since the mark")
            << true << 20 << 100 << qint64(9000) << std::optional<qint64>(32000);
        // Nothing is left to do, which is an estimate of 0 and not the absence of one.
        QTest::newRow("last one") << true << 100 << 100 << qint64(50000)
                                  << std::optional<qint64>(0);
        QTest::newRow("unknown total")
            << true << 20 << 0 << qint64(9000) << std::optional<qint64>();
        // More done than the total would give a negative time, so there is no estimate.
        QTest::newRow("past the total")
            << true << 101 << 100 << qint64(9000) << std::optional<qint64>();
    }

    void timeLeft() {
        QFETCH(bool, marked);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(qint64, elapsed);
        QFETCH(std::optional<qint64>, left);
        // The optional is built here from a plain flag, and the mark is the same in every row that
        // has one.
        const std::optional<FirstMark> first =
            marked ? std::optional<FirstMark>(FirstMark{10, 5000}) : std::nullopt;
        QCOMPARE(job_progress::time_left(first, done, total, elapsed), left);
    }

    // Part seconds are dropped, not rounded: 999 ms is still "0:00". Minutes get a leading zero
    // only when hours stand before them, as in "1:05:09", and a negative time is shown as zero.
    void durationText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("under a second") << qint64(999) << "0:00";
        QTest::newRow("seconds") << qint64(4200) << "0:04";
        QTest::newRow("minutes") << qint64(46 * 60000 + 7000) << "46:07";
        QTest::newRow("an hour") << qint64(3600000 + 5 * 60000 + 9000) << "1:05:09";
        QTest::newRow("negative") << qint64(-5) << "0:00";
    }

    void durationText() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(job_progress::duration_text(ms), text);
    }

    void progressText_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::optional<qint64>>("left");
        QTest::addColumn<QString>("text");
        // none is the empty estimate; left is 46 seconds and appears as "0:46 left".
        const std::optional<qint64> none, left(46000);
        // An estimate is passed in but not shown, since it means something only while frames or
        // pictures are being counted.
        QTest::newRow("starting") << kVideoStart << left << "starting · 0:04 elapsed";
        QTest::newRow("frames") << kVideoStart + "\r12/150 : 3.0 ms" << left
                                << "frame 12/150 · 0:04 elapsed · 0:46 left";
        QTest::newRow("frames without estimate")
            << kVideoStart + "\r12/150 : 3.0 ms" << none << "frame 12/150 · 0:04 elapsed";
        // With an unknown total the text shows the frame alone and not "12/0".
        QTest::newRow("frames of an unknown count")
            << kVideoStart + "\r12/0 : 3.0 ms" << none << "frame 12 · 0:04 elapsed";
        QTest::newRow("sound") << kVideoStart + "\r3/3 : 3.0 msskip!\n" + kVideoSound << left
                               << "adding the sound · 0:04 elapsed";
        // The text names the picture in work, 3 of 12, while the bar for the same output shows the
        // 2 finished.
        QTest::newRow("the picture being matted")
            << kImagesStart + "[3/12] c.jpg\n"
            << left << "picture 3/12 · 0:04 elapsed · 0:46 left";
        // No "[k/n]" line has arrived, so nothing is done and the picture in work is the first,
        // without a total.
        QTest::newRow("pictures not listed yet")
            << kImagesStart << none << "picture 1 · 0:04 elapsed";
        QTest::newRow("done") << video_job() << left << "done · 0:04 elapsed";
    }

    void progressText() {
        QFETCH(QByteArray, output);
        QFETCH(std::optional<qint64>, left);
        QFETCH(QString, text);
        // The elapsed time is 4500 ms in every row and is cut down to "0:04".
        QCOMPARE(job_progress::progress_text(read(output), 4500, left), text);
    }

    // following says whether the last job has a progress text; running counts all jobs at work,
    // that last one included.
    void statusText_data() {
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("text");
        QTest::newRow("idle") << false << 0 << "";
        // A single job needs no count next to its own progress.
        QTest::newRow("the last job alone") << true << 1 << "frame 2/9 · 0:01 elapsed";
        // The number is the total and not the others: one followed job and one earlier job make "2
        // jobs running".
        QTest::newRow("the last job and one before")
            << true << 2 << "frame 2/9 · 0:01 elapsed · 2 jobs running";
        // Without a progress text the count is shown even for one job, then in the singular.
        QTest::newRow("only an earlier job") << false << 1 << "1 job running";
        QTest::newRow("only earlier jobs") << false << 3 << "3 jobs running";
    }

    void statusText() {
        QFETCH(bool, following);
        QFETCH(int, running);
        QFETCH(QString, text);
        const std::optional<QString> progress =
            following ? std::optional<QString>(QString::fromUtf8("frame 2/9 · 0:01 elapsed"))
                      : std::nullopt;
        QCOMPARE(job_progress::status_text(progress, running), text);
    }

    void endingLine_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("crashed");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        namespace texts = inference_onnx_static;
        const QByteArray failure = "matting_tool: cannot open the input video ./inputs/input.mp4\n";
        QTest::newRow("finished") << video_job() << QByteArray() << false << false << 0
                                  << "Finished: results in /picked/out";
        // With exit status 0, text on standard error does not turn the result into a failure.
        QTest::newRow("finished with notes on standard error")
            << video_job() << QByteArray("a library's note\n") << false << false << 0
            << "Finished: results in /picked/out";
        // The folder read from the console takes the place of the results folder, as there are no
        // results to point at.
        QTest::newRow("image folder empty")
            << utf8("./inputs文件夹为空，请放入图片！\n") << QByteArray() << false << false << 0
            << "Finished: no pictures in ./inputs";
        QTest::newRow("failed with its error line")
            << kVideoStart << failure << false << false << 1
            << "Failed: matting_tool: cannot open the input video ./inputs/input.mp4";
        // With no error line to quote, the exit status is the only thing left to tell.
        QTest::newRow("failed silently") << kVideoStart << QByteArray() << false << false << 3
                                         << "Failed: the worker ended with status 3";
        // The code that comes with a crash is not shown as a status.
        QTest::newRow("crashed by itself")
            << kVideoStart << QByteArray() << false << true << 11 << "Failed: the worker crashed";
        // An error line is preferred to the general crash text, even after a crash.
        QTest::newRow("crashed with a line") << kVideoStart << QByteArray("Segmentation\n") << false
                                             << true << 11 << "Failed: Segmentation";
        // Stopped and crashed together mean that the kill took effect, so the user's own action is
        // reported and not a crash.
        QTest::newRow("stopped by Close Run")
            << kVideoStart << QByteArray() << true << true << 9 << "Stopped by Close Run";
        // Close Run came too late: the worker had ended by itself.
        QTest::newRow("finished before the kill") << video_job() << QByteArray() << true << false
                                                  << 0 << "Finished: results in /picked/out";
        // stopped alone does not decide: this worker ended by itself with status 1, so its own
        // error is shown.
        QTest::newRow("failed before the kill")
            << kVideoStart << failure << true << false << 1
            << "Failed: matting_tool: cannot open the input video ./inputs/input.mp4";

        // Image jobs: what was skipped and what was not a picture, or how many pictures failed.
        const QByteArray skipped =
            utf8("[1/4] a.png\n") + kModelOne +
            engine_line(texts::skipped_line("in/a.png", "too large")) + utf8("[2/4] b.txt\n") +
            engine_line(texts::not_a_picture_line("b", "txt")) + utf8("[3/4] c.png\n") + kModelOne;
        // Completes the four entries begun in skipped: one skipped picture, one file that is no
        // picture, and two pictures that were matted.
        const QByteArray last = utf8("[4/4] d.png\n") + kModelOne;
        const QByteArray no_space = "cannot write out/d_out.png: no space left on device";
        // Counts of zero are left out of the line.
        QTest::newRow("images finished")
            << kImagesStart + last + kImagesDone << QByteArray() << false << false << 0
            << "Finished: results in /picked/out";
        QTest::newRow("images finished, some skipped or not pictures")
            << kImagesStart + skipped + last + kImagesDone << QByteArray() << false << false << 0
            << QString::fromUtf8("Finished: results in /picked/out · 1 skipped · 1 not a picture");
        // The output holds two pictures and one failure line, so the 1999 of 2000 must come from
        // the message on standard error. The reason quoted in that message ends the status line.
        QTest::newRow("images with pictures that failed")
            << kImagesStart + utf8("[1/2000] a.png\n") + kModelOne + utf8("[2/2000] b.png\n") +
                   kModelOne + no_space + "\n"
            << "matting_tool: " +
                   QByteArray::fromStdString(
                       texts::pictures_failed_message(1999, 2000, 0, no_space.toStdString())) +
                   "\n"
            << false << false << 1
            << QString::fromUtf8("Failed: 1999 of 2000 pictures · ") + no_space;
        // Of four entries one is no picture, which leaves the 3 in the text: one skipped, one
        // failed and one written.
        QTest::newRow("images with pictures that failed, some skipped")
            << kImagesStart + skipped + last + no_space + "\n"
            << "matting_tool: " +
                   QByteArray::fromStdString(
                       texts::pictures_failed_message(1, 3, 1, no_space.toStdString())) +
                   "\n"
            << false << false << 1
            << QString::fromUtf8("Failed: 1 of 3 pictures · 1 skipped · 1 not a picture · ") +
                   no_space;
        // This message carries no reason, so the line ends with the counts although the console
        // named a file that could not be written.
        QTest::newRow("images, not one result")
            << kImagesStart + skipped + "cannot write out/c_out.png: denied\n"
            << "matting_tool: " + QByteArray::fromStdString(texts::no_result_written_message(2)) +
                   "\n"
            << false << false << 1
            << QString::fromUtf8("Failed: 2 of 2 pictures · 1 skipped · 1 not a picture");
        // Only an image job's own error is read for counts.
        QTest::newRow("video job whose error reads like the image job's")
            << kVideoStart
            << "matting_tool: " + QByteArray::fromStdString(texts::no_result_written_message(2)) +
                   "\n"
            << false << false << 1
            << "Failed: matting_tool: no result was written: 2 pictures failed";
        // The failure printed on the console is not used as the reason; with standard error empty,
        // the crash is what gets reported.
        QTest::newRow("images, the worker crashed after a failed picture")
            << kImagesStart + last + no_space + "\n"
            << QByteArray() << false << true << 11 << "Failed: the worker crashed";
    }

    void endingLine() {
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, error);
        QFETCH(bool, stopped);
        QFETCH(bool, crashed);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        // Both streams feed one transcript, as the ending needs the kind and the counts from the
        // output and the reason from standard error.
        Transcript t = read(output);
        t.feed_error(error);
        // The fields of Ending go in the order stopped, crashed, exit code. The folder is the one
        // shown to the user after success.
        QCOMPARE(job_progress::ending_line(t, Ending{stopped, crashed, exitCode},
                                           QStringLiteral("/picked/out")),
                 line);
    }

    // The display column is the value of the platform's display variable, and an empty optional
    // means that the variable is not set.
    void noDisplayLine_data() {
        QTest::addColumn<QString>("qtNote");
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<QString>("line");
        const QString xcb = QStringLiteral(
            "Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.");
        QTest::newRow("xcb, DISPLAY unset")
            << xcb << std::optional<QString>()
            << "matting tool: no display could be opened (Qt platform \"xcb\", DISPLAY is not set)";
        // A value that is set is quoted, so the user sees which display was tried.
        QTest::newRow("xcb, DISPLAY pointing nowhere")
            << xcb << std::optional<QString>(":987")
            << "matting tool: no display could be opened (Qt platform \"xcb\", DISPLAY=\":987\")";
        // The platform's name is "wayland-egl" and not plain "wayland", yet the variable named is
        // WAYLAND_DISPLAY.
        QTest::newRow("wayland")
            << QStringLiteral("Could not find the Qt platform plugin \"wayland-egl\" in \"\"")
            << std::optional<QString>()
            << "matting tool: no display could be opened (Qt platform \"wayland-egl\", "
               "WAYLAND_DISPLAY is not set)";
        // A display value is passed in but left out of the line, as this platform is not tied to
        // such a variable.
        QTest::newRow("a platform without a display variable")
            << QStringLiteral("Could not load the Qt platform plugin \"eglfs\" in \"\"")
            << std::optional<QString>(":0")
            << "matting tool: no display could be opened (Qt platform \"eglfs\")";
        // Without a quoted platform name in Qt's note, no variable can be chosen either, so the
        // value is not mentioned.
        QTest::newRow("no platform named")
            << QStringLiteral("could not connect to display :0") << std::optional<QString>(":0")
            << "matting tool: no display could be opened (Qt platform unknown)";
    }

    void noDisplayLine() {
        QFETCH(QString, qtNote);
        QFETCH(std::optional<QString>, display);
        QFETCH(QString, line);
        // Runs both steps as a chain: the platform is read out of Qt's note and then decides which
        // variable the line names.
        QCOMPARE(no_display_line(platform_named_in(qtNote), display), line);
    }
};

// Runs the tests without creating an application object, so no display is needed. The moc file has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_APPLESS_MAIN(JobProgressTest)
#include "test_job_progress.moc"
