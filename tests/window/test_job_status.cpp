// The window follows a job through a stand-in worker that prints a scripted transcript step by
// step: the status bar's progress, the message box's end line, and the console left unchanged.
#include <fcntl.h>
#include <unistd.h>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "gui_role.h"
#include "window_fixture.h"

namespace {

struct Step {
    QByteArray bytes;
    bool error = false;  // printed on standard error
};

}  // namespace

Q_DECLARE_METATYPE(Step)

namespace {

// Prints step i (stepN.out or stepN.err) when the file goN appears, then exits with code. It
// gives up waiting after a few minutes, so a failed test cannot leave it behind.
QByteArray paced_script(int exit_code) {
    return "i=1\n"
           "while [ -e \"step$i.out\" ] || [ -e \"step$i.err\" ]; do\n"
           "  n=0; while [ ! -e \"go$i\" ] && [ $n -lt 20000 ]; do sleep 0.01; n=$((n+1)); done\n"
           "  if [ -e \"step$i.err\" ]; then cat \"step$i.err\" >&2; else cat \"step$i.out\"; fi\n"
           "  i=$((i+1))\n"
           "done\n"
           "exit " +
           QByteArray::number(exit_code) + "\n";
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray kVideoStart = "---------- 1.开始处理... ----------\n";
const QByteArray kVideoSound = "---------- 2.压制视频... ----------\n";
const QByteArray kVideoDone = "!!! 完成 !!!\n";
const QByteArray kImagesStart = "---------- 开始批量处理图片... ----------\n";

QString start_message(const QString& outDir) {
    return QString::fromUtf8("开始运行...... 结果将保存在：") + outDir +
           QString::fromUtf8("\n停止运行请按【Close Run】");
}

// A built window whose Start Run runs the paced stand-in on the given steps.
struct PacedWindow {
    ScratchFolder folder;
    BuiltWindow built;
    int released = 0;
    const int steps_count;

    PacedWindow(const QList<Step>& steps, int exit_code) : steps_count(int(steps.size())) {
        for (int i = 0; i < steps.size(); ++i)
            write_file(
                folder.path(
                    QStringLiteral("step%1.%2").arg(i + 1).arg(steps[i].error ? "err" : "out")),
                steps[i].bytes);
        built.ui.workers.program = folder.script("worker", paced_script(exit_code));
    }
    ~PacedWindow() { release(steps_count); }

    // Lets the worker print up to step count.
    void release(int count) {
        for (; released < count; ++released)
            write_file(folder.path(QStringLiteral("go%1").arg(released + 1)), QByteArray());
    }

    Ui_MainWindow& ui() { return built.ui; }
    QString status() {
        return ui().label_jobStatus->isVisible() ? ui().label_jobStatus->text() : QString();
    }
};

// Standard output and error go to two files while it lives, or until restore().
class ConsoleCapture {
  public:
    explicit ConsoleCapture(const ScratchFolder& folder)
        : out_(folder.path("console.out")), err_(folder.path("console.err")) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_[0] = ::dup(1);
        saved_[1] = ::dup(2);
        const int out = ::open(out_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close(out);
        ::close(err);
    }
    ~ConsoleCapture() { restore(); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    void restore() {
        if (saved_[0] < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            ::dup2(saved_[i], i + 1);
            ::close(saved_[i]);
            saved_[i] = -1;
        }
    }
    QByteArray out() const { return read_file(out_); }
    QByteArray err() const { return read_file(err_); }

  private:
    QString out_, err_;
    int saved_[2] = {-1, -1};
};

}  // namespace

class JobStatusTest : public QObject {
    Q_OBJECT

  private slots:
    void videoProgressThenFinished() {
        PacedWindow window({{kVideoStart},
                            {"\r1/4 : 35.1 ms"},
                            {"\r2/4 : 35.2 ms"},
                            {"\r3/4 : 35.3 ms\r4/4 : 35.4 msskip!\n" + kVideoSound},
                            {kVideoDone}},
                           0);
        Ui_MainWindow& ui = window.ui();
        QVERIFY(ui.progressBar_job->isHidden());
        ui.Button_start->click();
        QCOMPARE(ui.text_resultOutput->toPlainText(), start_message("./outputs"));
        QVERIFY(ui.progressBar_job->isVisibleTo(ui.statusbar));
        WAIT_VERIFY(ui.label_jobStatus->text().startsWith("starting · "));
        QCOMPARE(ui.progressBar_job->maximum(), 0);  // busy while the model loads

        window.release(2);
        WAIT_COMPARE(ui.progressBar_job->value(), 1);
        QCOMPARE(ui.progressBar_job->maximum(), 4);
        QVERIFY2(QRegularExpression("^frame 1/4 · \\d+:\\d\\d elapsed$")
                     .match(ui.label_jobStatus->text())
                     .hasMatch(),
                 qPrintable(ui.label_jobStatus->text()));
        window.release(3);
        WAIT_COMPARE(ui.progressBar_job->value(), 2);
        // From the second frame on there is a pace, so an estimate.
        QVERIFY2(QRegularExpression("^frame 2/4 · \\d+:\\d\\d elapsed · \\d+:\\d\\d left$")
                     .match(ui.label_jobStatus->text())
                     .hasMatch(),
                 qPrintable(ui.label_jobStatus->text()));
        window.release(4);
        WAIT_VERIFY(ui.label_jobStatus->text().startsWith("adding the sound · "));
        QCOMPARE(ui.progressBar_job->maximum(), 0);
        QCOMPARE(ui.text_resultOutput->toPlainText(), start_message("./outputs"));

        window.release(5);
        QVERIFY(ui.P->waitForFinished(kPatienceMs));
        QCOMPARE(ui.text_resultOutput->toPlainText(),
                 start_message("./outputs") + "\nFinished: results in ./outputs");
        QVERIFY(ui.progressBar_job->isHidden());
        QVERIFY(ui.label_jobStatus->isHidden());
    }

    // The elapsed time goes on while the worker is silent, as while a model loads.
    void elapsedTicksWhileTheWorkerIsSilent() {
        PacedWindow window({{kVideoStart}, {kVideoDone}}, 0);
        Ui_MainWindow& ui = window.ui();
        ui.Button_start->click();
        window.release(1);
        // Two seconds or more: a busy machine may skip a tick, never show one too early.
        const QRegularExpression ticked("^starting · (?!0:0[01] )\\d+:\\d\\d elapsed$");
        WAIT_VERIFY2(ticked.match(ui.label_jobStatus->text()).hasMatch(),
                     qPrintable(ui.label_jobStatus->text()));
        window.release(2);
        QVERIFY(ui.P->waitForFinished(kPatienceMs));
        QVERIFY(ui.label_jobStatus->isHidden());
        QTest::qWait(700);  // the clock has stopped: nothing shows again
        QVERIFY(ui.label_jobStatus->isHidden());
    }

    void imageProgressCountsPictures() {
        PacedWindow window({{kImagesStart + "[1/3] a.jpg\n*** 选用模型一 ***\n"},
                            {"[2/3] b.jpg\n*** 选用模型一 ***\n"},
                            {"[3/3] c.jpg\n*** 选用模型一 ***\n!!! 全部完成 !!!\n"}},
                           0);
        Ui_MainWindow& ui = window.ui();
        ScriptedDialogs scripted;
        scripted.answers = QStringList{"/picked/out"};
        ui.dialogs = &scripted;
        apply(ui, window.built.window, {"Mode=1", "click:Button_OutputDir"});
        ui.Button_start->click();
        window.release(1);
        WAIT_COMPARE(ui.progressBar_job->maximum(), 3);
        QCOMPARE(ui.progressBar_job->value(), 0);
        QVERIFY(ui.label_jobStatus->text().startsWith("picture 1/3 · "));
        window.release(2);
        WAIT_COMPARE(ui.progressBar_job->value(), 1);
        QVERIFY(ui.label_jobStatus->text().startsWith("picture 2/3 · "));
        window.release(3);
        QVERIFY(ui.P->waitForFinished(kPatienceMs));
        QCOMPARE(ui.text_resultOutput->toPlainText(),
                 start_message("/picked/out") + "\nFinished: results in /picked/out");
    }

    void endLine_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("line");
        QTest::newRow("failed with its error line")
            << QList<Step>{{kVideoStart},
                           {"a library's note\n", true},
                           {"matting_tool: cannot open the input video ./inputs/input.mp4\n", true}}
            << 1 << "Failed: matting_tool: cannot open the input video ./inputs/input.mp4";
        QTest::newRow("failed without a word")
            << QList<Step>{{kVideoStart}} << 3 << "Failed: the worker ended with status 3";
        QTest::newRow("empty images folder") << QList<Step>{{"./inputs文件夹为空，请放入图片！\n"}}
                                             << 0 << "Finished: no pictures in ./inputs";
    }

    void endLine() {
        QFETCH(QList<Step>, steps);
        QFETCH(int, exitCode);
        QFETCH(QString, line);
        PacedWindow window(steps, exitCode);
        window.ui().Button_start->click();
        window.release(steps.size());
        QVERIFY(window.ui().P->waitForFinished(kPatienceMs));
        QCOMPARE(window.ui().text_resultOutput->toPlainText(),
                 start_message("./outputs") + "\n" + line);
    }

    void closeRunStopsMidJob() {
        PacedWindow window({{kVideoStart + "\r1/9 : 35.1 ms"}, {"\r2/9 : 35.1 ms"}}, 0);
        Ui_MainWindow& ui = window.ui();
        ui.Button_start->click();
        window.release(1);
        WAIT_COMPARE(ui.progressBar_job->value(), 1);
        ui.Button_stop->click();
        WAIT_COMPARE(ui.text_resultOutput->toPlainText(),
                     start_message("./outputs") + "\nStopped by Close Run");
        QVERIFY(ui.progressBar_job->isHidden());
        // A second Close Run after the end adds nothing.
        ui.Button_stop->click();
        QTest::qWait(50);
        QCOMPARE(ui.text_resultOutput->toPlainText(),
                 start_message("./outputs") + "\nStopped by Close Run");
    }

    // A model hint set while the job runs stays; the end line goes under it.
    void endLineGoesUnderTheModelHint() {
        PacedWindow window({{kVideoStart}, {kVideoDone}}, 0);
        Ui_MainWindow& ui = window.ui();
        ui.Button_start->click();
        ui.Model->setValue(1);
        window.release(2);
        QVERIFY(ui.P->waitForFinished(kPatienceMs));
        QCOMPARE(ui.text_resultOutput->toPlainText(),
                 QString::fromUtf8("模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n"
                                   "请根据需求选择Model.\nFinished: results in ./outputs"));
    }

    void earlierJobsAreCounted() {
        PacedWindow window({{kVideoStart + "\r1/9 : 35.1 ms"}, {kVideoDone}}, 0);
        Ui_MainWindow& ui = window.ui();
        ui.Button_start->click();
        const std::shared_ptr<QProcess> first = ui.P;
        ui.Button_start->click();  // both wait for the same go files
        window.release(1);
        const QRegularExpression both("^frame 1/9 · \\d+:\\d\\d elapsed · 2 jobs running$");
        WAIT_VERIFY2(both.match(ui.label_jobStatus->text()).hasMatch(),
                     qPrintable(ui.label_jobStatus->text()));
        ui.Button_stop->click();  // the second one
        WAIT_COMPARE(ui.label_jobStatus->text(), QStringLiteral("1 job running"));
        QVERIFY(ui.progressBar_job->isHidden());
        window.release(2);
        QVERIFY(first->waitForFinished(kPatienceMs));
        QVERIFY(ui.label_jobStatus->isHidden());
        // Only the job started last speaks in the message box.
        QCOMPARE(ui.text_resultOutput->toPlainText(),
                 start_message("./outputs") + "\nStopped by Close Run");
    }

    // Every byte the worker prints reaches our console unchanged, each on its own channel.
    void consoleBytesPassUnchanged() {
        QByteArray out = kVideoStart + "\r1/2 : 35.12346 ms\r2/2 : 40.0 msskip!\n";
        out += QByteArray("\x00\xff\xfe binary, no line end", 22);
        const QByteArray err = "first error line\r\nhalf a 字";
        PacedWindow window(
            {{out.left(40)}, {err.left(10), true}, {out.mid(40)}, {err.mid(10), true}}, 2);
        ConsoleCapture console(window.folder);
        window.ui().Button_start->click();
        window.release(4);
        const bool ended = window.ui().P->waitForFinished(kPatienceMs);
        console.restore();
        QVERIFY(ended);
        QCOMPARE(console.out(), out);
        QCOMPARE(console.err(), err);
    }

    // The status bar's new contents neither move nor cover the fixed form: the form keeps the
    // place it has in a main window whose status bar is bare.
    void statusBarKeepsTheForm() {
        QMainWindow bare;
        bare.setFixedSize(833, 440);
        bare.setCentralWidget(new QWidget(&bare));  // owned by bare
        auto* menu = new QMenuBar(&bare);           // owned by bare
        menu->setGeometry(QRect(0, 0, 833, 27));
        bare.setMenuBar(menu);
        bare.setStatusBar(new QStatusBar(&bare));  // owned by bare
        bare.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bare));

        PacedWindow window({{kVideoStart + "\r1/9 : 35.1 ms"}, {kVideoDone}}, 0);
        QMainWindow& main = window.built.window;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        Ui_MainWindow& ui = window.ui();
        QCOMPARE(ui.centralwidget->geometry(), bare.centralWidget()->geometry());
        ui.Button_start->click();
        window.release(1);
        WAIT_COMPARE(ui.progressBar_job->value(), 1);
        QVERIFY(ui.progressBar_job->isVisible() && ui.label_jobStatus->isVisible());
        QApplication::processEvents();
        QCOMPARE(ui.centralwidget->geometry(), bare.centralWidget()->geometry());
        QCOMPARE(ui.statusbar->geometry(), bare.statusBar()->geometry());
        QCOMPARE(main.size(), QSize(833, 440));
    }

    // The killed worker's hidden parts go after Close Run; every other name in the folder stays.
    void closeRunRemovesOnlyTheKilledWorkersHiddenParts() {
        const ScratchFolder folder;
        BuiltWindow built;
        Ui_MainWindow& ui = built.ui;
        QDir().mkpath(folder.path("outputs"));
        const QStringList kept = {
            QStringLiteral(".q_out.part4194305-1.png"),  // another job's: the next job takes it
            QStringLiteral(".r_out.part%1-000000000001.png").arg(::getpid()),  // a running job's
            QStringLiteral("p_out.png"), QStringLiteral(".p_out.png")};
        for (const QString& name : kept) write_file(folder.path("outputs/" + name), "keep");
        ui.workers.program = folder.script(
            "worker",
            ": > \"outputs/.p_out.part$$-000000000001.png\"\n"
            ": > \"outputs/.output(alpha).part$$-2.mov\"\n"
            ": > ready\n"
            "n=0; while [ ! -e go ] && [ $n -lt 20000 ]; do sleep 0.01; n=$((n+1)); done\n");
        const ReleaseOnExit release(folder.path("go"));
        ui.Button_start->click();
        WAIT_VERIFY(QFile::exists(folder.path("ready")));
        ui.Button_stop->click();
        WAIT_COMPARE(ui.text_resultOutput->toPlainText(),
                     start_message("./outputs") + "\nStopped by Close Run");
        QStringList left = QDir(folder.path("outputs"))
                               .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        QStringList expected = kept;
        expected.sort();
        QCOMPARE(left, expected);
    }

    // Last: it runs the application's event loop until the window closes.
    void outputAfterTheWindowClosedReachesTheConsole() {
        const ScratchFolder folder;
        QMainWindow window;
        Ui_MainWindow ui;
        // Two workers at once; the first prints more than a pipe holds while the second waits.
        const QByteArray big(200000, 'x');
        write_file(folder.path("big"), big);
        ui.workers.program = folder.script(
            "worker", "if mkdir first 2>/dev/null; then cat big; else sleep 0.4; echo late; fi\n");
        // Qt's own notes (a headless GL context) would land among the workers' bytes.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        ConsoleCapture console(folder);
        QTimer::singleShot(0, &window, [&] {
            ui.Button_start->click();
            ui.P->waitForStarted(kPatienceMs);
            ui.Button_start->click();
            window.close();
        });
        const int status = run_main_window(window, ui);
        console.restore();
        qInstallMessageHandler(previous);
        QCOMPARE(status, 0);
        QCOMPARE(ui.workers.running(), 0);
        const QByteArray printed = console.out();
        QCOMPARE(printed.size(), big.size() + 5);
        QVERIFY(printed.contains(big));
        QVERIFY(printed.contains("late\n"));
    }
};

QTEST_MAIN(JobStatusTest)
#include "test_job_status.moc"
