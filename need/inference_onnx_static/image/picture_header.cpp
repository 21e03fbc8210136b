/*
 * Finds the width and height a picture declares by reading only its header, without decoding a
 * pixel. The entry points differ only in where bytes come from: a caller's reader, a string in
 * memory or a file on disk. The core one matches the first twelve bytes against known signatures
 * and hands over to one walker per format. The walkers read through a shared, counted accessor
 * that turns a short read into an empty optional, so truncated input ends as a missing size, not
 * an error. Each walker's result passes through one helper that needs both sides and caps them to
 * an int.
 */
#include "image/picture_header.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace inference_onnx_static {

namespace {

// Bounded random access over the file: a hostile header cannot make the walk run long.
class Bytes {
  public:
    explicit Bytes(const ByteReader& read) : read_(read) {}

    bool get(uint64_t offset, uint8_t* dst, size_t n) const {
        // The budget counts calls, not bytes, so the JPEG walk spends one per byte scanned. Once
        // it is spent every later read fails, and the walkers' loops end through their ordinary
        // end-of-data path.
        if (++reads_ > kMaxReads) return false;
        return read_(offset, dst, n) == n;
    }
    std::optional<uint64_t> be(uint64_t offset, size_t n) const { return number(offset, n, true); }
    std::optional<uint64_t> le(uint64_t offset, size_t n) const { return number(offset, n, false); }
    std::optional<uint64_t> number(uint64_t offset, size_t n, bool big) const {
        uint8_t b[8] = {};
        if (n > 8 || !get(offset, b, n)) return std::nullopt;
        uint64_t v = 0;
        // Takes bytes from most to least significant in either order. Little-endian 80 02 with n =
        // 2 picks 02 first, shifted by 8, then 80, giving 0x0280 = 640.
        for (size_t i = 0; i < n; ++i)
            v |= static_cast<uint64_t>(b[big ? i : n - 1 - i]) << (8 * (n - 1 - i));
        return v;
    }
    bool starts_with(uint64_t offset, const char* text) const {
        const size_t n = std::strlen(text);
        std::vector<uint8_t> b(n);
        return get(offset, b.data(), n) && std::memcmp(b.data(), text, n) == 0;
    }

  private:
    static constexpr unsigned kMaxReads = 70000;
    // Held by reference, so the reader must outlive this object.
    const ByteReader& read_;
    mutable unsigned reads_ = 0;
};

std::optional<cv::Size> size_of(std::optional<uint64_t> w, std::optional<uint64_t> h) {
    if (!w || !h) return std::nullopt;
    // Within an int, so every size a PNG may declare (up to 2^31 - 1) is reported as read.
    const uint64_t cap = static_cast<uint64_t>(std::numeric_limits<int>::max());
    return cv::Size(static_cast<int>(std::min(*w, cap)), static_cast<int>(std::min(*h, cap)));
}

std::optional<cv::Size> png(const Bytes& b) {
    // The 8-byte signature and the 4-byte chunk length come first, so the type sits at 12, the
    // width at 16 and the height at 20.
    if (!b.starts_with(12, "IHDR")) return std::nullopt;
    return size_of(b.be(16, 4), b.be(20, 4));
}

// C4, C8 and CC lie within the range of frame markers but do not start a frame: C4 holds Huffman
// tables, C8 is reserved and CC holds arithmetic coding settings.
bool is_sof(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Walks the markers as the decoder does, skipping stray bytes between them, up to a frame header.
std::optional<cv::Size> jpeg(const Bytes& b) {
    uint64_t pos = 2;
    for (;;) {
        uint8_t c = 0;
        do {
            if (!b.get(pos++, &c, 1)) return std::nullopt;
        } while (c != 0xFF);
        // A marker may be preceded by any number of FF fill bytes; the first other byte is its
        // code.
        do {
            if (!b.get(pos++, &c, 1)) return std::nullopt;
        } while (c == 0xFF);
        // These codes carry no length field. Reading one after them would take unrelated bytes as
        // a length and lose the walk's place.
        if (c == 0x00 || c == 0x01 || c == 0xD8 || (c >= 0xD0 && c <= 0xD7)) continue;
        if (c == 0xD9 || c == 0xDA) return std::nullopt;  // no frame header before the data
        // The length counts its own two bytes, so less than 2 is malformed. In a frame header it
        // is followed by one byte of precision, then height at +3 and width at +5.
        const auto length = b.be(pos, 2);
        if (!length || *length < 2) return std::nullopt;
        if (is_sof(c)) return size_of(b.be(pos + 5, 2), b.be(pos + 3, 2));
        pos += *length;
    }
}

std::optional<cv::Size> bmp(const Bytes& b) {
    const auto header = b.le(14, 4);
    if (!header) return std::nullopt;
    auto magnitude = [](std::optional<uint64_t> v, int bits) -> std::optional<uint64_t> {
        if (!v) return v;
        // Undoes two's complement at the field's own width: a 32-bit height stored as 4294966816
        // has its top bit set and gives 4294967296 - 4294966816 = 480.
        const uint64_t sign = uint64_t{1} << (bits - 1);
        return (*v & sign) ? (uint64_t{1} << bits) - *v : *v;  // negative: stored top-down
    };
    // The 12-byte header stores its sides in 16 bits, the longer ones in 32, so the header's size
    // decides both offsets and widths.
    if (*header == 12) return size_of(magnitude(b.le(18, 2), 16), magnitude(b.le(20, 2), 16));
    return size_of(magnitude(b.le(18, 4), 32), magnitude(b.le(22, 4), 32));
}

// Netpbm's text header: numbers separated by white space, '#' starting a comment line.
class TextHeader {
  public:
    TextHeader(const Bytes& b, uint64_t pos) : b_(b), pos_(pos) {}
    std::optional<uint64_t> number() {
        uint8_t c = 0;
        for (;;) {
            if (!next(c)) return std::nullopt;
            if (c == '#') {
                while (c != '\n' && c != '\r')
                    if (!next(c)) return std::nullopt;
            } else if (!std::isspace(c)) {
                break;
            }
        }
        uint64_t v = 0;
        int digits = 0;
        // Twelve digits at most keep the value far from overflowing 64 bits; the cap to an int
        // comes later in size_of.
        while (std::isdigit(c) && digits < 12) {
            v = v * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            // Running out of data here still keeps the digits read so far. Otherwise the character
            // after the number is consumed.
            if (!next(c)) break;
        }
        if (digits == 0) return std::nullopt;
        return v;
    }
    // The next white-space separated word, at most 16 characters.
    std::string word() {
        std::string w;
        uint8_t c = 0;
        do {
            if (!next(c)) return w;
        } while (std::isspace(c));
        while (!std::isspace(c) && w.size() < 16) {
            w += static_cast<char>(c);
            if (!next(c)) break;
        }
        return w;
    }

  private:
    bool next(uint8_t& c) { return pos_ < kLimit && b_.get(pos_++, &c, 1); }
    static constexpr uint64_t kLimit = 1 << 16;
    const Bytes& b_;
    uint64_t pos_;
};

std::optional<cv::Size> pxm(const Bytes& b, char kind) {
    TextHeader t(b, 2);
    if (kind != '7') {
        // Read in its own statement because the order in which function arguments are evaluated is
        // unspecified, and the width must be taken from the text first.
        const auto w = t.number();
        return size_of(w, t.number());
    }
    std::optional<uint64_t> w, h;
    // Unknown keys need no table: "DEPTH 4" simply passes as two words in two turns. The bound
    // ends a header that lacks ENDHDR.
    for (int i = 0; i < 64; ++i) {
        const std::string key = t.word();
        if (key.empty() || key == "ENDHDR") break;
        if (key == "WIDTH") w = t.number();
        if (key == "HEIGHT") h = t.number();
    }
    return size_of(w, h);
}

std::optional<cv::Size> webp(const Bytes& b) {
    if (b.starts_with(12, "VP8 ")) {
        const auto w = b.le(26, 2), h = b.le(28, 2);
        if (!w || !h) return std::nullopt;
        // Only the low 14 bits are the side; the top two hold a scaling hint.
        return size_of(*w & 0x3FFF, *h & 0x3FFF);
    }
    if (b.starts_with(12, "VP8L")) {
        const auto bits = b.le(21, 4);
        if (!bits) return std::nullopt;
        // Both sides are stored less one and packed in 14 bits each, so 640 x 480 is held as 639
        // and 479.
        return size_of((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (b.starts_with(12, "VP8X")) {
        const auto w = b.le(24, 3), h = b.le(27, 3);
        if (!w || !h) return std::nullopt;
        return size_of(*w + 1, *h + 1);
    }
    return std::nullopt;
}

// The first directory's width and length tags, classic or big TIFF.
std::optional<cv::Size> tiff(const Bytes& b, bool big_endian, bool big_tiff) {
    auto num = [&](uint64_t o, size_t n) { return b.number(o, n, big_endian); };
    const auto ifd = big_tiff ? num(8, 8) : num(4, 4);
    if (!ifd) return std::nullopt;
    const auto count = big_tiff ? num(*ifd, 8) : num(*ifd, 2);
    if (!count) return std::nullopt;
    // An entry is tag 2, type 2, count 4 and value 4 bytes; big TIFF widens count and value to 8
    // each. Hence also the value's offset of 8 or 12.
    const size_t entry_size = big_tiff ? 20 : 12;
    const uint64_t first = *ifd + (big_tiff ? 8 : 2);
    std::optional<uint64_t> w, h;
    for (uint64_t i = 0; i < std::min<uint64_t>(*count, 4096) && !(w && h); ++i) {
        const uint64_t e = first + i * entry_size;
        const auto tag = num(e, 2), type = num(e + 2, 2);
        if (!tag || !type) return std::nullopt;
        if (*tag != 256 && *tag != 257) continue;
        const uint64_t value_at = e + (big_tiff ? 12 : 8);
        // SHORT, LONG and LONG8 are read at their own width, since a short value fills the start
        // of its field in either byte order. Any other type gives no size.
        const size_t width = *type == 3 ? 2 : *type == 4 ? 4 : *type == 16 ? 8 : 0;
        if (width == 0) return std::nullopt;
        (*tag == 256 ? w : h) = num(value_at, width);
    }
    return size_of(w, h);
}

std::optional<cv::Size> sun_raster(const Bytes& b) {
    return size_of(b.be(4, 4), b.be(8, 4));
}

// Radiance: header lines up to an empty line, then "-Y <height> +X <width>" (any order/signs).
std::optional<cv::Size> radiance(const Bytes& b) {
    uint64_t pos = 0;
    // Starts non-empty so that the file's first line is not mistaken for the one after an empty
    // line.
    std::string line, previous = "x";
    uint8_t c = 0;
    while (pos < (1 << 16) && b.get(pos++, &c, 1)) {
        if (c != '\n') {
            // Characters past 256 are still consumed but not kept, which bounds memory on a long
            // line.
            if (line.size() < 256) line += static_cast<char>(c);
            continue;
        }
        if (previous.empty()) {
            char a1 = 0, a2 = 0, s1 = 0, s2 = 0;
            long long n1 = 0, n2 = 0;
            if (std::sscanf(line.c_str(), " %c%c %lld %c%c %lld", &s1, &a1, &n1, &s2, &a2, &n2) !=
                    6 ||
                n1 < 0 || n2 < 0 || a1 == a2)
                return std::nullopt;
            const auto first = static_cast<uint64_t>(n1), second = static_cast<uint64_t>(n2);
            // For "-Y 480 +X 640" a1 is Y, so the second number is the width and the result is 640
            // x 480.
            return a1 == 'X' ? size_of(first, second) : size_of(second, first);
        }
        previous = line;
        line.clear();
    }
    return std::nullopt;
}

// A JPEG 2000 code stream's SIZ segment: the image area less its offset.
std::optional<cv::Size> j2k_codestream(const Bytes& b, uint64_t at) {
    const auto xs = b.be(at + 8, 4), ys = b.be(at + 12, 4), xo = b.be(at + 16, 4),
               yo = b.be(at + 20, 4);
    // The offsets are checked first because the subtraction is unsigned and would wrap to a huge
    // size.
    if (!xs || !ys || !xo || !yo || *xo > *xs || *yo > *ys) return std::nullopt;
    return size_of(*xs - *xo, *ys - *yo);
}

// The JP2 boxes: "jp2h" holds "ihdr" with height then width.
std::optional<cv::Size> jp2(const Bytes& b) {
    // The signature box matched by the caller is 12 bytes long, so the next box starts here.
    uint64_t pos = 12;
    for (int boxes = 0; boxes < 256; ++boxes) {
        const auto length = b.be(pos, 4);
        if (!length) return std::nullopt;
        if (b.starts_with(pos + 4, "jp2h")) {
            pos += 8;
            continue;  // a super box: its first child follows
        }
        if (b.starts_with(pos + 4, "ihdr")) return size_of(b.be(pos + 12, 4), b.be(pos + 8, 4));
        uint64_t size = *length;
        // A length of 1 means the real one follows the type as 64 bits.
        if (size == 1) {
            const auto large = b.be(pos + 8, 8);
            if (!large) return std::nullopt;
            size = *large;
        }
        // Less than a box's own 8-byte header, including 0 for "up to the end of the file", would
        // leave the walk without a valid next box.
        if (size < 8) return std::nullopt;
        pos += size;
    }
    return std::nullopt;
}

}  // namespace

PictureHeader read_picture_header(const ByteReader& read) {
    const Bytes b(read);
    uint8_t head[12] = {};
    const size_t n = read(0, head, sizeof head);
    auto is = [&](const char* sig, size_t len) {
        return n >= len && std::memcmp(head, sig, len) == 0;
    };
    // A matched signature reports the format as known even when its walker found no size.
    auto known = [](std::optional<cv::Size> size) { return PictureHeader{true, size}; };
    if (is("\x89PNG\r\n\x1a\n", 8)) return known(png(b));
    if (is("\xFF\xD8\xFF", 3)) return known(jpeg(b));
    if (is("BM", 2)) return known(bmp(b));
    // White space is required after the two characters, so ordinary text starting with P and a
    // digit is less likely to match.
    if (n >= 3 && head[0] == 'P' && std::isspace(head[2])) {
        if (head[1] >= '1' && head[1] <= '7') return known(pxm(b, static_cast<char>(head[1])));
        if (head[1] == 'F' || head[1] == 'f') return known(pxm(b, 'F'));
    }
    if (is("RIFF", 4) && n >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) return known(webp(b));
    // The signatures hold zero bytes, so they are compared by an explicit length and not as C
    // strings.
    if (is("II*\0", 4)) return known(tiff(b, false, false));
    if (is("MM\0*", 4)) return known(tiff(b, true, false));
    if (is("II+\0", 4)) return known(tiff(b, false, true));
    if (is("MM\0+", 4)) return known(tiff(b, true, true));
    if (is("\x59\xA6\x6A\x95", 4)) return known(sun_raster(b));
    if (is("#?RADIANCE", 10) || is("#?RGBE", 6)) return known(radiance(b));
    if (is("\xFF\x4F\xFF\x51", 4)) return known(j2k_codestream(b, 0));
    if (is("\0\0\0\x0CjP  \r\n\x87\n", 12)) return known(jp2(b));
    return {};
}

PictureHeader read_picture_header(const std::string& bytes) {
    return read_picture_header([&](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        // Checked before the subtraction below, which would otherwise wrap for an offset past the
        // end.
        if (offset >= bytes.size()) return 0;
        const size_t got = std::min(n, bytes.size() - static_cast<size_t>(offset));
        std::memcpy(dst, bytes.data() + offset, got);
        return got;
    });
}

PictureHeader read_picture_header_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Most headers sit in the first block; the rest (a TIFF directory at the end) is sought.
    std::string head(1 << 16, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(file.gcount()));
    // A file shorter than the block leaves the stream in a failed state, in which later seeks and
    // reads would do nothing. A file that did not open yields an empty head, and so no signature
    // matches.
    file.clear();
    return read_picture_header([&](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        // A read that crosses the end of the block is taken wholly from the file.
        if (offset + n <= head.size()) {
            std::memcpy(dst, head.data() + offset, n);
            return n;
        }
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
        return static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0));
    });
}

}  // namespace inference_onnx_static
