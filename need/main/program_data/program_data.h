#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

// The pictures the window loads from its program folder, drawn by the project itself.
namespace program_data {

struct Picture {
    const char* path;  // below the program folder
    QSize size;        // the size of the place that shows it
    QImage (*draw)(QSize size);
};

// The button icons, the donate button's hover picture, the support picture, the welcome
// picture and the application icon of the desktop entry.
const std::vector<Picture>& pictures();

// Draws into folder every picture it lacks; a file already there is never replaced.
// Returns the paths written, below folder.
QStringList write_missing(const QString& folder);

}  // namespace program_data
