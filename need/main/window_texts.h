#pragma once
#include <QString>

// The window's fixed hint and message texts, and the pure choices between them.
namespace window_texts {

// Every window text goes through Qt's translation under this context; the source texts are the
// window's own, shown as they are wherever no catalogue is installed (window_translation.h).
inline const char* const kContext = "matting tool";

// A window text as the installed catalogue gives it, or the source text itself.
QString text(const char* source);

// The two input boxes' hints for a mode: 0 is video mode, any other value image mode.
struct InputHints {
    QString inputDir;
    QString inputVideoDir;
};
InputHints mode_hints(int mode);

// The message box's hint for a model: 0 is model one, any other value model two.
QString model_hint(int model);

// What Start Run shows before the worker starts; outDir exactly as stored.
QString start_message(const QString& outDir);

// The start message with the system's refusal to start the worker on the line below.
QString start_refused_message(const QString& startMessage, const QString& reason);

// Dialog captions (through text()); a cancelled dialog leaves its caption in the box.
inline const char* const kImagesCaption = "请选择图片所在的文件夹";
inline const char* const kVideoCaption = "请选择视频";
inline const char* const kOutputCaption = "请选择保存位置";
inline const char* const kVideoFilter = "Video File (*.mp4;*.m4v;*.flv)";

// The input boxes' answers to a Dir button of the other mode (through text()).
inline const char* const kVideoModeNotice = "                当前为视频模式";
inline const char* const kImageModeNotice = "                当前为图片模式";

// The output box's first text, and the support dialog's title (through text()).
inline const char* const kSavePathHint = "点击'Dir'选择保存位置";
inline const char* const kSupportTitle = "Thanks a lot！";

}  // namespace window_texts
