// The window in the user's language: the catalogue a locale picks, and the built window's texts
// under an English and a Chinese locale, as the GUI role installs them.
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTextBrowser>
#include <QtTest>

#include "window_fixture.h"
#include "window_texts.h"
#include "window_translation.h"

namespace {

// The expected Chinese texts are written as plain byte strings and decoded here as UTF-8, whatever
// locale the test is running under.
QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// What a person reads in a fresh window, then in image mode with model two.
struct WindowReading {
    // These are copies, so they can still be compared after the window they were read from is
    // destroyed.
    QString title, modeLeft, savePath, videoHint, modelOneHint;
    QString imagesHint, modelTwoHint, videoNotice, startMessage;
};

// Builds a new window at each call. The caller must create its WindowTranslation first and keep it
// alive until this returns, because the texts are looked up during the build, the clicks and the
// start message.
WindowReading read_window() {
    BuiltWindow built;
    Ui_MainWindow& ui = built.ui;
    WindowReading reading;
    // The first readings are taken before any step, because text_InputVideoDir and
    // text_resultOutput are read again below with other contents.
    reading.title = built.window.windowTitle();
    reading.modeLeft = ui.label_7->text();
    reading.savePath = ui.text_SavePath->toPlainText();
    reading.videoHint = ui.text_InputVideoDir->toPlainText();
    reading.modelOneHint = ui.text_resultOutput->toPlainText();
    // The order matters: the video button is clicked once image mode is on, so that its field
    // shows the notice instead of a chosen path. Slider values count from zero, so "Model=1"
    // selects the model whose hint begins with Model2.
    apply(ui, built.window, {"Mode=1", "Model=1", "click:Button_inputVideo"});
    reading.imagesHint = ui.text_inputDir->toPlainText();
    reading.modelTwoHint = ui.text_resultOutput->toPlainText();
    reading.videoNotice = ui.text_InputVideoDir->toPlainText();
    reading.startMessage = window_texts::start_message(QStringLiteral("./outputs"));
    return reading;
}

}  // namespace

class WindowTranslationTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this before catalogueFollowsTheLocale and then calls that test once per row.
    // The column names and types must match its QFETCH lines.
    void catalogueFollowsTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("American English") << "en_US"
                                          << "en";
        QTest::newRow("British English") << "en_GB"
                                         << "en";
        // A language without a catalogue of its own gets English, not the Chinese source texts.
        QTest::newRow("German reads English") << "de_DE"
                                              << "en";
        // An empty name means that no catalogue is used and the texts stay as written in the code.
        QTest::newRow("Simplified Chinese keeps the source") << "zh_CN" << QString();
        QTest::newRow("Traditional Chinese keeps the source") << "zh_TW" << QString();
        QTest::newRow("C locale keeps the source") << "C" << QString();
    }

    void catalogueFollowsTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, catalogue);
        // QLocale turns a name it doesn't know into the C locale, so a mistyped row would test the
        // C case instead.
        QCOMPARE(window_catalogue(QLocale(locale)), catalogue);
    }

    void englishLocaleReadsEnglish() {
        // A named object, since a temporary would be gone before read_window builds the window.
        const WindowTranslation translation(QLocale(QStringLiteral("en_US")));
        QCOMPARE(translation.catalogue(), QStringLiteral("en"));
        const WindowReading r = read_window();
        QCOMPARE(r.title, QStringLiteral("matting tool by Tesmo"));
        QCOMPARE(r.modeLeft, QStringLiteral("video"));
        QCOMPARE(r.videoHint,
                 QStringLiteral("Click 'Dir' to choose a video; until then: inputs/input.mp4"));
        QCOMPARE(r.savePath, QStringLiteral("Click 'Dir' to choose where results go; until then: "
                                            "outputs/"));
        QCOMPARE(r.modelOneHint, QStringLiteral("Model1 (this switch is for image jobs): faster, "
                                                "keeps people.\nChoose the Model your pictures "
                                                "need."));
        QCOMPARE(r.imagesHint, QStringLiteral("Click 'Dir' to choose a folder of pictures; until "
                                              "then: inputs/"));
        QCOMPARE(r.modelTwoHint,
                 QStringLiteral("Model2 (this switch is for image jobs): slower, keeps people and "
                                "objects.\nChoose the Model your pictures need."));
        // The leading spaces belong to the text, and the comparison is exact.
        QCOMPARE(r.videoNotice, QStringLiteral("                image mode is on"));
        QCOMPARE(r.startMessage, QStringLiteral("Running...... the results go to: ./outputs\n"
                                                "Press [Close Run] to stop."));
    }

    void chineseLocaleKeepsTheWindowsOwnTexts() {
        const WindowTranslation translation(QLocale(QStringLiteral("zh_CN")));
        QVERIFY(translation.catalogue().isEmpty());
        const WindowReading r = read_window();
        QCOMPARE(r.modeLeft, QStringLiteral("vedio"));
        QCOMPARE(r.videoHint, utf8("点击'Dir'选择视频"));
        QCOMPARE(r.savePath, utf8("点击'Dir'选择保存位置"));
        QCOMPARE(r.modelOneHint,
                 utf8("模型一（仅支持图片处理）：处理速度较快，但效果较差.\n请根据需求选择Model."));
        QCOMPARE(r.imagesHint, utf8("点击'Dir'选择图片所在文件夹"));
        QCOMPARE(r.modelTwoHint,
                 utf8("模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n请根据需求选择Model."));
        QCOMPARE(r.videoNotice, utf8("                当前为图片模式"));
        QCOMPARE(r.startMessage,
                 utf8("开始运行...... 结果将保存在：./outputs\n停止运行请按【Close Run】"));
    }

    // Every text the English catalogue should replace is replaced: a source text edited in the
    // code without its catalogue entry would silently show Chinese to English readers again.
    void everyChineseTextHasItsEnglish_data() {
        QTest::addColumn<QString>("source");
        // The literals must match the program's source texts byte for byte, as the source text is
        // the lookup key. Two of them are the halves of the start message, which has the output
        // folder between them.
        for (const char* source : {window_texts::kImagesCaption, window_texts::kVideoCaption,
                                   window_texts::kOutputCaption, window_texts::kVideoModeNotice,
                                   window_texts::kImageModeNotice, window_texts::kSavePathHint,
                                   window_texts::kSupportTitle, "点击'Dir'选择视频",
                                   "点击'Dir'选择图片所在文件夹", "\n停止运行请按【Close Run】",
                                   "\n无法启动任务进程：", "开始运行...... 结果将保存在："})
            QTest::newRow(source) << utf8(source);
    }

    void everyChineseTextHasItsEnglish() {
        QFETCH(QString, source);
        const WindowTranslation translation(QLocale(QStringLiteral("en_GB")));
        // The temporary byte array lives until the end of this statement, so the pointer stays
        // valid during the call.
        const QString english = window_texts::text(source.toUtf8().constData());
        // A text without an entry comes back unchanged, so equality means that its translation is
        // absent.
        QVERIFY2(english != source, qPrintable(source));
        // Catches half-translated texts: 点 is U+70B9 and the full-width colon U+FF1A. The limit
        // also rules out curly quotes (U+201C), so English entries need straight ones.
        for (const QChar c : english) QVERIFY2(c.unicode() < 0x2000, qPrintable(english));
    }
};

// The generated main creates the application object before any test runs, which Qt requires before
// a widget is built.
QTEST_MAIN(WindowTranslationTest)
#include "test_window_translation.moc"
