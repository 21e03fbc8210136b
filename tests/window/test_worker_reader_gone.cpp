// A worker whose output nobody reads any more (the window process has gone) runs on to its end,
// and keeps what it prints from then on in a log in its output folder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class WorkerReaderGoneTest : public QObject {
    Q_OBJECT

  private slots:
    void workerEndsNormallyWritingIntoAClosedPipe() {
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]);  // the reader is gone before the worker writes
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        // The test runner may ignore SIGPIPE itself; the worker must not rely on inheriting that.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        char program[] = MATTING_TOOL, worker[] = "--worker", help[] = "--help";
        char* arguments[] = {program, worker, help, nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program, &actions, &attributes, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        QCOMPARE(spawned, 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY2(!WIFSIGNALED(status),
                 qPrintable(QStringLiteral("killed by signal %1")
                                .arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class WorkerWindowKilledTest : public QObject {
    Q_OBJECT

  private slots:
    // The window stands in as a process that starts the worker as the window does, reads its
    // first line and is killed. The pipe holds a page only, so the worker stalls on it before it
    // can end, however fast it runs: it is alive when the window goes.
    void outputAfterTheWindowIsKilledIsKeptInTheOutputFolder() {
        QTemporaryDir dir;
        const std::string work = dir.path().toStdString();
        QVERIFY(QDir(dir.path()).mkpath("weights") && QDir(dir.path()).mkpath("in") &&
                QDir(dir.path()).mkpath("out"));
        QVERIFY(QFile::copy(TEST_MODELS_DIR "/counting.onnx", dir.path() + "/weights/model0.onnx"));
        QVERIFY(
            QFile::copy(TEST_MODELS_DIR "/single_image.onnx", dir.path() + "/weights/model1.onnx"));
        // Two hundred entries that are not pictures: a line each, far more than a page.
        for (int i = 0; i < 200; ++i)
            std::ofstream(work + "/in/note" + std::to_string(1000 + i) + ".txt") << "text";
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);  // the orphaned worker comes to us

        // The whole transcript, from a run that nobody interrupts.
        const std::string reference = run_to_end(work);
        QVERIFY(reference.size() > 8192);

        int output[2], told[2];
        QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(told, O_CLOEXEC), 0);
        QVERIFY(::fcntl(output[0], F_SETPIPE_SZ, 4096) >= 4096);
        std::vector<std::string> args = {MATTING_TOOL, "--worker", "in", "x", "out",
                                         "0",          "1",        "0",  "0"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Our environment and the window's id, which the stand-in writes in after the fork.
        const std::string prefix = "MATTING_WINDOW_PID=";
        std::vector<char> variable(64, '\0');
        std::copy(prefix.begin(), prefix.end(), variable.begin());
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(variable.data());
        env.push_back(nullptr);
        const pid_t window = ::fork();
        if (window == 0) {
            // The stand-in window: only async-signal-safe calls after the fork.
            if (::chdir(work.c_str()) != 0) ::_exit(1);
            char digits[24];
            int n = 0;
            for (long v = ::getpid(); v > 0; v /= 10) digits[n++] = char('0' + v % 10);
            size_t at = prefix.size();
            while (n > 0) variable[at++] = digits[--n];
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(output[1], STDERR_FILENO);
            pid_t worker = 0;
            if (posix_spawn(&worker, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
                ::_exit(1);
            ssize_t ignored = ::write(told[1], &worker, sizeof worker);
            (void)ignored;
            ::pause();
            ::_exit(0);
        }
        ::close(output[1]);
        ::close(told[1]);
        pid_t worker = 0;
        QCOMPARE(::read(told[0], &worker, sizeof worker), ssize_t(sizeof worker));
        ::close(told[0]);
        // The window reads the first line, then its process is killed.
        std::string seen;
        char c = 0;
        while (::read(output[0], &c, 1) == 1) {
            seen += c;
            if (c == '\n') break;
        }
        QVERIFY(!seen.empty());
        ::kill(window, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(window, &status, 0), window);
        ::close(output[0]);
        QCOMPARE(::waitpid(worker, &status, 0), worker);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const std::string log =
            read_all(work + "/out/matting_tool-job-" + std::to_string(worker) + ".log");
        // Nothing lost: what the window showed and the log are the whole transcript.
        QVERIFY(lines_of(seen + log) == lines_of(reference));
    }

  private:
    static std::string run_to_end(const std::string& work) {
        QProcess job;
        job.setWorkingDirectory(QString::fromStdString(work));
        job.setProcessChannelMode(QProcess::MergedChannels);
        job.start(MATTING_TOOL, {"--worker", "in", "x", "out", "0", "1", "0", "0"});
        job.waitForFinished(-1);
        return job.readAll().toStdString();
    }
};

int main(int argc, char** argv) {
    WorkerReaderGoneTest gone;
    WorkerWindowKilledTest killed;
    return QTest::qExec(&gone, argc, argv) | QTest::qExec(&killed, argc, argv);
}

#include "test_worker_reader_gone.moc"
