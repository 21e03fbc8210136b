// The controller's slots: each control reaches its slot once, and the texts and settings follow.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSlider>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include "program_data.h"
#include "window_fixture.h"

namespace {

// Counts the slots' runs instead of running them.
class CountingWindow : public Ui_MainWindow {
  public:
    // Slot name to number of runs. A slot that never ran has no entry, so an empty map means that
    // nothing ran.
    QMap<QString, int> calls;

    // setupUi connects the controls to virtual methods, so a signal ends up in these overrides.
    // None of them calls the base method, hence no dialog opens and no setting changes while the
    // runs are counted.
    void changeShow(bool) override { ++calls["changeShow"]; }
    void ModeChanged() override { ++calls["ModeChanged"]; }
    void ModelChanged() override { ++calls["ModelChanged"]; }
    void ColorChanged() override { ++calls["ColorChanged"]; }
    void choose_input() override { ++calls["choose_input"]; }
    void choose_video() override { ++calls["choose_video"]; }
    void choose_output() override { ++calls["choose_output"]; }
    void start() override { ++calls["start"]; }
    void stop() override { ++calls["stop"]; }
    void fault_show_function() override { ++calls["fault_show_function"]; }
};

// Shown in the input box that does not belong to the current mode: in the images box in video
// mode, in the video box in image mode.
const QString kNo = QStringLiteral("                    NO");

// Narrow literals with Chinese text are UTF-8 bytes and have to be decoded as such before they are
// compared with a QString.
QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The controller's settings and the texts of its four boxes at one moment, kept as copies so that
// the window can change afterwards.
struct Snapshot {
    QStringList fields;
    QStringList texts;
    bool operator==(const Snapshot& other) const {
        return fields == other.fields && texts == other.texts;
    }
};

// Numbers and the preview flag become strings so that one list can hold all seven settings; the
// flag reads as "1" or "0".
Snapshot snapshot(const Ui_MainWindow& ui) {
    return {{ui.InputDir, ui.InputVideoDir, ui.OutDir, QString::number(ui.show),
             QString::number(ui.mode), QString::number(ui.color), QString::number(ui.model)},
            {ui.text_inputDir->toPlainText(), ui.text_InputVideoDir->toPlainText(),
             ui.text_SavePath->toPlainText(), ui.text_resultOutput->toPlainText()}};
}

}  // namespace

// Each test builds a new window for every row, so no row sees the settings left by another.
// eachSignalRunsItsSlotOnce checks only the wiring, with CountingWindow; the other tests let the
// real slots run and read the fields and boxes afterwards. Where a slot would ask for a path,
// ScriptedDialogs answers in place of the user.
class WindowSlotsTest : public QObject {
    Q_OBJECT

  private slots:
    void eachSignalRunsItsSlotOnce_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("slot");
        QTest::newRow("showResult") << "showResult"
                                    << "changeShow";
        QTest::newRow("Mode") << "Mode"
                              << "ModeChanged";
        QTest::newRow("Model") << "Model"
                               << "ModelChanged";
        QTest::newRow("Color") << "Color"
                               << "ColorChanged";
        QTest::newRow("Button_inputImages") << "Button_inputImages"
                                            << "choose_input";
        QTest::newRow("Button_inputVideo") << "Button_inputVideo"
                                           << "choose_video";
        QTest::newRow("Button_OutputDir") << "Button_OutputDir"
                                          << "choose_output";
        QTest::newRow("Button_stop") << "Button_stop"
                                     << "stop";
        QTest::newRow("Button_start") << "Button_start"
                                      << "start";
        QTest::newRow("Button_donate") << "Button_donate"
                                       << "fault_show_function";
    }

    // Sets off each control the way its kind allows: sliders get a new value, while buttons and
    // the check box are clicked.
    void eachSignalRunsItsSlotOnce() {
        QFETCH(QString, widget);
        QFETCH(QString, slot);
        QMainWindow window;
        CountingWindow ui;
        ui.setupUi(&window);
        // Setting ranges and initial values during the build could emit signals too; a run counted
        // there would spoil the comparison below.
        QVERIFY2(ui.calls.isEmpty(), "the build ran a slot");
        QObject* control = window.findChild<QObject*>(widget);
        if (auto* slider = qobject_cast<QSlider*>(control))
            slider->setValue(1);
        else
            qobject_cast<QAbstractButton*>(control)->click();
        // Comparing the whole map catches a slot that ran twice, one that did not run and one that
        // ran in addition.
        QCOMPARE(ui.calls, (QMap<QString, int>{{slot, 1}}));
    }

    // Steps are carried out in order on a fresh window, which starts with the preview on and
    // everything else at 0. The rows that go there and back check that the first text returns and
    // not merely that it changes.
    void optionSlots_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("settings");  // show, mode, color, model
        QTest::addColumn<QStringList>(
            "texts");  // text_inputDir, text_InputVideoDir, text_resultOutput
        const QString one =
            utf8("模型一（仅支持图片处理）：处理速度较快，但效果较差.\n请根据需求选择Model.");
        const QString two =
            utf8("模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n请根据需求选择Model.");
        const QString images = utf8("点击'Dir'选择图片所在文件夹"),
                      video = utf8("点击'Dir'选择视频");
        // The mode switch exchanges the two input boxes: the images box gets its hint and the
        // video box goes to kNo. The model text stays as it was.
        QTest::newRow("image mode") << QStringList{"Mode=1"} << QStringList{"1", "1", "0", "0"}
                                    << QStringList{images, kNo, one};
        QTest::newRow("image mode and back")
            << QStringList{"Mode=1", "Mode=0"} << QStringList{"1", "0", "0", "0"}
            << QStringList{kNo, video, one};
        // The model switch touches only the result text; both input boxes keep what they show in
        // video mode.
        QTest::newRow("model two") << QStringList{"Model=1"} << QStringList{"1", "0", "0", "1"}
                                   << QStringList{kNo, video, two};
        QTest::newRow("model two and back")
            << QStringList{"Model=1", "Model=0"} << QStringList{"1", "0", "0", "0"}
            << QStringList{kNo, video, one};
        QTest::newRow("colour changes no text")
            << QStringList{"Color=2"} << QStringList{"1", "0", "2", "0"}
            << QStringList{kNo, video, one};
        QTest::newRow("colour blue") << QStringList{"Color=1"} << QStringList{"1", "0", "1", "0"}
                                     << QStringList{kNo, video, one};
        QTest::newRow("preview off") << QStringList{"untick"} << QStringList{"0", "0", "0", "0"}
                                     << QStringList{kNo, video, one};
        // The step toggles the box, so doing it twice brings the preview back to 1.
        QTest::newRow("preview off and on")
            << QStringList{"untick", "untick"} << QStringList{"1", "0", "0", "0"}
            << QStringList{kNo, video, one};
    }

    void optionSlots() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, settings);
        QFETCH(QStringList, texts);
        BuiltWindow built;
        apply(built.ui, built.window, steps);
        const Ui_MainWindow& ui = built.ui;
        QCOMPARE((QStringList{QString::number(ui.show), QString::number(ui.mode),
                              QString::number(ui.color), QString::number(ui.model)}),
                 settings);
        QCOMPARE((QStringList{ui.text_inputDir->toPlainText(), ui.text_InputVideoDir->toPlainText(),
                              ui.text_resultOutput->toPlainText()}),
                 texts);
        // The field and the box must agree after any number of toggles, not only at the start.
        QCOMPARE(ui.showResult->isChecked(), ui.show);
    }

    void dirButtons_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");  // one per dialog; empty means cancelled
        QTest::addColumn<int>("dialogs");          // how many dialogs opened
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("paths");  // InputDir, InputVideoDir, OutDir afterwards
        // The paths of a fresh window. Rows refer to them by index, so the order has to stay
        // InputDir, InputVideoDir, OutDir.
        const QStringList defaults{"./inputs", "./inputs/input.mp4", "./outputs"};
        QTest::newRow("images picked")
            << QStringList{"Mode=1", "click:Button_inputImages"} << QStringList{"/data/pictures"}
            << 1 << "text_inputDir"
            << "/data/pictures" << QStringList{"/data/pictures", defaults[1], defaults[2]};
        // A cancelled dialog puts the prompt into the box but leaves the path picked earlier, so
        // box and path differ on purpose here.
        QTest::newRow("images cancelled after a pick")
            << QStringList{"Mode=1", "click:Button_inputImages", "click:Button_inputImages"}
            << QStringList{"/data/pictures", ""} << 2 << "text_inputDir"
            << utf8("请选择图片所在的文件夹")
            << QStringList{"/data/pictures", defaults[1], defaults[2]};
        // In the wrong mode the click opens no dialog at all: the box says that video mode is on,
        // and the paths stay at their defaults.
        QTest::newRow("images in video mode")
            << QStringList{"click:Button_inputImages"} << QStringList{} << 0 << "text_inputDir"
            << utf8("                当前为视频模式") << defaults;
        QTest::newRow("video picked")
            << QStringList{"click:Button_inputVideo"} << QStringList{"/data/clip.flv"} << 1
            << "text_InputVideoDir"
            << "/data/clip.flv" << QStringList{defaults[0], "/data/clip.flv", defaults[2]};
        QTest::newRow("video cancelled")
            << QStringList{"click:Button_inputVideo"} << QStringList{""} << 1
            << "text_InputVideoDir" << utf8("请选择视频") << defaults;
        QTest::newRow("video in image mode")
            << QStringList{"Mode=1", "click:Button_inputVideo"} << QStringList{} << 0
            << "text_InputVideoDir" << utf8("                当前为图片模式") << defaults;
        // Going to image mode and back replaces the box's text with the hint, while the chosen
        // path survives in InputVideoDir.
        QTest::newRow("video kept across a mode change")
            << QStringList{"click:Button_inputVideo", "Mode=1", "Mode=0"}
            << QStringList{"/data/clip.mp4"} << 1 << "text_InputVideoDir"
            << utf8("点击'Dir'选择视频") << QStringList{defaults[0], "/data/clip.mp4", defaults[2]};
        QTest::newRow("output picked in video mode")
            << QStringList{"click:Button_OutputDir"} << QStringList{"/data/out"} << 1
            << "text_SavePath"
            << "/data/out" << QStringList{defaults[0], defaults[1], "/data/out"};
        // The output folder does not depend on the mode: this row expects the same result as the
        // one before.
        QTest::newRow("output picked in image mode")
            << QStringList{"Mode=1", "click:Button_OutputDir"} << QStringList{"/data/out"} << 1
            << "text_SavePath"
            << "/data/out" << QStringList{defaults[0], defaults[1], "/data/out"};
        QTest::newRow("output cancelled in a fresh window")
            << QStringList{"click:Button_OutputDir"} << QStringList{""} << 1 << "text_SavePath"
            << utf8("请选择保存位置") << defaults;
    }

    void dirButtons() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QFETCH(int, dialogs);
        QFETCH(QString, box);
        QFETCH(QString, shown);
        QFETCH(QStringList, paths);
        BuiltWindow built;
        ScriptedDialogs scripted;
        scripted.answers = answers;
        // Put in place after the build and before the first step, so that every click below asks
        // the script and no real dialog blocks the test.
        built.ui.dialogs = &scripted;
        apply(built.ui, built.window, steps);
        // QCOMPARE wants the same type on both sides, hence the cast. The count also shows whether
        // a click in the wrong mode opened a dialog.
        QCOMPARE(int(scripted.asked.size()), dialogs);
        QCOMPARE(built.window.findChild<QTextBrowser*>(box)->toPlainText(), shown);
        QCOMPARE((QStringList{built.ui.InputDir, built.ui.InputVideoDir, built.ui.OutDir}), paths);
    }

    void dialogsAskFromTheCurrentFolder_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("below");
        QTest::addColumn<bool>("centralParent");
        QTest::addColumn<QString>("filter");
        QTest::newRow("images") << QStringList{"Mode=1", "click:Button_inputImages"}
                                << utf8("请选择图片所在的文件夹") << "/inputs" << false
                                << QString();
        // The video question differs from the other two: it passes a file filter and has the
        // central widget as its parent, where they have neither. It also starts in the folder of
        // the default video and not at the file.
        QTest::newRow("video") << QStringList{"click:Button_inputVideo"} << utf8("请选择视频")
                               << "/inputs" << true << "Video File (*.mp4;*.m4v;*.flv)";
        QTest::newRow("output") << QStringList{"click:Button_OutputDir"} << utf8("请选择保存位置")
                                << "/outputs" << false << QString();
    }

    void dialogsAskFromTheCurrentFolder() {
        QFETCH(QStringList, steps);
        QFETCH(QString, caption);
        QFETCH(QString, below);
        QFETCH(bool, centralParent);
        QFETCH(QString, filter);
        BuiltWindow built;
        ScriptedDialogs scripted;
        built.ui.dialogs = &scripted;
        // The folder is read at the click, not at the build.
        const ScratchFolder folder;
        apply(built.ui, built.window, steps);
        QCOMPARE(int(scripted.asked.size()), 1);
        const ScriptedDialogs::Question& asked = scripted.asked.front();
        QCOMPARE(asked.caption, caption);
        // Expected is an absolute path made from the folder current now: in /tmp/x the images
        // question starts at /tmp/x/inputs.
        QCOMPARE(asked.dir, QDir::currentPath() + below);
        QCOMPARE(asked.parent, centralParent ? built.ui.centralwidget : nullptr);
        QCOMPARE(asked.filter, filter);
    }

    // A click on a slider's groove beside the handle moves one step toward the click.
    void sliderClicksStepTowardTheClick_data() {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("clicks");     // L at the left end of the groove, R at the right
        QTest::addColumn<QList<int>>("values");  // after each click
        // One click moves one step, so three clicks to the right from 0 give 1, then 2, and the
        // third stays at 2 because the range ends there.
        QTest::newRow("Color green to blue to alpha")
            << "Color" << 0 << "RRR" << QList<int>{1, 2, 2};
        QTest::newRow("Color alpha to blue to green")
            << "Color" << 2 << "LLL" << QList<int>{1, 0, 0};
        QTest::newRow("Color blue both ways") << "Color" << 1 << "RLL" << QList<int>{2, 1, 0};
        QTest::newRow("Mode") << "Mode" << 0 << "RL" << QList<int>{1, 0};
        QTest::newRow("Model") << "Model" << 1 << "LR" << QList<int>{0, 1};
    }

    void sliderClicksStepTowardTheClick() {
        QFETCH(QString, slider);
        QFETCH(int, from);
        QFETCH(QString, clicks);
        QFETCH(QList<int>, values);
        BuiltWindow built;
        auto* control = built.window.findChild<QSlider*>(slider);
        // Set before the clicks, so that rows can start in the middle or at the far end of the
        // range.
        control->setValue(from);
        const QRect geometry = control->geometry();
        QList<int> seen;
        for (const QChar side : clicks) {
            // One pixel inside either edge, at half height. For Color, 91 wide and 22 high, the
            // clicks land at (1,11) and (89,11).
            const QPoint at(side == QLatin1Char('L') ? 1 : control->width() - 2,
                            control->height() / 2);
            QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, at);
            seen << control->value();
        }
        // The value is noted after each click, so a jump straight to the end fails even if the
        // last value is right.
        QCOMPARE(seen, values);
        // The controller follows the slider; the slider itself keeps its place and range.
        const Ui_MainWindow& ui = built.ui;
        // Picks the controller's field for the slider under test; a name other than Color or Mode
        // is taken as Model.
        const int field = slider == "Color" ? ui.color : slider == "Mode" ? ui.mode : ui.model;
        QCOMPARE(field, values.last());
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->minimum(), 0);
        QCOMPARE(control->maximum(), slider == "Color" ? 2 : 1);
    }

    void supportDialog_data() {
        QTest::addColumn<bool>("withPicture");
        QTest::newRow("with the picture") << true;
        QTest::newRow("without the icon folder") << false;
    }

    // The dialog is modal, so the click does not return until it is closed. A timer set beforehand
    // does the looking from inside the dialog's event loop and then closes it. The results are
    // copied into local variables, and the checks run after the click has returned.
    void supportDialog() {
        QFETCH(bool, withPicture);
        const ScratchFolder folder;
        if (withPicture) program_data::write_missing(folder.path());
        BuiltWindow built;
        const Snapshot before = snapshot(built.ui);
        QString title;
        QRect labelGeometry;
        QSize pictureSize;
        bool enclosed = false;
        // Has to be set before the click: a zero timer fires as soon as an event loop runs, and
        // here that is the dialog's own.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            // Without a dialog the variables stay empty, and the comparison of the title below
            // reports it.
            if (!dialog) return;
            title = dialog->windowTitle();
            if (auto* label = dialog->findChild<QLabel*>()) {
                // Geometry and sizes are copied while the dialog is open, since the label may be
                // gone once it has closed.
                labelGeometry = label->geometry();
                // A label without a picture returns a null pixmap, whose size is 0 by 0; the row
                // without the icon folder expects just that.
                pictureSize = label->pixmap(Qt::ReturnByValue).size();
                enclosed = dialog->rect().contains(label->geometry());
            }
            // Ends the modal loop, without which the click below would wait for a user.
            dialog->close();
        });
        built.ui.Button_donate->click();
        QCOMPARE(title, utf8("Thanks a lot！"));
        // The same in both rows: the label keeps its place and size when there is no picture to
        // show.
        QCOMPARE(labelGeometry, QRect(10, 10, 370, 203));
        QVERIFY(enclosed);
        QCOMPARE(pictureSize, withPicture ? QSize(370, 203) : QSize(0, 0));
        // Opening and closing the dialog must leave every setting and all four boxes as they were.
        QVERIFY(snapshot(built.ui) == before);
    }
};

QTEST_MAIN(WindowSlotsTest)
#include "test_window_slots.moc"
