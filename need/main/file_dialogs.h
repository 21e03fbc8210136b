#pragma once
#include <QString>

class QFileDialog;
class QWidget;

// The modal file dialogs behind the Dir buttons; tests answer them in place of a person.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // A picked directory, or the empty text when the user cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& caption,
                                      const QString& dir) = 0;
    // A picked file, or the empty text when the user cancelled; filter is the text the dialog
    // shows.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
};

// The toolkit's dialogs; lives as long as the process.
FileDialogs& system_file_dialogs();

// Qt separates a filter's patterns with blanks only: "Video File (*.mp4;*.m4v;*.flv)" becomes
// "Video File (*.mp4 *.m4v *.flv)".
QString qt_name_filter(const QString& filter);

// Filters the dialog's files by filters (";;"-separated) while its list of types shows them
// unchanged.
void apply_shown_filters(QFileDialog& dialog, const QString& filters);
