// The generated program folder pictures: sized for their places, and never written over.
#include <QApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QStyle>
#include <QtTest>

#include "program_data.h"
#include "window_fixture.h"

namespace {

// Works on the bytes of the file and not on its pixels, so a picture encoded anew can be noticed
// even if it looks the same.
QByteArray digest(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

}  // namespace

// Both tests let program_data::write_missing fill a scratch folder and then read the pictures
// back: one starts from an empty folder, the other from a folder that already holds two of them.
class ProgramDataTest : public QObject {
    Q_OBJECT

  private slots:
    void everyPictureTheWindowLoadsFitsItsPlace_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("place");
        // Button icons have no fixed size: the expected one is asked of the running style, which
        // needs the QApplication that QTEST_MAIN creates.
        const int icon = QApplication::style()->pixelMetric(QStyle::PM_ButtonIconSize);
        QTest::newRow("directory icon") << "icon/inputDir.png" << QSize(icon, icon);
        QTest::newRow("start icon") << "icon/start.png" << QSize(icon, icon);
        QTest::newRow("stop icon") << "icon/stop.png" << QSize(icon, icon);
        QTest::newRow("donate button") << "icon/donate.png" << QSize(90, 23);
        QTest::newRow("support picture") << "icon/QRcode.png" << QSize(370, 203);
        QTest::newRow("welcome picture") << "welcome.png" << QSize(481, 282);
        QTest::newRow("application icon") << "icon/matting-tool.png" << QSize(256, 256);
    }

    void everyPictureTheWindowLoadsFitsItsPlace() {
        QFETCH(QString, path);
        QFETCH(QSize, place);
        // A new folder for each row, so the picture read below comes from this very call.
        const ScratchFolder folder;
        program_data::write_missing(folder.path());
        const QImage picture(folder.path(path));
        QVERIFY2(!picture.isNull(), "not written or not a picture");
        QCOMPARE(picture.size(), place);
        // Something is drawn: the picture is not one flat colour.
        const QImage opaque = picture.convertToFormat(QImage::Format_ARGB32);
        bool varied = false;
        // Both loop conditions look at the flag, so the scan ends at the first pixel that differs
        // from the top left one.
        for (int y = 0; y < opaque.height() && !varied; ++y)
            for (int x = 0; x < opaque.width() && !varied; ++x)
                varied = opaque.pixel(x, y) != opaque.pixel(0, 0);
        QVERIFY(varied);
    }

    void picturesAlreadyThereAreKept() {
        const ScratchFolder folder;
        // QImage::save does not create folders, so icon has to exist before start.png is saved
        // into it.
        QVERIFY(QDir(folder.path()).mkpath("icon"));
        // No place in the table above is 3 by 3, so a generated picture cannot be mistaken for
        // this one.
        QImage own(3, 3, QImage::Format_RGB32);
        own.fill(Qt::magenta);
        QVERIFY(own.save(folder.path("welcome.png")));
        QVERIFY(own.save(folder.path("icon/start.png")));
        const QByteArray before = digest(folder.path("welcome.png"));

        const QStringList written = program_data::write_missing(folder.path());
        QVERIFY(!written.contains("welcome.png"));
        QVERIFY(!written.contains("icon/start.png"));
        // This one was absent, so it must be reported: existing pictures do not keep the missing
        // ones from being written.
        QVERIFY(written.contains("icon/QRcode.png"));
        QCOMPARE(digest(folder.path("welcome.png")), before);
        QCOMPARE(QImage(folder.path("icon/start.png")).size(), QSize(3, 3));
        // After the first call nothing is missing, so a second call has nothing to report.
        QVERIFY(program_data::write_missing(folder.path()).isEmpty());
    }
};

QTEST_MAIN(ProgramDataTest)
#include "test_program_data.moc"
