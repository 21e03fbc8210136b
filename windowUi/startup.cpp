#include "startup.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>

#include "media/ffmpeg_log.h"
#include "ort/session.h"

namespace {

// Qt's debug, info and warning messages are dropped; critical and fatal ones still show.
void qt_errors_only(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

}  // namespace

void prepare_process_environment() {
    setenv("TF_CPP_MIN_LOG_LEVEL", "3", 1);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    media::show_ffmpeg_errors_only();
    qInstallMessageHandler(qt_errors_only);
    ort::env();  // created at log level error, before any session exists
}
