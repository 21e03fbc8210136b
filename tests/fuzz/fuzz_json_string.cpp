// json_string: always one valid JSON string of valid UTF-8, whose value is the input's bytes
// when they are valid UTF-8 (else each bad byte is U+FFFD).
#include <optional>

#include "cut/cut_report.h"
#include "fuzz/fuzz_check.h"

using inference_onnx_static::cut::json_string;

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (RFC 3629), 0 when there is none.
size_t sequence_length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    // Only the second byte's range depends on the first byte; any later byte just has to be 0x80
    // to 0xBF. C0, C1 and F5 to FF start no sequence and return 0 below.
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong form
        if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by the end of the string is refused
    // before its missing bytes are read.
    if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

// Steps from sequence to sequence, so a stray continuation byte is met as a first byte and
// refused. An empty string is valid.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const size_t n = sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Expects a code up to 0x10FFFF that is not a surrogate, which decode ensures. For example, 0xE9
// becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads exactly four hexadecimal digits of either case from s[i]: "00e9" gives 233. A closing
// quote among the four is no digit, so a short escape gives nothing.
std::optional<unsigned> hex4(const std::string& s, size_t i) {
    if (i + 4 > s.size()) return std::nullopt;
    unsigned v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        const char c = s[k];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

// The value of a JSON string (RFC 8259), quotes included, as UTF-8; nothing when it is not one.
std::optional<std::string> decode(const std::string& json) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < json.size();) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == '"') return std::nullopt;
        if (c != '\\') {
            // Bytes from 0x80 up are copied unchecked; the target has already checked the whole
            // JSON text as UTF-8. In valid UTF-8 no byte of a longer sequence equals a quote or
            // backslash, so going byte by byte is enough.
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Here the character after the backslash would be the closing quote, which would leave the
        // string unterminated.
        if (i + 2 >= json.size()) return std::nullopt;
        const char e = json[i + 1];
        // simple and value run in parallel: the escape letter at index k stands for the character
        // at the same index in value.
        const char* simple = "\"\\/bfnrt";
        const char* value = "\"\\/\b\f\n\r\t";
        bool done = false;
        for (int k = 0; simple[k] && !done; ++k)
            if (e == simple[k]) {
                out += value[k];
                i += 2;
                done = true;
            }
        if (done) continue;
        if (e != 'u') return std::nullopt;
        std::optional<unsigned> code = hex4(json, i + 2);
        if (!code) return std::nullopt;
        // Moves past the backslash, the u and four digits, so the surrogate branch below looks for
        // its second half at i.
        i += 6;
        if (*code >= 0xDC00 && *code <= 0xDFFF) return std::nullopt;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (json.compare(i, 2, "\\u") != 0) return std::nullopt;
            const std::optional<unsigned> low = hex4(json, i + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // which append_utf8 writes as F0 9F 98 80.
            code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
        }
        append_utf8(out, *code);
    }
    return out;
}

}  // namespace

// json_string's output is judged by the separate decoder above. The order matters: decode relies
// on the UTF-8 check before it, and value is dereferenced only once it is known to exist.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::bytes_of(data, size);
    const std::string json = json_string(text);
    fuzz::check(valid_utf8(json), "the JSON text is valid UTF-8");
    const std::optional<std::string> value = decode(json);
    fuzz::check(value.has_value(), "the output is one valid JSON string");
    fuzz::check(valid_utf8(*value), "the string's value is valid UTF-8");
    // Invalid input is left out because its bad bytes are replaced, so the decoded value cannot
    // equal it.
    if (valid_utf8(text)) fuzz::check(*value == text, "valid UTF-8 decodes to the input's bytes");
    // This holds for invalid input too: after the first pass the value is valid UTF-8, so a second
    // pass must not alter it. An undecodable second output also fails, since an empty optional
    // never equals a filled one.
    fuzz::check(decode(json_string(*value)) == value, "the value written again reads the same");
    return 0;
}
