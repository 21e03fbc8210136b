// The window started where no display can be opened says so in one line and ends with status 1.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>
#include <optional>

#include "display_failure.h"
#include "support/patience.h"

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
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X987")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!platformVariable.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platformVariable);
        if (display) environment.insert(QStringLiteral("DISPLAY"), *display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MATTING_TOOL), arguments);
        QVERIFY(program.waitForFinished(kPatienceMs));
        const QByteArray error = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // not Qt's abort
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(error),
                 no_display_line(QStringLiteral("xcb"), display) + QLatin1Char('\n'));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "test_no_display.moc"
