/*
 * Shows Qt's modal file choosers behind the FileDialogs interface. openFileName builds its dialog
 * itself, because apply_shown_filters has to change it before it runs.
 */
#include "file_dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QRegularExpression>
#include <QStringList>

namespace {

class QtFileDialogs final : public FileDialogs {
  public:
    QString existingDirectory(QWidget* parent, const QString& caption,
                              const QString& dir) override {
        return QFileDialog::getExistingDirectory(parent, caption, dir);
    }

    QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override {
        QFileDialog dialog(parent, caption, dir);
        dialog.setFileMode(QFileDialog::ExistingFile);
        apply_shown_filters(dialog, filter);
        if (dialog.exec() != QDialog::Accepted) return {};
        // value(0) gives an empty text if the list is empty, the same answer as a cancel.
        return dialog.selectedFiles().value(0);
    }
};

}  // namespace

FileDialogs& system_file_dialogs() {
    static QtFileDialogs dialogs;
    return dialogs;
}

QString qt_name_filter(const QString& filter) {
    // The first group is greedy, so just the last parentheses hold patterns: "Clips (HD)
    // (*.mp4;*.mkv)" keeps "Clips (HD) ". Text without such an ending is returned unchanged.
    static const QRegularExpression patterns(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    const QRegularExpressionMatch match = patterns.match(filter);
    if (!match.hasMatch()) return filter;
    QString list = match.captured(2);
    list.replace(QLatin1Char(';'), QLatin1Char(' '));
    return match.captured(1) + QLatin1Char('(') + list.simplified() + QLatin1Char(')');
}

void apply_shown_filters(QFileDialog& dialog, const QString& filters) {
    const QStringList shown = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    QStringList usable;
    for (const QString& filter : shown) usable << qt_name_filter(filter);
    // Only Qt's own dialog lets the shown text differ from the patterns it filters by.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Must precede the relabelling below, since it refills the type list. If no combo box of that
    // name is found, the converted texts stay visible.
    dialog.setNameFilters(usable);
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < shown.size() && i < types->count(); ++i)
            types->setItemText(i, shown.at(i));
}
