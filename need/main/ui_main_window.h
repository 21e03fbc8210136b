#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "matting_job.h"
#include "worker_processes.h"

class FileDialogs;
class QCheckBox;
class QFrame;
class QLabel;
class QListView;
class QListWidget;
class QMainWindow;
class QMenuBar;
class QOpenGLWidget;
class QProcess;
class QProgressBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QTextBrowser;
class QWidget;

// The main window's controller: builds the form onto a QMainWindow, holds the next job's
// settings and starts and kills the workers. The widget members do not own their widgets.
class Ui_MainWindow : public QObject {
    Q_OBJECT

  public:
    Ui_MainWindow();

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);

    // The job that Start Run would send now.
    inference_onnx_static::MattingJob current_job() const;

    QWidget* centralwidget = nullptr;
    QListView* listView = nullptr;
    QLabel* label = nullptr;
    QListView* listView_2 = nullptr;
    QLabel* label_2 = nullptr;
    QListWidget* listWidget = nullptr;
    QLabel* label_3 = nullptr;
    QListWidget* listWidget_2 = nullptr;
    QPushButton* Button_inputImages = nullptr;
    QPushButton* Button_donate = nullptr;
    QPushButton* Button_inputVideo = nullptr;
    QPushButton* Button_OutputDir = nullptr;
    QLabel* label_4 = nullptr;
    QLabel* label_5 = nullptr;
    QCheckBox* showResult = nullptr;
    QSlider* Mode = nullptr;
    QSlider* Model = nullptr;
    QLabel* label_6 = nullptr;
    QLabel* label_7 = nullptr;
    QLabel* label_8 = nullptr;
    QLabel* label_27 = nullptr;
    QLabel* label_28 = nullptr;
    QFrame* line = nullptr;
    QLabel* label_9 = nullptr;
    QSlider* Color = nullptr;
    QLabel* label_10 = nullptr;
    QLabel* label_11 = nullptr;
    QLabel* label_12 = nullptr;
    QLabel* label_showimg = nullptr;
    QTextBrowser* text_inputDir = nullptr;
    QTextBrowser* text_InputVideoDir = nullptr;
    QTextBrowser* text_SavePath = nullptr;
    QOpenGLWidget* openGLWidget = nullptr;
    QTextBrowser* text_resultOutput = nullptr;
    QPushButton* Button_stop = nullptr;
    QPushButton* Button_start = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;
    // In the status bar: how the job started last goes, and how many jobs run.
    QLabel* label_jobStatus = nullptr;
    QProgressBar* progressBar_job = nullptr;

    // The next job's settings, in the order the job sends them.
    QString InputDir;
    QString InputVideoDir;
    QString OutDir;
    bool show;
    int mode;
    int color;
    int model;
    // The worker started last; it keeps its handle after it has ended.
    std::shared_ptr<QProcess> P;

    // Every started worker until it ends; the GUI role waits for them at exit.
    WorkerProcesses workers;
    // Where the Dir buttons ask for a path; a test may answer in place of the toolkit.
    FileDialogs* dialogs;

    // The slots are virtual so that a test can count how often each one runs.
  public slots:
    virtual void changeShow(bool checked);
    virtual void ModeChanged();
    virtual void ModelChanged();
    virtual void ColorChanged();
    virtual void choose_input();
    virtual void choose_video();
    virtual void choose_output();
    virtual void start();
    virtual void stop();
    virtual void fault_show_function();

  private:
    struct TrackedJob;

    void show_mode_hints(int mode_value);
    void show_model_hint(int model_value);
    void build_job_status();
    WorkerListener follow(const std::shared_ptr<TrackedJob>& job, const QString& startMessage);
    void show_job_status();

    // The job started last, followed from its console output.
    std::shared_ptr<TrackedJob> last_job_;
    // Ticks the elapsed time while a job runs.
    QTimer status_clock_;
};
