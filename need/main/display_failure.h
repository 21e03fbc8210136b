#pragma once
#include <QString>
#include <QtGlobal>
#include <optional>

// Telling the user that the window system could not be reached, instead of Qt's abort.

// The platform plugin that Qt names in a note such as: Could not load the Qt platform plugin
// "xcb" in "" even though it was found. Empty when the note names none.
QString platform_named_in(const QString& qt_message);

// The environment variable through which platform finds its display; empty when it has none.
QString display_variable(const QString& platform);

// The one line printed when no display could be opened. display is the variable's value, if set.
QString no_display_line(const QString& platform, const std::optional<QString>& display);

// While alive, a fatal Qt message (a platform plugin that cannot start) prints no_display_line and
// ends the process with status 1; other messages go to the handler that was installed before.
class PlatformStartWatch {
  public:
    PlatformStartWatch();
    ~PlatformStartWatch();
    PlatformStartWatch(const PlatformStartWatch&) = delete;
    PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;

  private:
    QtMessageHandler previous_;
};
