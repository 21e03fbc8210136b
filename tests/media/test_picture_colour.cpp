// The rule a decoded picture is turned into R, G, B by: its tags, and Chromium's guess without.
#include <gtest/gtest.h>

#include "media/picture_colour.h"

namespace {

// Each row feeds yuv_rule plain tags, so no file or decoder is involved. Matrix and range are
// settled separately: the untagged VP9 row has a range tag, yet its matrix is still guessed.
TEST(YuvRule, TagsFirstThenChromiumsGuessBySizeAndCodec) {
    // Rows are filled by position; matrix and want_matrix share a type, so swapping them would
    // still compile.
    const struct {
        const char* label;
        AVColorSpace matrix;
        AVColorRange range;
        // Can decide the range by itself: YUVJ420P with an unspecified range expects full, YUV420P
        // limited.
        AVPixelFormat pixels;
        // Matters only when the matrix is guessed: at 1080 rows untagged H.264 or MPEG-4 expects
        // BT709, VP9 expects BT470BG.
        AVCodecID codec;
        // Rows, not width, pick the guess; 719 and 720 pin both sides of the step from BT470BG to
        // BT709.
        int height;
        // A usable tag must come back as the same enum value: SMPTE170M may not turn into BT470BG,
        // though their coefficients are equal.
        AVColorSpace want_matrix;
        bool want_full;
    } cases[] = {
        {"tagged 709 at SD", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 480, AVCOL_SPC_BT709, false},
        {"tagged 601 at HD", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 1080, AVCOL_SPC_SMPTE170M, false},
        {"tagged BT.470BG", AVCOL_SPC_BT470BG, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_HEVC, 2160, AVCOL_SPC_BT470BG, false},
        {"tagged 2020 (HDR read as SDR)", AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
         AV_PIX_FMT_YUV420P10LE, AV_CODEC_ID_HEVC, 2160, AVCOL_SPC_BT2020_NCL, false},
        {"untagged 719 rows", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 719, AVCOL_SPC_BT470BG, false},
        {"untagged 720 rows", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 720, AVCOL_SPC_BT709, false},
        {"untagged mp4v HD", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_MPEG4, 1080, AVCOL_SPC_BT709, false},
        {"untagged VP9 HD", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_VP9, 1080, AVCOL_SPC_BT470BG, false},
        {"untagged VP8 HD", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_VP8, 720, AVCOL_SPC_BT470BG, false},
        {"a matrix swscale lacks is guessed", AVCOL_SPC_YCGCO, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 1080, AVCOL_SPC_BT709, false},
        {"full range tagged", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P,
         AV_CODEC_ID_H264, 720, AVCOL_SPC_BT709, true},
        {"a JPEG pixel format is full", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED,
         AV_PIX_FMT_YUVJ420P, AV_CODEC_ID_MJPEG, 480, AVCOL_SPC_BT470BG, true},
    };
    for (const auto& c : cases) {
        const media::YuvRule rule = media::yuv_rule(c.matrix, c.range, c.pixels, c.codec, c.height);
        // EXPECT lets the remaining rows run after a mismatch, and the label tells which row
        // failed.
        EXPECT_EQ(rule.matrix, c.want_matrix) << c.label;
        EXPECT_EQ(rule.full_range, c.want_full) << c.label;
    }
    // swscale's own assumption, which needs no telling.
    EXPECT_TRUE(media::swscale_default_rule(AV_PIX_FMT_YUV420P) ==
                (media::YuvRule{AVCOL_SPC_BT470BG, false}));
    // Only the range is pinned for this format; its matrix is left unchecked.
    EXPECT_TRUE(media::swscale_default_rule(AV_PIX_FMT_YUVJ444P).full_range);
}

}  // namespace
