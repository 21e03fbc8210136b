// Start Run hands the settings to a new worker and returns at once; Close Run kills the last one.
#include <QProcess>
#include <QTextBrowser>

#include "ui_main_window.h"
#include "window_texts.h"

void Ui_MainWindow::start() {
    const QString message = window_texts::start_message(OutDir);
    text_resultOutput->setPlainText(message);
    P = workers.start(
        worker_arguments(current_job()), this, [this, message](const QString& reason) {
            text_resultOutput->setPlainText(window_texts::start_refused_message(message, reason));
        });
}

void Ui_MainWindow::stop() {
    // Killing a worker that has ended already does nothing.
    if (P) P->kill();
}
