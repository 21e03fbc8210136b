// The donate button's thank-you dialog, built anew at every click.
#include <QDialog>
#include <QLabel>
#include <QPixmap>

#include "ui_main_window.h"
#include "window_texts.h"

void Ui_MainWindow::fault_show_function() {
    QDialog dialog_fault;
    dialog_fault.setWindowTitle(window_texts::text(window_texts::kSupportTitle));
    const QPixmap pic(QStringLiteral("./icon/QRcode.png"));
    auto* label_pic = new QLabel(&dialog_fault);  // owned by the dialog
    label_pic->setPixmap(pic);
    label_pic->setGeometry(QRect(10, 10, 370, 203));
    dialog_fault.exec();
}
