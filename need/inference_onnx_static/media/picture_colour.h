#pragma once
// How a decoded picture's Y, U and V become R, G and B: the matrix and range it is tagged with,
// and for an untagged one what Chromium does (measured, docs/architecture.md).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

namespace media {

// The matrix and range a picture's values are turned into R, G, B with.
struct YuvRule {
    AVColorSpace matrix = AVCOL_SPC_BT470BG;  // one swscale has coefficients for
    bool full_range = false;
    bool operator==(const YuvRule& other) const {
        return matrix == other.matrix && full_range == other.full_range;
    }
};

// The rule for a picture of this codec, pixel format and height from its tags: a tagged matrix
// and range as they say; an untagged matrix BT.709 from 720 rows on and BT.601 below, except
// VP8 and VP9 (BT.601 at every size); an untagged range limited, a JPEG pixel format full.
// Primaries and transfer do not change it: a picture is not re-mapped between gamuts or
// tone-mapped (HDR is read as SDR).
YuvRule yuv_rule(AVColorSpace matrix, AVColorRange range, AVPixelFormat format, AVCodecID codec,
                 int height);

// The rule swscale applies when told nothing: BT.601, full range for a JPEG pixel format only.
YuvRule swscale_default_rule(AVPixelFormat format);

// What every video result is written with and tagged as: BT.709, limited range.
inline constexpr AVColorSpace kResultMatrix = AVCOL_SPC_BT709;
inline constexpr AVColorRange kResultRange = AVCOL_RANGE_MPEG;
inline constexpr AVColorPrimaries kResultPrimaries = AVCOL_PRI_BT709;
inline constexpr AVColorTransferCharacteristic kResultTransfer = AVCOL_TRC_BT709;

}  // namespace media
