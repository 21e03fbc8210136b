// retranslateUi: captions, the welcome picture, the first hints and the push buttons' wiring.
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMovie>
#include <QPushButton>
#include <QSlider>

#include "ui_main_window.h"
#include "window_texts.h"

namespace {

// Looks the source text up in the window's translation context; without a matching translation the
// source itself comes back.
QString caption(const char* source) {
    return window_texts::text(source);
}

}  // namespace

// Besides setting texts it connects the push buttons, so it should run once per form: after a
// second call one click would run its slot twice.
void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow) {
    MainWindow->setWindowTitle(caption("matting tool by Tesmo"));
    label->setText(caption("Input Images"));
    label_2->setText(caption("Input Video"));
    label_3->setText(caption("Data"));
    Button_inputImages->setText(caption("Dir"));
    Button_inputVideo->setText(caption("Dir"));
    Button_donate->setText(caption(""));
    label_4->setText(caption("Advance"));
    label_5->setText(caption("Output Dir"));
    Button_OutputDir->setText(caption("Dir"));
    showResult->setText(caption("Show Result"));
    label_6->setText(caption("mode:"));
    label_7->setText(caption("vedio"));
    label_8->setText(caption("image"));
    label_27->setText(caption("Model1"));
    label_28->setText(caption("Model2"));
    label_9->setText(caption("green"));
    label_10->setText(caption("alpha"));
    label_11->setText(caption("background color:"));
    label_12->setText(caption(" blue"));
    Button_stop->setText(caption("Close Run"));
    Button_start->setText(caption("Start Run"));

    auto* welcome = new QMovie(QStringLiteral("./welcome.png"), QByteArray(),
                               label_showimg);  // owned by the label
    // The label does not scale a movie, so the picture should have the label's size, 481 x 282.
    label_showimg->setMovie(welcome);
    welcome->start();

    // No slider has moved yet, so no slot has written the hints. With Mode at 0 the video box gets
    // its prompt and the images box the NO text.
    show_mode_hints(Mode->value());
    show_model_hint(Model->value());

    // The slots are virtual, so an override in a subclass is what a click runs.
    connect(Button_inputImages, &QPushButton::clicked, this, &Ui_MainWindow::choose_input);
    connect(Button_inputVideo, &QPushButton::clicked, this, &Ui_MainWindow::choose_video);
    connect(Button_OutputDir, &QPushButton::clicked, this, &Ui_MainWindow::choose_output);
    connect(Button_stop, &QPushButton::clicked, this, &Ui_MainWindow::stop);
    connect(Button_start, &QPushButton::clicked, this, &Ui_MainWindow::start);
    connect(Button_donate, &QPushButton::clicked, this, &Ui_MainWindow::fault_show_function);

    // Starts the setting from the box itself; later clicks update it through changeShow.
    show = showResult->isChecked();
}
