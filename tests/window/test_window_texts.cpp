// The window's pure text choices and the video dialog's filter.
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QtTest>

#include "file_dialogs.h"
#include "window_fixture.h"
#include "window_texts.h"

// Compares the strings window_texts returns for a mode, a model and an output directory with
// literal copies, and checks how qt_name_filter rewrites a file filter. The tests with a _data
// twin run once per row of the table that twin builds, fetching the columns by name. The last test
// joins text and widget: kVideoFilter goes through apply_shown_filters into a real QFileDialog,
// whose combo box and file model are then read back. No state is shared between the tests.
class WindowTextsTest : public QObject {
    Q_OBJECT

  private slots:
    void modeHintsPromptOnlyTheModesInput_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("inputDir");
        QTest::addColumn<QString>("inputVideoDir");
        // The leading blanks are part of the expected text, so trimming them here or in mode_hints
        // fails the comparison.
        const QString no = QStringLiteral("                    NO");
        QTest::newRow("video") << 0 << no << QString::fromUtf8("点击'Dir'选择视频");
        QTest::newRow("image") << 1 << QString::fromUtf8("点击'Dir'选择图片所在文件夹") << no;
        QTest::newRow("any other value is image mode")
            << 7 << QString::fromUtf8("点击'Dir'选择图片所在文件夹") << no;
    }

    void modeHintsPromptOnlyTheModesInput() {
        QFETCH(int, mode);
        QFETCH(QString, inputDir);
        QFETCH(QString, inputVideoDir);
        const window_texts::InputHints hints = window_texts::mode_hints(mode);
        QCOMPARE(hints.inputDir, inputDir);
        QCOMPARE(hints.inputVideoDir, inputVideoDir);
        // Exactly one of the two hints may be the padded NO: its 20 blanks are the whole sum, as
        // the prompts contain none. Two NO texts would give 40, two prompts 0.
        QCOMPARE(
            hints.inputDir.count(QLatin1Char(' ')) + hints.inputVideoDir.count(QLatin1Char(' ')),
            20);
    }

    void modelHintBreaksAfterTheFirstSentence_data() {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("first");
        QTest::newRow("model one")
            << 0 << QString::fromUtf8("模型一（仅支持图片处理）：处理速度较快，但效果较差.");
        QTest::newRow("model two")
            << 1 << QString::fromUtf8("模型二（仅支持图片处理）：处理速度较慢，但效果较好.");
    }

    void modelHintBreaksAfterTheFirstSentence() {
        QFETCH(int, model);
        QFETCH(QString, first);
        // Comparing the split list also fixes the number of line breaks: a second one, or one at
        // the end, would add an element.
        QCOMPARE(window_texts::model_hint(model).split(QLatin1Char('\n')),
                 QStringList({first, QString::fromUtf8("请根据需求选择Model.")}));
    }

    void startMessageShowsTheOutputDirectoryAsStored_data() {
        QTest::addColumn<QString>("outDir");
        QTest::newRow("default") << "./outputs";
        QTest::newRow("picked") << "/home/user/My Results";
        QTest::newRow("markup-like name stays text") << "/tmp/<b>out</b>";
    }

    void startMessageShowsTheOutputDirectoryAsStored() {
        QFETCH(QString, outDir);
        QCOMPARE(window_texts::start_message(outDir),
                 QString::fromUtf8("开始运行...... 结果将保存在：") + outDir +
                     QString::fromUtf8("\n停止运行请按【Close Run】"));
    }

    void filterPatternsAreSeparatedByBlanksForQt_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("semicolons") << "Video File (*.mp4;*.m4v;*.flv)"
                                    << "Video File (*.mp4 *.m4v *.flv)";
        // A semicolon followed by a blank must become one blank, not two, so replacing each
        // semicolon alone would fail this row.
        QTest::newRow("semicolons and blanks") << "Video (*.mp4; *.flv)"
                                               << "Video (*.mp4 *.flv)";
        QTest::newRow("blanks already") << "Images (*.png *.jpg)"
                                        << "Images (*.png *.jpg)";
        QTest::newRow("no pattern list") << "Everything"
                                         << "Everything";
    }

    void filterPatternsAreSeparatedByBlanksForQt() {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(qt_name_filter(filter), qt);
    }

    // The dialog offers the three video kinds while it shows the filter text unchanged.
    void videoDialogOffersAllThreeKinds() {
        const ScratchFolder folder;
        for (const char* name : {"a.mp4", "b.m4v", "c.flv", "d.avi", "e.txt"}) {
            QFile file(folder.path(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFileDialog dialog(nullptr, QStringLiteral("video"), folder.path());
        apply_shown_filters(dialog, QString::fromUtf8(window_texts::kVideoFilter));
        // The type box is found by the object name Qt gives it inside its own widget dialog; a
        // native dialog would have no such child, and the QVERIFY below would stop the test.
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        QCOMPARE(types->count(), 1);
        QCOMPARE(types->itemText(0), QStringLiteral("Video File (*.mp4;*.m4v;*.flv)"));

        auto* files = dialog.findChild<QFileSystemModel*>();
        QVERIFY(files);
        const QModelIndex root = files->index(folder.path());
        // Row count and names are read afresh on every call, and sorted so that the model's own
        // row order does not matter.
        const auto listed = [&] {
            QStringList names;
            for (int row = 0; row < files->rowCount(root); ++row)
                names << files->index(row, 0, root).data().toString();
            names.sort();
            return names;
        };
        // QFileSystemModel reads the folder in the background, so the list may be empty or
        // unfiltered at first. In the end d.avi and e.txt must be missing.
        WAIT_COMPARE(listed(), (QStringList{"a.mp4", "b.m4v", "c.flv"}));
    }
};

QTEST_MAIN(WindowTextsTest)
#include "test_window_texts.moc"
