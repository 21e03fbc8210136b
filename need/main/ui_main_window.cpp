#include "ui_main_window.h"

#include <QTextBrowser>
#include <QTextCodec>

#include "file_dialogs.h"
#include "window_texts.h"

Ui_MainWindow::Ui_MainWindow()
    : InputDir(QStringLiteral("./inputs")),
      InputVideoDir(QStringLiteral("./inputs/input.mp4")),
      OutDir(QStringLiteral("./outputs")),
      show(true),
      mode(0),
      color(0),
      model(0),
      dialogs(&system_file_dialogs()) {
    // The console here is UTF-8 already; file names and worker arguments follow it whatever the
    // locale says.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

inference_onnx_static::MattingJob Ui_MainWindow::current_job() const {
    return {InputDir.toStdString(),
            InputVideoDir.toStdString(),
            OutDir.toStdString(),
            show,
            mode,
            color,
            model};
}

void Ui_MainWindow::show_mode_hints(int mode_value) {
    const window_texts::InputHints hints = window_texts::mode_hints(mode_value);
    // The box of the chosen mode gets its prompt first.
    if (mode_value == 0) {
        text_InputVideoDir->setPlainText(hints.inputVideoDir);
        text_inputDir->setPlainText(hints.inputDir);
    } else {
        text_inputDir->setPlainText(hints.inputDir);
        text_InputVideoDir->setPlainText(hints.inputVideoDir);
    }
}

void Ui_MainWindow::show_model_hint(int model_value) {
    text_resultOutput->setPlainText(window_texts::model_hint(model_value));
}
