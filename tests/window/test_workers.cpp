// Start Run and Close Run against stand-in worker programs, and the GUI role's wait at exit.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QSlider>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstdio>

#include "gui_role.h"
#include "matting_job.h"
#include "window_fixture.h"

namespace {

// Writes where it ran, one inherited variable and its arguments, one a line, then ends.
const QByteArray kRecorder =
    "{ pwd; printf '%s\\n' \"$MATTING_TEST_PROBE\"; printf '%s\\n' \"$@\"; } > received.part\n"
    "mv received.part received\n";
// Runs until the file "release" appears in its working directory, then leaves "ended.<pid>".
const QByteArray kWaiter = "while [ ! -e release ]; do sleep 0.05; done\n: > \"ended.$$\"\n";

// Spells the message out again instead of calling window_texts, so a changed text shows up here.
// It has two lines as long as outDir has no line break, which the refused start test relies on.
QString start_message(const QString& outDir) {
    return QString::fromUtf8("开始运行...... 结果将保存在：") + outDir +
           QString::fromUtf8("\n停止运行请按【Close Run】");
}

// A file that cannot be opened gives an empty list, so a worker that wrote nothing fails the
// caller's comparison. Empty lines are dropped, so an empty argument would shorten the list rather
// than appear in it.
QStringList read_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A window whose workers run until released, released at the latest when it goes.
struct WindowWithWaiters {
    // Members are destroyed in reverse order: release goes first, letting the waiters end while
    // the window and the folder they poll still exist. Keep folder on top and release at the
    // bottom.
    ScratchFolder folder;
    BuiltWindow built;
    ReleaseOnExit release{folder.path("release")};

    WindowWithWaiters() { built.ui.workers.program = folder.script("worker", kWaiter); }

    // Clicks Start Run and returns the started worker once it runs.
    std::shared_ptr<QProcess> start() {
        // The click puts the new process in ui.P, replacing the one before it. The caller gets a
        // shared copy, or null if the process did not come up within kPatienceMs, so check the
        // result before using it.
        built.ui.Button_start->click();
        return built.ui.P->waitForStarted(kPatienceMs) ? built.ui.P : nullptr;
    }
};

}  // namespace

// Each test builds its own window and points workers.program at a small script before the first
// click on Start Run. Qt Test runs the slots in the order they are declared, so new tests belong
// above the last one.
class WorkersTest : public QObject {
    Q_OBJECT

  private slots:
    // Steps are carried out in order, and each click that opens a picker has one entry in answers.
    // The job column follows the order inputdir, inputvideodir, outputdir, show, mode, color,
    // model: Color=2 with Model=1 in mode 1 and the box unticked ends in "false", "1", "2", "1".
    void startSendsTheJob_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("job");  // the seven values as the worker parsed them
        QTest::newRow("fresh window")
            << QStringList{} << QStringList{}
            << QStringList{"./inputs", "./inputs/input.mp4", "./outputs", "true", "0", "0", "0"};
        QTest::newRow("picked output")
            << QStringList{"click:Button_OutputDir"} << QStringList{"/picked/out"}
            << QStringList{"./inputs", "./inputs/input.mp4", "/picked/out", "true", "0", "0", "0"};
        // Switching to image mode and back must not reset the picked video to the default path.
        QTest::newRow("video kept across a mode change")
            << QStringList{"click:Button_inputVideo", "Mode=1", "Mode=0"}
            << QStringList{"/picked/clip.mp4"}
            << QStringList{"./inputs", "/picked/clip.mp4", "./outputs", "true", "0", "0", "0"};
        QTest::newRow("image job, model two, alpha, no preview")
            << QStringList{"Mode=1", "click:Button_inputImages", "Model=1", "Color=2", "untick"}
            << QStringList{"/picked/pictures"}
            << QStringList{
                   "/picked/pictures", "./inputs/input.mp4", "./outputs", "false", "1", "2", "1"};
        QTest::newRow("images cancelled after a pick")
            << QStringList{"Mode=1", "click:Button_inputImages", "click:Button_inputImages",
                           "Color=1"}
            << QStringList{"/picked/pictures", ""}
            << QStringList{
                   "/picked/pictures", "./inputs/input.mp4", "./outputs", "true", "1", "1", "0"};
    }

    void startSendsTheJob() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, job);
        const ScratchFolder folder;
        // Must be set before the worker starts, since a child gets its environment at that moment;
        // the script prints it as its second line.
        qputenv("MATTING_TEST_PROBE", "inherited");
        BuiltWindow built;
        ScriptedDialogs scripted;
        scripted.answers = answers;
        // The scripted answers have to be in place before apply, whose steps click the picker
        // buttons.
        built.ui.dialogs = &scripted;
        built.ui.workers.program = folder.script("worker", kRecorder);
        apply(built.ui, built.window, steps);

        built.ui.Button_start->click();
        // Read straight after the click, before any waiting: the message must already be there,
        // naming the output directory, which is the third job value.
        QCOMPARE(built.ui.text_resultOutput->toPlainText(), start_message(job.at(2)));
        QVERIFY(built.ui.P);
        QVERIFY(built.ui.P->waitForFinished(kPatienceMs));

        const QStringList received = read_lines(folder.path("received"));
        // Two lines for the working directory and the probe variable, one for the --worker flag
        // and seven for the job. Checking the size first keeps the at() calls below in range.
        QCOMPARE(received.size(), 2 + 1 + 7);
        // Both sides are made canonical because pwd and the folder may spell the same directory
        // differently, for instance through a symbolic link.
        QCOMPARE(QFileInfo(received.at(0)).canonicalFilePath(),
                 QFileInfo(folder.path()).canonicalFilePath());
        QCOMPARE(received.at(1), QStringLiteral("inherited"));
        QCOMPARE(received.at(2), QStringLiteral("--worker"));
        std::vector<std::string> values;
        // Skips the directory, the probe and the flag, so the parser gets just the seven values.
        // Going through the real parser checks that window and worker agree on their order and
        // spelling.
        for (const QString& value : received.mid(3)) values.push_back(value.toStdString());
        const inference_onnx_static::MattingJob parsed =
            inference_onnx_static::parse_worker_arguments(values);
        QCOMPARE((QStringList{QString::fromStdString(parsed.inputdir),
                              QString::fromStdString(parsed.inputvideodir),
                              QString::fromStdString(parsed.outputdir),
                              parsed.show ? "true" : "false", QString::number(parsed.mode),
                              QString::number(parsed.color), QString::number(parsed.model)}),
                 job);
    }

    // The worker's standard output and error go where ours go: the console.
    void workerWritesOnOurConsole() {
        const ScratchFolder folder;
        BuiltWindow built;
        built.ui.workers.program =
            folder.script("worker", "echo 'progress 进度'\necho 'failure' >&2\n");
        // Text still buffered by the test runner would otherwise be flushed later, into the files
        // that replace the console below.
        std::fflush(stdout);
        std::fflush(stderr);
        // Copies of the real console descriptors, needed to put them back; index i belongs to
        // descriptor i + 1.
        const int console[2] = {::dup(1), ::dup(2)};
        const QByteArray out = folder.path("out").toLocal8Bit(),
                         err = folder.path("err").toLocal8Bit();
        const int files[2] = {::open(out.constData(), O_WRONLY | O_CREAT, 0600),
                              ::open(err.constData(), O_WRONLY | O_CREAT, 0600)};
        ::dup2(files[0], 1);
        ::dup2(files[1], 2);
        // The worker inherits descriptors 1 and 2 as they are when it starts, so the click must
        // come after both dup2 calls.
        built.ui.Button_start->click();
        // The result is only stored here. A failing QVERIFY returns from the function at once,
        // which would skip the loop below and leave the console redirected for the rest of the
        // run.
        const bool ended = built.ui.P->waitForFinished(kPatienceMs);
        for (int i = 0; i < 2; ++i) {
            ::dup2(console[i], i + 1);
            ::close(console[i]);
            ::close(files[i]);
        }
        QVERIFY(ended);
        // Whole lists are compared, so a line that went to the wrong stream fails as well as a
        // missing one.
        QCOMPARE(read_lines(folder.path("out")), QStringList{QString::fromUtf8("progress 进度")});
        QCOMPARE(read_lines(folder.path("err")), QStringList{"failure"});
    }

    void closeRunKillsOnlyTheLastWorker() {
        WindowWithWaiters window;
        Ui_MainWindow& ui = window.built.ui;
        std::shared_ptr<QProcess> started = window.start();
        QVERIFY(started);
        // Kept as a number, because the pointer is dropped next and the process must still be
        // identified after that.
        const qint64 first = started->processId();
        started.reset();  // only the window's own bookkeeping may keep it alive
        const std::shared_ptr<QProcess> second = window.start();
        QVERIFY(second);
        QCOMPARE(ui.workers.running(), 2);
        // Taken after the second start and before the stop, so the expected text below is this
        // message plus exactly one line.
        const QString message = ui.text_resultOutput->toPlainText();

        ui.Button_stop->click();
        QVERIFY(second->waitForFinished(kPatienceMs));
        // Qt reports a process ended by a signal as CrashExit; a waiter that had left its loop by
        // itself would show NormalExit.
        QCOMPARE(second->exitStatus(), QProcess::CrashExit);
        QCOMPARE(ui.P, second);
        const QString stopped = message + QStringLiteral("\nStopped by Close Run");
        QCOMPARE(ui.text_resultOutput->toPlainText(), stopped);
        // The first worker runs on although the window no longer holds it.
        QCOMPARE(ui.workers.running(), 1);
        QCOMPARE(ui.label_jobStatus->text(), QStringLiteral("1 job running"));
        // Signal 0 delivers nothing and only asks whether the process id still exists.
        QCOMPARE(::kill(pid_t(first), 0), 0);

        // Lets the first worker leave its polling loop. Without this, wait_for_all would wait for
        // a worker that has no reason to end.
        window.release.release();
        ui.workers.wait_for_all();
        // An earlier job's end is only counted: the box speaks of the job started last.
        QCOMPARE(ui.text_resultOutput->toPlainText(), stopped);
        QVERIFY(ui.label_jobStatus->isHidden());
        // The script names the file after its own process id, so this shows that the first worker
        // got past its loop and was not killed.
        QVERIFY(QFile::exists(window.folder.path(QStringLiteral("ended.%1").arg(first))));
        QVERIFY(!QFile::exists(
            window.folder.path(QStringLiteral("ended.%1").arg(second->processId()))));
    }

    void closeRunWithoutALiveWorkerIsHarmless_data() {
        QTest::addColumn<bool>("started");
        QTest::newRow("no worker yet") << false;
        QTest::newRow("worker ended by itself") << true;
    }

    void closeRunWithoutALiveWorkerIsHarmless() {
        QFETCH(bool, started);
        const ScratchFolder folder;
        BuiltWindow built;
        // The unusual code 3 lets the checks at the end tell the worker's own exit from any other
        // outcome.
        built.ui.workers.program = folder.script("worker", "exit 3\n");
        if (started) {
            built.ui.Button_start->click();
            QVERIFY(built.ui.P->waitForFinished(kPatienceMs));
        }
        // Read after the worker has ended, so whatever its end put in the box is included and only
        // the two clicks could change it.
        const QString text = built.ui.text_resultOutput->toPlainText();
        built.ui.Button_stop->click();
        built.ui.Button_stop->click();
        QCOMPARE(built.ui.text_resultOutput->toPlainText(), text);
        // P stays null until the first start and keeps the ended process afterwards; Close Run
        // must not change either.
        QCOMPARE(bool(built.ui.P), started);
        if (started) {
            QCOMPARE(built.ui.P->exitStatus(), QProcess::NormalExit);
            QCOMPARE(built.ui.P->exitCode(), 3);
        }
    }

    void refusedStartIsReportedAndTheWindowStaysUsable() {
        const ScratchFolder folder;
        BuiltWindow built;
        built.ui.workers.program = folder.path("no-such-program");
        built.ui.Button_start->click();
        // Waiting is needed before reading error(), as a failed start may only be known some time
        // after the click.
        QVERIFY(!built.ui.P->waitForStarted(kPatienceMs));
        QCOMPARE(built.ui.P->error(), QProcess::FailedToStart);
        const QStringList lines =
            built.ui.text_resultOutput->toPlainText().split(QLatin1Char('\n'));
        // The two lines of the start message stay, and the reason follows as a third. The size
        // check below requires some text after the fixed prefix.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.mid(0, 2).join(QLatin1Char('\n')), start_message("./outputs"));
        QVERIFY2(lines.at(2).startsWith(QString::fromUtf8("无法启动任务进程：")) &&
                     lines.at(2).size() > QString::fromUtf8("无法启动任务进程：").size(),
                 qPrintable(lines.at(2)));
        // A process that never started must not stay in the count.
        QCOMPARE(built.ui.workers.running(), 0);

        built.ui.workers.program = folder.script("worker", "exit 0\n");
        built.ui.Button_start->click();
        // The same window starts again, and the new message replaces the whole box, including the
        // error line.
        QCOMPARE(built.ui.text_resultOutput->toPlainText(), start_message("./outputs"));
        QVERIFY(built.ui.P->waitForFinished(kPatienceMs));
        QCOMPARE(built.ui.P->exitCode(), 0);
    }

    void modelHintReplacesTheStartMessageOfARunningJob() {
        WindowWithWaiters window;
        const std::shared_ptr<QProcess> worker = window.start();
        QVERIFY(worker);
        // Moving the slider is enough to bring up the hint, which replaces the text rather than
        // adding to it. The worker must still be running afterwards.
        window.built.ui.Model->setValue(1);
        QCOMPARE(window.built.ui.text_resultOutput->toPlainText(),
                 QString::fromUtf8(
                     "模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n请根据需求选择Model."));
        QCOMPARE(worker->state(), QProcess::Running);
    }

    // Last: it runs the application's event loop until the window closes.
    void closingTheWindowWaitsForTheWorker() {
        const ScratchFolder folder;
        QMainWindow window;
        Ui_MainWindow ui;
        // Set before run_main_window gets the ui, so the setup done there must leave
        // workers.program as it is. The script needs at least half a second, far longer than
        // closing the window.
        ui.workers.program = folder.script("worker", "sleep 0.5\n: > ended\n");
        // A zero timer fires only once the event loop runs, and by then run_main_window must have
        // created the button clicked here.
        QTimer::singleShot(0, &window, [&] {
            ui.Button_start->click();
            window.close();
        });
        const int status = run_main_window(window, ui);
        QCOMPARE(status, 0);
        QVERIFY(window.isHidden());
        // The script writes this file as its last act, so a return at the moment of closing,
        // without the wait, would find it missing.
        QVERIFY2(QFile::exists(folder.path("ended")), "returned before the worker ended");
        QCOMPARE(ui.workers.running(), 0);
        QCOMPARE(ui.P->exitCode(), 0);
    }
};

QTEST_MAIN(WorkersTest)
#include "test_workers.moc"
