#pragma once
// Shared set-up of the main window tests: a built window, scripted dialogs, a scratch folder.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "file_dialogs.h"
#include "support/patience.h"
#include "ui_main_window.h"

// Qt Test's waits with a hang's patience instead of its five seconds.
#define WAIT_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, kPatienceMs)
#define WAIT_VERIFY(expression) QTRY_VERIFY_WITH_TIMEOUT(expression, kPatienceMs)
#define WAIT_VERIFY2(expression, message) \
    QTRY_VERIFY2_WITH_TIMEOUT(expression, message, kPatienceMs)

// The window as the GUI role builds it.
struct BuiltWindow {
    QMainWindow window;
    Ui_MainWindow ui;
    BuiltWindow() { ui.setupUi(&window); }
};

// Works the window as a person would: "Mode=1" moves a slider, "untick" clicks the check box,
// "click:Button_OutputDir" clicks a button.
inline void apply(Ui_MainWindow& ui, QMainWindow& window, const QStringList& steps) {
    for (const QString& step : steps) {
        if (step == QLatin1String("untick")) {
            ui.showResult->click();
        } else if (step.startsWith(QLatin1String("click:"))) {
            window.findChild<QPushButton*>(step.mid(6))->click();
        } else {
            const QStringList slider = step.split(QLatin1Char('='));
            window.findChild<QSlider*>(slider.at(0))->setValue(slider.at(1).toInt());
        }
    }
}

// Answers the Dir buttons' dialogs in order (an empty answer is a cancel) and keeps every question.
class ScriptedDialogs : public FileDialogs {
  public:
    struct Question {
        QWidget* parent;
        QString caption;
        QString dir;
        QString filter;
    };

    QString existingDirectory(QWidget* parent, const QString& caption,
                              const QString& dir) override {
        return answer({parent, caption, dir, QString()});
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override {
        return answer({parent, caption, dir, filter});
    }

    QStringList answers;
    std::vector<Question> asked;

  private:
    QString answer(const Question& question) {
        asked.push_back(question);
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

// A fresh temporary folder as working directory for the lifetime of the object.
class ScratchFolder {
  public:
    ScratchFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchFolder() { QDir::setCurrent(previous_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    QString path(const QString& name = QString()) const {
        return name.isEmpty() ? dir_.path() : dir_.filePath(name);
    }

    // Writes an executable /bin/sh script that stands in for the worker program.
    QString script(const QString& name, const QByteArray& body) const {
        QFile file(path(name));
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName();
    }

  private:
    QTemporaryDir dir_;
    QString previous_;
};

// Creates the file at path when it goes out of scope, so a stand-in worker waiting for it ends.
class ReleaseOnExit {
  public:
    explicit ReleaseOnExit(QString path) : path_(std::move(path)) {}
    ~ReleaseOnExit() { release(); }
    ReleaseOnExit(const ReleaseOnExit&) = delete;
    ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

    void release() const {
        QFile file(path_);
        file.open(QIODevice::WriteOnly);
    }

  private:
    QString path_;
};
