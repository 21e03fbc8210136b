// setupUi: the fixed 833 x 440 form, every widget at its absolute position.
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTextBrowser>
#include <initializer_list>

#include "ui_main_window.h"
#include "window_texts.h"

namespace {

// Every child widget of the form is made here. The position is relative to parent and no layout
// manager is involved, so a widget stays exactly where its rectangle puts it. The type needs a
// constructor that takes just the parent.
template <class Widget>
Widget* place(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new Widget(parent);  // owned by parent
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(geometry);
    return widget;
}

// For captions that must stay on one line: a text wider than its box is cut off, not wrapped, so a
// longer caption needs a wider rectangle.
QLabel* caption_label(QWidget* parent, const char* name, const QRect& geometry) {
    QLabel* label = place<QLabel>(parent, name, geometry);
    label->setWordWrap(false);
    return label;
}

// The minimum stays at Qt's default of 0, so the slider yields 0 to maximum: a maximum of 1 makes
// a two-way switch, 2 a three-way one.
QSlider* switch_slider(QWidget* parent, const char* name, const QRect& geometry, int maximum) {
    QSlider* slider = place<QSlider>(parent, name, geometry);
    slider->setMaximum(maximum);
    slider->setOrientation(Qt::Horizontal);
    // A click on the groove moves one page; the default page of 10 would jump to the far end.
    slider->setPageStep(1);
    return slider;
}

// One solid brush for the active and inactive groups, another for the disabled one.
QPalette role_palette(QPalette::ColorRole role, const QColor& enabled, const QColor& disabled) {
    // Roles that are not set here keep coming from the application's palette.
    QPalette palette;
    palette.setBrush(QPalette::Active, role, QBrush(enabled, Qt::SolidPattern));
    palette.setBrush(QPalette::Inactive, role, QBrush(enabled, Qt::SolidPattern));
    palette.setBrush(QPalette::Disabled, role, QBrush(disabled, Qt::SolidPattern));
    return palette;
}

// Base is the background that item views paint, so this greys the list boxes.
QPalette list_background_palette() {
    return role_palette(QPalette::Base, QColor(235, 235, 235), QColor(240, 240, 240));
}

// WindowText is the colour a label draws its text in.
QPalette heading_palette() {
    return role_palette(QPalette::WindowText, QColor(0, 118, 177), QColor(120, 120, 120));
}

// Starts from the application font and so keeps its families, but the point size replaces the
// pixel size set there. Weight 50 is normal on Qt 5's scale of 0 to 99, in step with
// setBold(false).
QFont plain_font() {
    QFont font;
    font.setPointSize(10);
    font.setBold(false);
    font.setItalic(false);
    font.setWeight(50);
    return font;
}

// Weight 75 is Qt 5's bold, the same value setBold(true) gives.
QFont bold_font() {
    QFont font;
    font.setPointSize(10);
    font.setBold(true);
    font.setWeight(75);
    return font;
}

// The path is relative, so the process must run in the program folder. A picture that cannot be
// loaded raises no error; the button then shows its text alone.
QIcon file_icon(const char* path) {
    QIcon icon;
    icon.addPixmap(QPixmap(QString::fromUtf8(path)), QIcon::Normal, QIcon::Off);
    return icon;
}

QPushButton* icon_button(QWidget* parent, const char* name, const QRect& geometry,
                         const QIcon& icon) {
    QPushButton* button = place<QPushButton>(parent, name, geometry);
    button->setIcon(icon);
    return button;
}

}  // namespace

// Creates the widgets first, then stacks them, attaches the menu and status bars, and leaves the
// texts to retranslateUi, which uses nearly all the pointers set here. The slider slots write into
// text boxes created further down, so no slider may change its value before those exist.
void Ui_MainWindow::setupUi(QMainWindow* MainWindow) {
    MainWindow->setObjectName(QStringLiteral("Matting tool"));
    MainWindow->setEnabled(true);
    MainWindow->resize(833, 440);
    // Equal minimum and maximum sizes keep the user from resizing the window, which the absolute
    // positions could not follow.
    MainWindow->setMinimumSize(QSize(833, 440));
    MainWindow->setMaximumSize(QSize(833, 440));

    centralwidget = new QWidget(MainWindow);  // handed to the main window below
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    QWidget* const form = centralwidget;

    listView = place<QListView>(form, "listView", QRect(0, 10, 321, 401));
    // Only a background panel: disabled, it takes neither clicks nor focus.
    listView->setEnabled(false);
    label = caption_label(form, "label", QRect(20, 60, 74, 12));
    listView_2 = place<QListView>(form, "listView_2", QRect(330, 10, 501, 401));
    listView_2->setEnabled(false);
    label_2 = caption_label(form, "label_2", QRect(20, 130, 71, 16));
    listWidget = place<QListWidget>(form, "listWidget", QRect(10, 40, 301, 231));
    listWidget->setPalette(list_background_palette());
    label_3 = place<QLabel>(form, "label_3", QRect(20, 20, 54, 12));
    label_3->setPalette(heading_palette());
    label_3->setFont(plain_font());
    listWidget_2 = place<QListWidget>(form, "listWidget_2", QRect(10, 300, 301, 101));
    listWidget_2->setPalette(list_background_palette());

    // One icon serves all three Dir buttons; copies of a QIcon share their data.
    const QIcon directory_icon = file_icon("./icon/inputDir.png");
    Button_inputImages =
        icon_button(form, "Button_inputImages", QRect(270, 82, 41, 31), directory_icon);
    Button_donate = place<QPushButton>(form, "Button_donate", QRect(540, 20, 90, 23));
    // The picture appears only while the pointer is over the button, and its path too is resolved
    // from the working directory.
    Button_donate->setStyleSheet(
        QStringLiteral("QPushButton:hover{border-image: url(./icon/donate.png)}"));
    Button_inputVideo =
        icon_button(form, "Button_inputVideo", QRect(270, 150, 41, 31), directory_icon);
    Button_OutputDir =
        icon_button(form, "Button_OutputDir", QRect(270, 220, 41, 31), directory_icon);
    label_4 = place<QLabel>(form, "label_4", QRect(20, 280, 54, 12));
    label_4->setPalette(heading_palette());
    label_4->setFont(plain_font());
    label_5 = caption_label(form, "label_5", QRect(20, 200, 81, 16));

    showResult = place<QCheckBox>(form, "showResult", QRect(20, 320, 91, 16));
    showResult->setCheckable(true);
    showResult->setChecked(true);
    // clicked reports the user's clicks but not setChecked, so the initial tick never reaches
    // changeShow; retranslateUi copies it into show instead.
    connect(showResult, &QCheckBox::clicked, this, &Ui_MainWindow::changeShow);
    // Position 0 stands for video and 1 for images, as choose_video and choose_input test it.
    Mode = switch_slider(form, "Mode", QRect(210, 320, 41, 22), 1);
    // Unlike clicked, valueChanged also fires when code moves the slider, so mode and the hints
    // follow either way.
    connect(Mode, &QSlider::valueChanged, this, &Ui_MainWindow::ModeChanged);
    Model = switch_slider(form, "Model", QRect(220, 55, 41, 22), 1);
    connect(Model, &QSlider::valueChanged, this, &Ui_MainWindow::ModelChanged);

    label_6 = caption_label(form, "label_6", QRect(150, 310, 41, 31));
    label_6->setFont(bold_font());
    label_7 = caption_label(form, "label_7", QRect(200, 300, 31, 21));
    label_8 = caption_label(form, "label_8", QRect(240, 300, 31, 21));
    label_27 = caption_label(form, "label_27", QRect(180, 55, 41, 21));
    label_28 = caption_label(form, "label_28", QRect(265, 55, 41, 21));
    line = place<QFrame>(form, "line", QRect(110, 310, 20, 41));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    label_9 = caption_label(form, "label_9", QRect(200, 350, 31, 21));
    // Three positions, 0 to 2, under captions that read green, blue, alpha from left to right.
    Color = switch_slider(form, "Color", QRect(210, 370, 91, 22), 2);
    connect(Color, &QSlider::valueChanged, this, &Ui_MainWindow::ColorChanged);
    label_10 = caption_label(form, "label_10", QRect(280, 350, 41, 21));
    label_11 = caption_label(form, "label_11", QRect(50, 360, 141, 31));
    label_11->setFont(bold_font());
    label_12 = caption_label(form, "label_12", QRect(240, 350, 31, 21));

    label_showimg = caption_label(form, "label_showimg", QRect(340, 50, 481, 282));
    // One pixel taller than openGLWidget at the same corner (282 against 281), so the label hides
    // it completely.
    label_showimg->setMinimumSize(QSize(481, 282));
    label_showimg->setMaximumSize(QSize(481, 282));
    text_inputDir = place<QTextBrowser>(form, "text_inputDir", QRect(20, 80, 251, 31));
    // This prompt and the video one below last only until retranslateUi writes the hints for the
    // current mode; the save path hint stays until choose_output replaces it.
    text_inputDir->setPlainText(QStringLiteral("click right button to select images directory."));
    text_InputVideoDir = place<QTextBrowser>(form, "text_InputVideoDir", QRect(20, 150, 251, 31));
    text_InputVideoDir->setPlainText(QStringLiteral("click right button to select a video."));
    text_SavePath = place<QTextBrowser>(form, "text_SavePath", QRect(20, 220, 251, 31));
    text_SavePath->setPlainText(window_texts::text(window_texts::kSavePathHint));
    openGLWidget = place<QOpenGLWidget>(form, "openGLWidget", QRect(340, 50, 481, 281));
    text_resultOutput = place<QTextBrowser>(form, "text_resultOutput", QRect(340, 350, 481, 51));

    const QIcon stop_icon = file_icon("./icon/stop.png");
    const QIcon start_icon = file_icon("./icon/start.png");
    Button_stop = icon_button(form, "Button_stop", QRect(730, 20, 90, 23), stop_icon);
    Button_start = icon_button(form, "Button_start", QRect(340, 20, 90, 23), start_icon);

    // Raised bottom to top: the list views are the panels, label_showimg covers the GL area.
    // clang-format off
    const std::initializer_list<QWidget*> bottom_to_top{listView, listView_2, listWidget, label,
        label_2, label_3, listWidget_2, Button_inputImages, Button_inputVideo, Button_donate,
        label_4, label_5, Button_OutputDir, showResult, label_7, label_27, Mode, Model, label_8,
        label_28, label_6, line, label_9, Color, label_10, label_11, label_12, text_inputDir,
        text_InputVideoDir, text_SavePath, openGLWidget, text_resultOutput, Button_stop,
        Button_start, label_showimg};
    // clang-format on
    for (QWidget* widget : bottom_to_top) widget->raise();

    MainWindow->setCentralWidget(centralwidget);
    menubar = new QMenuBar(MainWindow);  // handed to the main window below
    menubar->setGeometry(QRect(0, 0, 833, 27));
    menubar->setObjectName(QStringLiteral("menubar"));
    MainWindow->setMenuBar(menubar);
    statusbar = new QStatusBar(MainWindow);  // handed to the main window below
    statusbar->setObjectName(QStringLiteral("statusbar"));
    MainWindow->setStatusBar(statusbar);
    // Needs statusbar to exist, as the job's label and progress bar sit in it.
    build_job_status();

    // Comes after all widgets are built, since it dereferences them without a check.
    retranslateUi(MainWindow);
    // Looks for slots of MainWindow itself named on_<object name>_<signal>; this controller's own
    // slots are connected explicitly.
    QMetaObject::connectSlotsByName(MainWindow);
}
