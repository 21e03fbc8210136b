#include "media/picture_colour.h"

namespace media {

namespace {

bool jpeg_pixels(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// The matrices swscale holds coefficients for; FCC and SMPTE 240M are near enough to theirs.
bool known_matrix(AVColorSpace matrix) {
    switch (matrix) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return true;
        default:
            return false;
    }
}

}  // namespace

YuvRule yuv_rule(AVColorSpace matrix, AVColorRange range, AVPixelFormat format, AVCodecID codec,
                 int height) {
    YuvRule rule;
    if (known_matrix(matrix)) {
        rule.matrix = matrix;
    } else {
        // Chromium's guess for an H.264 (and any FFmpeg-decoded) picture without a matrix; its
        // VP8 and VP9 decoder takes an unknown colour space as BT.601 at every size.
        const bool vpx = codec == AV_CODEC_ID_VP8 || codec == AV_CODEC_ID_VP9;
        rule.matrix = !vpx && height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    }
    rule.full_range = range == AVCOL_RANGE_JPEG || jpeg_pixels(format);
    return rule;
}

YuvRule swscale_default_rule(AVPixelFormat format) {
    return {AVCOL_SPC_BT470BG, jpeg_pixels(format)};
}

}  // namespace media
