/*
 * Puts a fixed text into encoded PNG or JPEG bytes and finds it again later. Writing builds one
 * chunk or segment and inserts it behind the format's leading header; checking tells the format by
 * its first bytes, then steps from part to part until it meets the text, the pixels or a short
 * read. Memory and files share that walk through ByteReader. Both sides build on the same
 * constants, so pictures marked before a change of the text would no longer be recognised.
 */
#include "image/result_mark.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace inference_onnx_static {

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Walks stop here: a hostile file cannot make the check read on and on.
constexpr int kMaxParts = 1000;

// PNG's CRC-32 (ISO 3309, as the format's specification computes it), bit by bit: a chunk
// of a few dozen bytes needs no table.
uint32_t crc32_of(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<uint8_t>(ch);
        // Zero minus the low bit is a mask of all ones or all zeros, so the polynomial is mixed in
        // just when the bit shifted out was 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

std::string mark_payload() {
    // The zero byte is added as a char because a C string would end at it. The payload is 8 + 1 +
    // 29 = 38 bytes.
    return std::string(kResultMarkKeyword) + '\0' + kResultMarkText;
}

std::vector<uint8_t> png_mark_chunk() {
    const std::string payload = mark_payload();
    std::vector<uint8_t> chunk;
    // The length counts the payload alone, while the CRC also covers the type: 38 here, in a chunk
    // of 4 + 4 + 38 + 4 = 50 bytes.
    put_be32(chunk, static_cast<uint32_t>(payload.size()));
    const std::string body = "tEXt" + payload;
    chunk.insert(chunk.end(), body.begin(), body.end());
    put_be32(chunk, crc32_of(body));
    return chunk;
}

std::vector<uint8_t> jpeg_mark_segment() {
    const std::string text = kResultMarkText;
    // A segment's length includes its own two bytes but not the marker: 29 + 2 = 31, stored as
    // 0x00 0x1F.
    const size_t length = text.size() + 2;
    std::vector<uint8_t> segment = {0xFF, 0xFE, static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), text.begin(), text.end());
    return segment;
}

bool read_exact(const ByteReader& read, uint64_t offset, uint8_t* dst, size_t n) {
    return read(offset, dst, n) == n;
}

uint32_t be(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

bool png_marked(const ByteReader& read) {
    const std::string payload = mark_payload();
    uint64_t pos = 8;
    for (int part = 0; part < kMaxParts; ++part) {
        uint8_t head[8];
        if (!read_exact(read, pos, head, 8)) return false;
        const uint32_t length = be(head, 4);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
            return false;
        // Comparing the length first keeps the buffer at the payload's size, whatever length the
        // file claims.
        if (std::memcmp(head + 4, "tEXt", 4) == 0 && length == payload.size()) {
            std::string text(length, '\0');
            if (read_exact(read, pos + 8, reinterpret_cast<uint8_t*>(text.data()), length) &&
                text == payload)
                return true;
        }
        // 12 is the length, type and CRC fields: an IHDR of 13 bytes moves pos from 8 to 33. The
        // 64-bit sum keeps a length near 2^32 from wrapping back.
        pos += 12 + uint64_t{length};
    }
    return false;
}

bool jpeg_marked(const ByteReader& read) {
    const std::string mark = kResultMarkText;
    uint64_t pos = 2;
    for (int part = 0; part < kMaxParts; ++part) {
        uint8_t head[4];
        if (!read_exact(read, pos, head, 4) || head[0] != 0xFF) return false;
        const uint8_t marker = head[1];
        if (marker == 0xDA || marker == 0xD9) return false;  // the pixels, or the end
        const uint32_t length = be(head + 2, 2);
        // The length counts itself, so less than 2 is malformed, and length - 2 below would wrap
        // around.
        if (length < 2) return false;
        if (marker == 0xFE && length - 2 == mark.size()) {
            std::string text(mark.size(), '\0');
            if (read_exact(read, pos + 4, reinterpret_cast<uint8_t*>(text.data()), text.size()) &&
                text == mark)
                return true;
        }
        pos += 2 + uint64_t{length};
    }
    return false;
}

}  // namespace

std::vector<uint8_t> with_result_mark(std::vector<uint8_t> bytes) {
    // PNG: the signature and IHDR (8 + 25 bytes) come first; the chunk goes right after them.
    constexpr size_t kAfterPngHeader = 8 + 25;
    if (bytes.size() > kAfterPngHeader &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin())) {
        const std::vector<uint8_t> chunk = png_mark_chunk();
        bytes.insert(bytes.begin() + kAfterPngHeader, chunk.begin(), chunk.end());
        return bytes;
    }
    // JPEG: after the start marker and a JFIF segment, which readers expect first.
    if (bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        size_t at = 2;
        // The segment's length is counted from offset 4, so a JFIF segment of length 16 puts the
        // comment at 20; without one it goes in at 2.
        if (bytes.size() > 6 && bytes[2] == 0xFF && bytes[3] == 0xE0)
            at = 4 + (size_t{bytes[4]} << 8 | bytes[5]);
        // A segment length that points past the buffer leaves the picture unmarked.
        if (at > bytes.size()) return bytes;
        const std::vector<uint8_t> segment = jpeg_mark_segment();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(),
                     segment.end());
    }
    return bytes;
}

bool has_result_mark(const ByteReader& read) {
    uint8_t start[8];
    if (!read_exact(read, 0, start, 8)) return false;
    if (std::equal(std::begin(kPngSignature), std::end(kPngSignature), start))
        return png_marked(read);
    if (start[0] == 0xFF && start[1] == 0xD8) return jpeg_marked(read);
    return false;
}

bool has_result_mark(const std::vector<uint8_t>& bytes) {
    return has_result_mark([&bytes](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t got = std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
        std::memcpy(dst, bytes.data() + offset, got);
        return got;
    });
}

bool has_result_mark_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    return has_result_mark([&file](uint64_t offset, uint8_t* dst, size_t n) -> size_t {
        // A read cut short by the file's end sets failbit, which would make every later seek and
        // read fail.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
        return static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0));
    });
}

}  // namespace inference_onnx_static
