// The three Dir buttons: a picked path is stored and shown as the dialog returns it.
#include <QDir>
#include <QSlider>
#include <QTextBrowser>

#include "file_dialogs.h"
#include "ui_main_window.h"
#include "window_texts.h"

namespace {

// The dialogs open below the working directory of the moment of the click.
QString start_folder(const char* below) {
    return QDir::currentPath() + QLatin1String(below);
}

// A cancelled dialog (empty pick) leaves the field alone and its caption in the box.
void take_pick(const QString& picked, QString& field, QTextBrowser* box, const QString& caption) {
    if (picked.isEmpty()) {
        box->setPlainText(caption);
        return;
    }
    field = picked;
    box->setPlainText(picked);
}

}  // namespace

void Ui_MainWindow::choose_input() {
    if (Mode->value() != 1) {
        text_inputDir->setPlainText(window_texts::text(window_texts::kVideoModeNotice));
        return;
    }
    const QString caption = window_texts::text(window_texts::kImagesCaption);
    take_pick(dialogs->existingDirectory(nullptr, caption, start_folder("/inputs")), InputDir,
              text_inputDir, caption);
}

void Ui_MainWindow::choose_video() {
    if (Mode->value() != 0) {
        text_InputVideoDir->setPlainText(window_texts::text(window_texts::kImageModeNotice));
        return;
    }
    const QString caption = window_texts::text(window_texts::kVideoCaption);
    take_pick(dialogs->openFileName(centralwidget, caption, start_folder("/inputs"),
                                    QString::fromUtf8(window_texts::kVideoFilter)),
              InputVideoDir, text_InputVideoDir, caption);
}

void Ui_MainWindow::choose_output() {
    const QString caption = window_texts::text(window_texts::kOutputCaption);
    take_pick(dialogs->existingDirectory(nullptr, caption, start_folder("/outputs")), OutDir,
              text_SavePath, caption);
}
