#include "window_texts.h"

namespace window_texts {

namespace {
// Twenty blanks push NO to the middle of the box that the current mode does not use.
const char* const kUnusedInput = "                    NO";
}  // namespace

InputHints mode_hints(int mode) {
    if (mode == 0) return {QString::fromUtf8(kUnusedInput), QString::fromUtf8("点击'Dir'选择视频")};
    return {QString::fromUtf8("点击'Dir'选择图片所在文件夹"), QString::fromUtf8(kUnusedInput)};
}

QString model_hint(int model) {
    if (model == 0)
        return QString::fromUtf8(
            "模型一（仅支持图片处理）：处理速度较快，但效果较差.\n请根据需求选择Model.");
    return QString::fromUtf8(
        "模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n请根据需求选择Model.");
}

QString start_message(const QString& outDir) {
    return QString::fromUtf8("开始运行...... 结果将保存在：") + outDir +
           QString::fromUtf8("\n停止运行请按【Close Run】");
}

QString start_refused_message(const QString& startMessage, const QString& reason) {
    return startMessage + QString::fromUtf8("\n无法启动任务进程：") + reason;
}

}  // namespace window_texts
