#include "window_translation.h"

#include <QCoreApplication>
#include <stdexcept>

// The catalogues are compiled into the window library's resources (translations.qrc).
static void load_translation_resources() {
    Q_INIT_RESOURCE(translations);
}

QString window_catalogue(const QLocale& locale) {
    if (locale.language() == QLocale::C || locale.language() == QLocale::Chinese) return {};
    // Any other language reads English better than Chinese; English is the one catalogue.
    return QStringLiteral("en");
}

WindowTranslation::WindowTranslation(const QLocale& locale) : catalogue_(window_catalogue(locale)) {
    if (catalogue_.isEmpty()) return;
    load_translation_resources();
    const QString file = QStringLiteral(":/translations/matting_tool_") + catalogue_ + ".qm";
    // A catalogue missing from the program is a build fault, not something to hide.
    if (!translator_.load(file))
        throw std::runtime_error("matting tool: the window's translation " + file.toStdString() +
                                 " is missing from the program");
    QCoreApplication::installTranslator(&translator_);
}

WindowTranslation::~WindowTranslation() {
    if (!catalogue_.isEmpty()) QCoreApplication::removeTranslator(&translator_);
}
