// Draws the window's pictures into a program folder: make_program_data FOLDER.
#include <QGuiApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <exception>

#include "program_data.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: make_program_data FOLDER  (draws the pictures FOLDER lacks)\n");
        return 2;
    }
    // Drawing needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes about the headless session (no runtime folder) are not the user's concern.
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    QGuiApplication app(argc, argv);
    try {
        for (const QString& path : program_data::write_missing(QString::fromLocal8Bit(argv[1])))
            std::printf("drew %s\n", qPrintable(path));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_program_data: %s\n", error.what());
        return 1;
    }
    return 0;
}
