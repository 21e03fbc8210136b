// A worker whose output nobody reads any more (the window process has gone) runs on to its end.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QtTest>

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

QTEST_APPLESS_MAIN(WorkerReaderGoneTest)
#include "test_worker_reader_gone.moc"
