// read_picture_header over any bytes: a size only for a known format, each side within the cap
// that keeps it an int, a bounded number of reads, and the size limits agreeing with the size.
#include <algorithm>
#include <limits>

#include "fuzz/fuzz_check.h"
#include "image/picture_header.h"
#include "image/picture_limits.h"

using namespace inference_onnx_static;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzz::bytes_of(data, size);
    uint64_t reads = 0;
    const PictureHeader header = read_picture_header([&](uint64_t offset, uint8_t* dst, size_t n) {
        ++reads;
        if (offset >= bytes.size()) return size_t{0};
        const size_t got = std::min<uint64_t>(n, bytes.size() - offset);
        std::copy_n(bytes.data() + offset, got, dst);
        return got;
    });
    fuzz::check(reads <= 70'001, "a hostile header cannot make the walk run long");
    const PictureHeader again = read_picture_header(bytes);
    fuzz::check(again.known_format == header.known_format && again.size == header.size,
                "the bytes in memory read as the same header");
    if (!header.size) return 0;
    fuzz::check(header.known_format, "a size only from a known format");
    const int64_t w = header.size->width, h = header.size->height;
    constexpr int64_t kCap = std::numeric_limits<int>::max();
    fuzz::check(w >= 0 && h >= 0 && w <= kCap && h <= kCap, "each side within an int");
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    for (const uint64_t limit : {kSmallestPixelLimit, kUnknownMemoryPixelLimit, kDecoderPixelLimit})
        fuzz::check(picture_size_refusal(*header.size, limit).has_value() == (pixels > limit),
                    "a size is refused exactly when it has more pixels than the limit");
    return 0;
}
