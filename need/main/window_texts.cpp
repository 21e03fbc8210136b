#include "window_texts.h"

#include <QCoreApplication>

namespace window_texts {

namespace {
// Twenty blanks push NO to the middle of the box that the current mode does not use.
const char* const kUnusedInput = "                    NO";
}  // namespace

QString text(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

InputHints mode_hints(int mode) {
    if (mode == 0) return {text(kUnusedInput), text("点击'Dir'选择视频")};
    return {text("点击'Dir'选择图片所在文件夹"), text(kUnusedInput)};
}

QString model_hint(int model) {
    if (model == 0)
        return text("模型一（仅支持图片处理）：处理速度较快，但效果较差.\n请根据需求选择Model.");
    return text("模型二（仅支持图片处理）：处理速度较慢，但效果较好.\n请根据需求选择Model.");
}

QString start_message(const QString& outDir) {
    return text("开始运行...... 结果将保存在：") + outDir + text("\n停止运行请按【Close Run】");
}

QString start_refused_message(const QString& startMessage, const QString& reason) {
    return startMessage + text("\n无法启动任务进程：") + reason;
}

}  // namespace window_texts
