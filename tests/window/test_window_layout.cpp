// The built window against its fixed layout: widgets, stacking, palettes, fonts, icons, captions.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenuBar>
#include <QMovie>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

#include "program_data.h"
#include "window_fixture.h"
#include "window_font.h"

namespace {

// The horizontal room a push button's icon and caption take, as the style lays them out.
int button_label_width(const QPushButton& button) {
    // Icon width, a gap of 4 pixels and the caption's bounding width: a 16 pixel icon beside an 18
    // pixel text takes 16 + 4 + 18 = 38. Without an icon neither its width nor the gap counts.
    const QRect text = button.fontMetrics().boundingRect(button.text());
    return (button.icon().isNull() ? 0 : button.iconSize().width() + 4) + text.width();
}

// Asks the style for the area left to icon and caption inside the frame, in the button's own
// coordinates. initFrom copies the button's state, rectangle and font metrics into the option,
// which the style needs for its answer.
QRect button_contents(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

// The same question for a check box: the answer is the area of the caption, without the indicator.
QRect check_box_contents(const QCheckBox& box) {
    QStyleOptionButton option;
    option.initFrom(&box);
    return box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
}

// The pixels a label's caption inks when drawn alone into a box of the given size.
QImage caption_alone(const QLabel& label, const QSize& size) {
    // The copy has no parent and no siblings, so nothing can cover its text. Font, alignment and
    // text are what it takes over from the original, and the size comes from the caller.
    QLabel copy;
    copy.setFont(label.font());
    copy.setAlignment(label.alignment());
    copy.setText(label.text());
    copy.resize(size);
    QImage image(size, QImage::Format_RGB32);
    // DrawChildren alone leaves the widget's background out of the rendering, so the white laid
    // down here stays wherever no text is drawn. inked() relies on that.
    image.fill(Qt::white);
    copy.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The bounding box of the inked pixels, and how many there are.
QRect inked(const QImage& image, int* count) {
    // Starts as a null rectangle and stays null if no pixel is inked.
    QRect box;
    *count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                // Uniting with a null rectangle gives the other one, so the first inked pixel
                // seeds the box. Pixels at (2,3) and (5,4) give a box at (2,3) that is 4 wide and
                // 2 high.
                box |= QRect(x, y, 1, 1);
                ++*count;
            }
    return box;
}

}  // namespace

// Builds one window in initTestCase and lets nearly all tests read it, so a test that changes its
// state has to put it back. Table rows name widgets by object name, and member() turns that name
// into the pointer taken from the Ui_MainWindow fields. The helpers above measure captions for
// captionsFitTheirBoxes.
class WindowLayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchFolder> folder;
    // Declared after the folder, so it is also destroyed before it if cleanupTestCase does not
    // run.
    std::unique_ptr<BuiltWindow> built;
    // Object name to widget, filled once in initTestCase. The widgets belong to the window, so
    // these pointers are valid only as long as it exists.
    QHash<QString, QWidget*> members;

    // Gives a null pointer for an unknown name, which widgetTree reports as a missing member.
    QWidget* member(const QString& name) const { return members.value(name); }

  private slots:
    void initTestCase() {
        // The application font comes before the window, because widgets take their default font
        // from it; fonts() compares their family with it later.
        QApplication::setFont(window_font());
        folder = std::make_unique<ScratchFolder>();
        // The pictures have to be in place before the window is built, since it loads them by
        // relative paths such as ./welcome.png while it is set up.
        program_data::write_missing(folder->path());
        built = std::make_unique<BuiltWindow>();
        const Ui_MainWindow& ui = built->ui;
        // clang-format off
        const std::initializer_list<QWidget*> all{ui.listView, ui.label, ui.listView_2, ui.label_2,
            ui.listWidget, ui.label_3, ui.listWidget_2, ui.Button_inputImages, ui.Button_donate,
            ui.Button_inputVideo, ui.Button_OutputDir, ui.label_4, ui.label_5, ui.showResult,
            ui.Mode, ui.Model, ui.label_6, ui.label_7, ui.label_8, ui.label_27, ui.label_28,
            ui.line, ui.label_9, ui.Color, ui.label_10, ui.label_11, ui.label_12, ui.label_showimg,
            ui.text_inputDir, ui.text_InputVideoDir, ui.text_SavePath, ui.openGLWidget,
            ui.text_resultOutput, ui.Button_stop, ui.Button_start};
        // clang-format on
        for (QWidget* widget : all) members.insert(widget->objectName(), widget);
    }

    void cleanupTestCase() {
        // Taken down in the reverse order of creation: the window goes while the folder with its
        // pictures still exists.
        built.reset();
        folder.reset();
    }

    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    void mainWindowIsFixedAndTitled() {
        QMainWindow& window = built->window;
        QCOMPARE(window.objectName(), QStringLiteral("Matting tool"));
        QVERIFY(window.isEnabled());
        QCOMPARE(window.size(), QSize(833, 440));
        QCOMPARE(window.minimumSize(), QSize(833, 440));
        QCOMPARE(window.maximumSize(), QSize(833, 440));
        QCOMPARE(window.windowTitle(), QStringLiteral("matting tool by Tesmo"));
        QCOMPARE(window.centralWidget(), built->ui.centralwidget);
        QCOMPARE(built->ui.centralwidget->objectName(), QStringLiteral("centralwidget"));
    }

    void menuAndStatusBars() {
        const Ui_MainWindow& ui = built->ui;
        QCOMPARE(built->window.menuBar(), ui.menubar);
        QCOMPARE(ui.menubar->objectName(), QStringLiteral("menubar"));
        QCOMPARE(ui.menubar->geometry(), QRect(0, 0, 833, 27));
        QVERIFY(ui.menubar->actions().isEmpty());
        QCOMPARE(built->window.statusBar(), ui.statusbar);
        QCOMPARE(ui.statusbar->objectName(), QStringLiteral("statusbar"));
        QVERIFY(ui.statusbar->currentMessage().isEmpty());
    }

    void widgetTree_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");
        // Adds one row whose name is the widget's object name. Widgets are enabled unless the row
        // says otherwise, as the two list views do.
        const auto row = [](const char* name, const char* cls, QRect geometry,
                            bool enabled = true) {
            QTest::newRow(name) << QString::fromLatin1(cls) << geometry << enabled;
        };
        // Geometry is x, y, width and height inside the central widget. This view covers columns 0
        // to 320 and listView_2 starts at 330, which leaves 9 columns between them.
        row("listView", "QListView", {0, 10, 321, 401}, false);
        row("label", "QLabel", {20, 60, 74, 12});
        row("listView_2", "QListView", {330, 10, 501, 401}, false);
        row("label_2", "QLabel", {20, 130, 71, 16});
        row("listWidget", "QListWidget", {10, 40, 301, 231});
        row("label_3", "QLabel", {20, 20, 54, 12});
        row("listWidget_2", "QListWidget", {10, 300, 301, 101});
        row("Button_inputImages", "QPushButton", {270, 82, 41, 31});
        row("Button_donate", "QPushButton", {540, 20, 90, 23});
        row("Button_inputVideo", "QPushButton", {270, 150, 41, 31});
        row("Button_OutputDir", "QPushButton", {270, 220, 41, 31});
        row("label_4", "QLabel", {20, 280, 54, 12});
        row("label_5", "QLabel", {20, 200, 81, 16});
        row("showResult", "QCheckBox", {20, 320, 91, 16});
        row("Mode", "QSlider", {210, 320, 41, 22});
        row("Model", "QSlider", {220, 55, 41, 22});
        row("label_6", "QLabel", {150, 310, 41, 31});
        row("label_7", "QLabel", {200, 300, 31, 21});
        row("label_8", "QLabel", {240, 300, 31, 21});
        row("label_27", "QLabel", {180, 55, 41, 21});
        row("label_28", "QLabel", {265, 55, 41, 21});
        row("line", "QFrame", {110, 310, 20, 41});
        row("label_9", "QLabel", {200, 350, 31, 21});
        row("Color", "QSlider", {210, 370, 91, 22});
        row("label_10", "QLabel", {280, 350, 41, 21});
        row("label_11", "QLabel", {50, 360, 141, 31});
        row("label_12", "QLabel", {240, 350, 31, 21});
        row("label_showimg", "QLabel", {340, 50, 481, 282});
        row("text_inputDir", "QTextBrowser", {20, 80, 251, 31});
        row("text_InputVideoDir", "QTextBrowser", {20, 150, 251, 31});
        row("text_SavePath", "QTextBrowser", {20, 220, 251, 31});
        // Same corner as label_showimg and one row less in height, so the two overlap entirely and
        // only the stacking order decides which is seen.
        row("openGLWidget", "QOpenGLWidget", {340, 50, 481, 281});
        row("text_resultOutput", "QTextBrowser", {340, 350, 481, 51});
        row("Button_stop", "QPushButton", {730, 20, 90, 23});
        row("Button_start", "QPushButton", {340, 20, 90, 23});
    }

    void widgetTree() {
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(bool, enabled);
        // The row name doubles as the object name, so a mistyped row ends at the null check below
        // and not in a crash.
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QWidget* widget = member(name);
        QVERIFY2(widget, "no member for this object name");
        // Ties the object name to the field: the search through the window must come to the very
        // widget that the Ui_MainWindow field points to.
        QCOMPARE(built->window.findChild<QWidget*>(name), widget);
        QCOMPARE(widget->parentWidget(), built->ui.centralwidget);
        // The meta-object gives the class of the object itself, so a subclass with its own
        // Q_OBJECT would not pass as its base.
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->isEnabled(), enabled);
    }

    void widgetsKeepTheirSettings() {
        const Ui_MainWindow& ui = built->ui;
        QCOMPARE(ui.line->frameShape(), QFrame::VLine);
        QCOMPARE(ui.line->frameShadow(), QFrame::Sunken);
        // The picture area is pinned to its size from both sides, so a picture of another size
        // cannot stretch the label.
        QCOMPARE(ui.label_showimg->minimumSize(), QSize(481, 282));
        QCOMPARE(ui.label_showimg->maximumSize(), QSize(481, 282));
        QVERIFY(ui.showResult->isCheckable());
        QVERIFY(ui.showResult->isChecked());
        // The controller's own flag has to agree with the ticked box from the start, because the
        // slot runs only when the box changes.
        QVERIFY(ui.show);
    }

    void switchesStartAtZero_data() {
        QTest::addColumn<int>("maximum");
        // The maximum is also the number of steps: 1 makes a two-way switch, and 2 gives Color its
        // three positions.
        QTest::newRow("Mode") << 1;
        QTest::newRow("Model") << 1;
        QTest::newRow("Color") << 2;
    }

    void switchesStartAtZero() {
        QFETCH(int, maximum);
        auto* slider = qobject_cast<QSlider*>(member(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(slider);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), maximum);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
    }

    // Qt keeps child widgets in stacking order, the lowest first, and raising a widget moves it to
    // the end of the list. The expected list therefore fixes what covers what: label_showimg comes
    // last and lies above openGLWidget. Children that are not widgets take no part in stacking and
    // are skipped.
    void stackingOrder() {
        QStringList bottomToTop;
        for (QObject* child : built->ui.centralwidget->children())
            if (child->isWidgetType()) bottomToTop << child->objectName();
        // clang-format off
        const QStringList expected{"listView", "listView_2", "listWidget", "label", "label_2",
            "label_3", "listWidget_2", "Button_inputImages", "Button_inputVideo", "Button_donate",
            "label_4", "label_5", "Button_OutputDir", "showResult", "label_7", "label_27", "Mode",
            "Model", "label_8", "label_28", "label_6", "line", "label_9", "Color", "label_10",
            "label_11", "label_12", "text_inputDir", "text_InputVideoDir", "text_SavePath",
            "openGLWidget", "text_resultOutput", "Button_stop", "Button_start", "label_showimg"};
        // clang-format on
        QCOMPARE(bottomToTop, expected);
    }

    void palettes_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("group");
        QTest::addColumn<QColor>("color");
        // The lists are checked by their background (Base), the two heading labels by their text
        // colour (WindowText). Active and inactive share a colour, and disabled has its own.
        const QColor list(235, 235, 235), listOff(240, 240, 240), heading(0, 118, 177),
            headingOff(120, 120, 120);
        // Role and group travel through the table as plain int and are cast back to the palette's
        // enums in palettes().
        for (const char* name : {"listWidget", "listWidget_2"}) {
            QTest::addRow("%s active", name)
                << name << int(QPalette::Base) << int(QPalette::Active) << list;
            QTest::addRow("%s inactive", name)
                << name << int(QPalette::Base) << int(QPalette::Inactive) << list;
            QTest::addRow("%s disabled", name)
                << name << int(QPalette::Base) << int(QPalette::Disabled) << listOff;
        }
        for (const char* name : {"label_3", "label_4"}) {
            QTest::addRow("%s active", name)
                << name << int(QPalette::WindowText) << int(QPalette::Active) << heading;
            QTest::addRow("%s inactive", name)
                << name << int(QPalette::WindowText) << int(QPalette::Inactive) << heading;
            QTest::addRow("%s disabled", name)
                << name << int(QPalette::WindowText) << int(QPalette::Disabled) << headingOff;
        }
    }

    void palettes() {
        QFETCH(QString, widget);
        QFETCH(int, role);
        QFETCH(int, group);
        QFETCH(QColor, color);
        const QBrush brush =
            member(widget)->palette().brush(QPalette::ColorGroup(group), QPalette::ColorRole(role));
        QCOMPARE(brush.color(), color);
        // A brush can carry the right colour under another style, even one that paints nothing, so
        // the pattern is checked as well.
        QCOMPARE(brush.style(), Qt::SolidPattern);
    }

    void fonts_data() {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("weight");
        // 50 and 75 are QFont::Normal and QFont::Bold on the weight scale that runs to 99. Bold
        // and weight are both listed, because bold() alone would also be true for other heavy
        // weights.
        QTest::newRow("label_3 plain") << "label_3" << 10 << false << 50;
        QTest::newRow("label_4 plain") << "label_4" << 10 << false << 50;
        QTest::newRow("label_6 bold") << "label_6" << 10 << true << 75;
        QTest::newRow("label_11 bold") << "label_11" << 10 << true << 75;
    }

    void fonts() {
        QFETCH(QString, widget);
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        QFETCH(int, weight);
        const QFont font = member(widget)->font();
        QCOMPARE(font.pointSize(), pointSize);
        QCOMPARE(font.bold(), bold);
        QCOMPARE(font.weight(), weight);
        QVERIFY(!font.italic());
        // QFontInfo names the family that is really used after font matching, so both sides are
        // compared as resolved and not as requested.
        QCOMPARE(QFontInfo(font).family(), QFontInfo(QApplication::font()).family());
    }

    void icons() {
        const Ui_MainWindow& ui = built->ui;
        const QIcon directory = ui.Button_inputImages->icon();
        QVERIFY(!directory.isNull());
        // Copies of a QIcon share their cache key while icons loaded separately get different
        // ones, so equal keys mean that the three directory buttons hold copies of one icon.
        QCOMPARE(ui.Button_inputVideo->icon().cacheKey(), directory.cacheKey());
        QCOMPARE(ui.Button_OutputDir->icon().cacheKey(), directory.cacheKey());
        QVERIFY(!ui.Button_start->icon().isNull());
        QVERIFY(!ui.Button_stop->icon().isNull());
        QVERIFY(ui.Button_start->icon().cacheKey() != ui.Button_stop->icon().cacheKey());
        QVERIFY(ui.Button_start->icon().cacheKey() != directory.cacheKey());
        // This button has no icon of its own: its picture comes from the hover rule of the style
        // sheet, through another relative path.
        QVERIFY(ui.Button_donate->icon().isNull());
        QCOMPARE(ui.Button_donate->styleSheet(),
                 QStringLiteral("QPushButton:hover{border-image: url(./icon/donate.png)}"));
    }

    // Builds a second window of its own, leaving the shared one alone. The empty folder has to be
    // made first, so that the relative picture paths find nothing during the build. The window
    // must still come up, with null icons and its title in place.
    void missingPicturesLeaveTheirPlacesEmpty() {
        const ScratchFolder empty;
        const BuiltWindow bare;
        for (QPushButton* button :
             {bare.ui.Button_inputImages, bare.ui.Button_inputVideo, bare.ui.Button_OutputDir,
              bare.ui.Button_start, bare.ui.Button_stop})
            QVERIFY2(button->icon().isNull(), qPrintable(button->objectName()));
        // The label has its movie even without the file; only the frame is missing.
        QVERIFY(bare.ui.label_showimg->movie());
        QVERIFY(bare.ui.label_showimg->movie()->currentPixmap().isNull());
        QCOMPARE(bare.window.windowTitle(), QStringLiteral("matting tool by Tesmo"));
    }

    void welcomePictureFillsThePictureArea() {
        QMovie* welcome = built->ui.label_showimg->movie();
        QVERIFY(welcome);
        QCOMPARE(welcome->fileName(), QStringLiteral("./welcome.png"));
        // Equal sizes mean that the welcome picture covers its label exactly, with no border and
        // nothing cut off.
        QCOMPARE(welcome->currentPixmap().size(), built->ui.label_showimg->size());
    }

    void donateShowsItsPictureOnlyUnderThePointer() {
        QPushButton* donate = built->ui.Button_donate;
        const QImage picture(folder->path("icon/donate.png"));
        const QPoint spot(4, 11);  // gradient, clear of the heart and the word
        const QColor expected = picture.pixelColor(spot);
        // Grabs the button as it looks at this moment and compares one pixel with the same spot in
        // the file. Each channel may be off by up to 3: 200 against 203 still counts as the
        // picture, 204 does not.
        const auto showsPicture = [&] {
            const QColor c = donate->grab().toImage().pixelColor(spot);
            return qAbs(c.red() - expected.red()) <= 3 && qAbs(c.green() - expected.green()) <= 3 &&
                   qAbs(c.blue() - expected.blue()) <= 3;
        };
        built->window.show();
        // Hover depends on mouse events reaching a window that is really on screen, so the moves
        // wait for it to be exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&built->window));
        // The pointer may start anywhere, even over the donate button, so it is first sent to
        // another widget to get a known state.
        QTest::mouseMove(built->ui.Button_start);
        QVERIFY(!showsPicture());
        QTest::mouseMove(donate);
        QVERIFY(showsPicture());
        QTest::mouseMove(built->ui.Button_stop);
        QVERIFY(!showsPicture());
        // The window is shared, so it is hidden again for the tests that follow.
        built->window.hide();
    }

    void captions_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("label") << "Input Images";
        QTest::newRow("label_2") << "Input Video";
        QTest::newRow("label_3") << "Data";
        QTest::newRow("Button_inputImages") << "Dir";
        QTest::newRow("Button_inputVideo") << "Dir";
        // An empty caption is a requirement here, not a gap: the button shows a picture and no
        // words. The row also keeps captionsFitTheirBoxes from having anything to measure for it.
        QTest::newRow("Button_donate") << "";
        QTest::newRow("label_4") << "Advance";
        QTest::newRow("label_5") << "Output Dir";
        QTest::newRow("Button_OutputDir") << "Dir";
        QTest::newRow("showResult") << "Show Result";
        QTest::newRow("label_6") << "mode:";
        QTest::newRow("label_7") << "vedio";
        QTest::newRow("label_8") << "image";
        QTest::newRow("label_27") << "Model1";
        QTest::newRow("label_28") << "Model2";
        QTest::newRow("label_9") << "green";
        QTest::newRow("label_10") << "alpha";
        QTest::newRow("label_11") << "background color:";
        // Compared character by character, so the leading space belongs to the caption.
        QTest::newRow("label_12") << " blue";
        QTest::newRow("Button_stop") << "Close Run";
        QTest::newRow("Button_start") << "Start Run";
    }

    void captions() {
        QFETCH(QString, text);
        // Labels, push buttons and check boxes have no common base class with a text() method, but
        // all have a property of that name, so one line serves them all.
        QCOMPARE(member(QString::fromLatin1(QTest::currentDataTag()))->property("text").toString(),
                 text);
    }

    void hintsAfterBuild() {
        const Ui_MainWindow& ui = built->ui;
        // The leading spaces are part of the text and are compared too.
        QCOMPARE(ui.text_inputDir->toPlainText(), QStringLiteral("                    NO"));
        QCOMPARE(ui.text_InputVideoDir->toPlainText(), QString::fromUtf8("点击'Dir'选择视频"));
        QCOMPARE(ui.text_SavePath->toPlainText(), QString::fromUtf8("点击'Dir'选择保存位置"));
        // toPlainText puts a newline between paragraphs, so comparing the split list fixes the
        // number of lines as well as their wording.
        QCOMPARE(
            ui.text_resultOutput->toPlainText().split(QLatin1Char('\n')),
            QStringList({QString::fromUtf8("模型一（仅支持图片处理）：处理速度较快，但效果较差."),
                         QString::fromUtf8("请根据需求选择Model.")}));
    }

    // No caption is cut by its own box or hidden under a widget stacked above it.
    void captionsFitTheirBoxes_data() {
        QTest::addColumn<QString>("widget");
        // The rows come from the map that initTestCase filled, so a newly listed widget with a
        // caption is checked without a new row here. Widgets with an empty caption and text
        // browsers are left out, and the order of the rows is that of the hash.
        for (QWidget* widget : members)
            if (!widget->property("text").toString().isEmpty() &&
                !qobject_cast<QTextBrowser*>(widget))
                QTest::newRow(qPrintable(widget->objectName())) << widget->objectName();
    }

    // Each branch finds the rectangle the caption takes, in the widget's own coordinates: by
    // counting drawn pixels for a label, by the style's measures for a button or check box. The
    // common part then asks whether that rectangle lies inside the widget and clear of everything
    // stacked above it.
    void captionsFitTheirBoxes() {
        QFETCH(QString, widget);
        QWidget* box = member(widget);
        QRect ink;
        if (auto* label = qobject_cast<QLabel*>(box)) {
            // Drawn in a larger box (shifted by whole pixels), a cut caption shows more ink.
            int inBox = 0, unbounded = 0;
            ink = inked(caption_alone(*label, label->size()), &inBox);
            // Half of 40 and half of 20 are whole numbers, so a centred caption moves by exactly
            // 20 and 10 pixels and its antialiasing stays the same. With an odd difference the two
            // counts might differ without any cut.
            inked(caption_alone(*label, label->size() + QSize(40, 20)), &unbounded);
            QCOMPARE(inBox, unbounded);
        } else if (auto* button = qobject_cast<QPushButton*>(box)) {
            const QRect contents = button_contents(*button);
            const int width = button_label_width(*button);
            // Centres the label in the contents area: contents from x 2, 37 wide, with a label of
            // 31 start at 2 + (37 - 31) / 2 = 5.
            ink = QRect(contents.x() + (contents.width() - width) / 2, contents.y(), width,
                        contents.height());
            // A label wider than its area would be cut, and the failure message gives both widths.
            QVERIFY2(width <= contents.width(),
                     qPrintable(QStringLiteral("%1 > %2").arg(width).arg(contents.width())));
        } else if (auto* check = qobject_cast<QCheckBox*>(box)) {
            const QRect contents = check_box_contents(*check);
            // A check box caption is not centred: it starts at the left edge of the contents area.
            ink = QRect(
                contents.topLeft(),
                QSize(check->fontMetrics().boundingRect(check->text()).width(), contents.height()));
        } else {
            // A captioned widget of a new class needs its own way of measuring above; failing here
            // keeps it from passing unmeasured.
            QFAIL("a captioned widget of another class");
        }
        // A null rectangle is contained in no other, so a label that drew nothing at all fails
        // here too.
        QVERIFY2(box->rect().contains(ink), qPrintable(QStringLiteral("caption at %1,%2 %3x%4")
                                                           .arg(ink.x())
                                                           .arg(ink.y())
                                                           .arg(ink.width())
                                                           .arg(ink.height())));
        const QObjectList siblings = built->ui.centralwidget->children();
        // Sibling geometries are relative to the central widget, so the ink is moved there first:
        // ink at (0,1) in a label at (20,60) becomes (20,61).
        const QRect placed = ink.translated(box->pos());
        // Children after this one in the list are stacked above it, so those before it need no
        // look. Only geometry counts: a widget that is hidden or partly transparent is treated as
        // covering its whole rectangle.
        for (int i = siblings.indexOf(box) + 1; i < siblings.size(); ++i) {
            auto* above = qobject_cast<QWidget*>(siblings.at(i));
            QVERIFY2(!above || !above->geometry().intersects(placed),
                     qPrintable(above->objectName()));
        }
    }
};

// Creates the QApplication before the test object runs, which the widgets, fonts and styles used
// above require.
QTEST_MAIN(WindowLayoutTest)
#include "test_window_layout.moc"
