// The window started where no display can be opened says so in one line and ends with status 1;
// the information options need no display at all.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <optional>

#include "display_failure.h"
#include "support/patience.h"

// Runs the built program as a child process in a controlled environment and checks its two output
// streams, its exit status and its exit code. One table-driven test takes the display away and
// expects the single line that no_display_line builds; the other keeps the display away too, asks
// for an information option and expects ordinary output. The rows supply the arguments and the
// environment variables. An optional string tells an unset DISPLAY from one that is set, and Qt
// has to know that type before a test column can hold it, hence the registration here.
Q_DECLARE_METATYPE(std::optional<QString>)

class NoDisplayTest : public QObject {
    Q_OBJECT

  private slots:
    void oneLineAndStatusOne_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platformVariable");  // QT_QPA_PLATFORM
        QTest::addColumn<std::optional<QString>>("display");
        // No X server listens on display 987 (nor is there its socket).
        QTest::newRow("DISPLAY unset") << QStringList{} << "xcb" << std::optional<QString>();
        QTest::newRow("DISPLAY pointing nowhere")
            << QStringList{} << "xcb" << std::optional<QString>(":987");
        QTest::newRow("platform on the command line")
            << QStringList{"-platform", "xcb"} << "" << std::optional<QString>();
    }

    void oneLineAndStatusOne() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platformVariable);
        QFETCH(std::optional<QString>, display);
        // Precondition of the ":987" row: with a socket for that display present, a server might
        // answer and the row would prove nothing.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X987")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The three variables inherited from the session go first, so that the row alone decides
        // what the child sees.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // An empty string means the variable stays unset; the third row then names the platform
        // only through its -platform argument.
        if (!platformVariable.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platformVariable);
        if (display) environment.insert(QStringLiteral("DISPLAY"), *display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MATTING_TOOL), arguments);
        // False on a timeout and also when the program could not be started, so the checks below
        // see a process that has ended.
        QVERIFY(program.waitForFinished(kPatienceMs));
        const QByteArray error = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // not Qt's abort
        QCOMPARE(program.exitCode(), 1);
        // The whole stream is compared, so any further line on standard error fails the test as
        // well as a wrong one.
        QCOMPARE(QString::fromUtf8(error),
                 no_display_line(QStringLiteral("xcb"), display) + QLatin1Char('\n'));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

    void informationWithoutDisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("firstLine");
        // Adjacent literals are joined by the compiler, so the version macro has to expand to a
        // string literal.
        QTest::newRow("--version")
            << "--version" << QStringLiteral("matting_tool " MATTING_PROJECT_VERSION);
        QTest::newRow("--help") << "--help"
                                << "usage: matting_tool              start the window";
        QTest::newRow("-h") << "-h"
                            << "usage: matting_tool              start the window";
    }

    void informationWithoutDisplay() {
        QFETCH(QString, option);
        QFETCH(QString, firstLine);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // With xcb requested and DISPLAY removed, opening a window would fail; exit code 0
        // therefore shows that the option was answered without one.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MATTING_TOOL), {option});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // A failed QCOMPARE leaves the function, so checking this stream before the exit code puts
        // the program's own error text in the report.
        QCOMPARE(program.readAllStandardError(), QByteArray());
        QCOMPARE(program.exitCode(), 0);
        // Splitting "a\nb\n" gives "a", "b" and an empty string, so the last element is empty just
        // when the output ends with a newline.
        const QStringList lines = QString::fromUtf8(program.readAllStandardOutput()).split('\n');
        QCOMPARE(lines.first(), firstLine);
        QCOMPARE(lines.last(), QString());  // ends with a newline
    }
};

// The test itself runs on a QCoreApplication and so needs no display either.
QTEST_GUILESS_MAIN(NoDisplayTest)
#include "test_no_display.moc"
