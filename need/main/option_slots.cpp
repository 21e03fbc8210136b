// The check box and the three sliders keep the next job's settings and the hints in step.
#include <QSlider>

#include "ui_main_window.h"

void Ui_MainWindow::changeShow(bool checked) {
    show = checked;
}

void Ui_MainWindow::ModeChanged() {
    mode = Mode->value();
    show_mode_hints(mode);
}

void Ui_MainWindow::ModelChanged() {
    model = Model->value();
    show_model_hint(model);
}

void Ui_MainWindow::ColorChanged() {
    color = Color->value();
}
