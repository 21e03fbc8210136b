/*
 * Replaces Qt's abort on a fatal start-up message with one line on stderr and exit status 1. While
 * a PlatformStartWatch lives, its handler remembers the last platform a message named and passes
 * non-fatal messages on to the earlier handler. Qt's handler is a plain function without user
 * data, so this state sits in globals and only one watch may exist at a time.
 */
#include "display_failure.h"

#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

QString platform_named_in(const QString& qt_message) {
    static const QRegularExpression named(QStringLiteral("platform plugin \"([^\"]+)\""));
    const QRegularExpressionMatch match = named.match(qt_message);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString display_variable(const QString& platform) {
    // A prefix test, so names such as "wayland-egl" count too.
    if (platform.startsWith(QLatin1String("wayland"))) return QStringLiteral("WAYLAND_DISPLAY");
    if (platform == QLatin1String("xcb")) return QStringLiteral("DISPLAY");
    return QString();
}

QString no_display_line(const QString& platform, const std::optional<QString>& display) {
    QString line = QStringLiteral("matting tool: no display could be opened (Qt platform ");
    line += platform.isEmpty() ? QStringLiteral("unknown") : QLatin1Char('"') + platform + '"';
    const QString variable = display_variable(platform);
    // For xcb the line ends in ", DISPLAY is not set)" or, for example, in ", DISPLAY=":0")".
    if (!variable.isEmpty()) {
        line += QStringLiteral(", ") + variable;
        line += display ? QStringLiteral("=\"") + *display + QLatin1Char('"')
                        : QStringLiteral(" is not set");
    }
    return line + QLatin1Char(')');
}

namespace {

QtMessageHandler g_previous = nullptr;
QString g_platform;

std::optional<QString> environment_value(const QString& variable) {
    // A variable that is set but empty gives an empty text, not nullopt, so the line can show
    // DISPLAY="" apart from "is not set".
    if (variable.isEmpty() || !qEnvironmentVariableIsSet(variable.toLatin1().constData()))
        return std::nullopt;
    return qEnvironmentVariable(variable.toLatin1().constData());
}

void watch_platform_start(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
    // Kept across messages, since the fatal one need not name the platform itself.
    if (const QString named = platform_named_in(message); !named.isEmpty()) g_platform = named;
    if (type != QtFatalMsg) {
        if (g_previous) g_previous(type, context, message);
        return;
    }
    // Qt would abort here with advice to reinstall; the cause is the missing display.
    QString platform = g_platform;
    if (platform.isEmpty()) platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const QString line = no_display_line(platform, environment_value(display_variable(platform)));
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // Ends at once without destructors or exit handlers, and need not flush stdio, hence the
    // flushes before it.
    std::_Exit(1);
}

}  // namespace

PlatformStartWatch::PlatformStartWatch() : previous_(qInstallMessageHandler(watch_platform_start)) {
    g_previous = previous_;
    g_platform.clear();
}

PlatformStartWatch::~PlatformStartWatch() {
    qInstallMessageHandler(previous_);
    g_previous = nullptr;
}
