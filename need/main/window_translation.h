#pragma once
#include <QLocale>
#include <QString>
#include <QTranslator>

// The window's language. Its source texts are the window's own (Chinese hints and messages,
// English captions); an English catalogue built into the program replaces them for users whose
// locale asks for another language than Chinese.

// The catalogue a locale gets: "en" for English, or empty where the source texts stay (Chinese
// locales, and the C/POSIX locale that scripts and tests run under). Pure.
QString window_catalogue(const QLocale& locale);

// Installs the catalogue of a locale into the running application for as long as it lives.
// Created on the GUI thread after the QApplication, before the window is built.
class WindowTranslation {
  public:
    explicit WindowTranslation(const QLocale& locale);
    ~WindowTranslation();
    WindowTranslation(const WindowTranslation&) = delete;
    WindowTranslation& operator=(const WindowTranslation&) = delete;

    // The catalogue in use, empty where the source texts are shown.
    const QString& catalogue() const { return catalogue_; }

  private:
    QTranslator translator_;
    QString catalogue_;
};
