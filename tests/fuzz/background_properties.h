/*
 * Holds a parsed background to the text it came from, with one set of rules per kind; the first
 * rule that fails aborts the run through fuzz::check. Blurs and colours are also rebuilt as text
 * and passed through parse_background again, so a strength or name that does not survive the round
 * trip is caught.
 */
#pragma once
// What any background parse_background takes must be, by the text it was given.
#include <cctype>

#include "cut/cut_options.h"
#include "fuzz/fuzz_check.h"

namespace fuzz {

// value must be the exact text b was parsed from; where no background option was given, the
// command-line target passes "green".
inline void check_background(const inference_onnx_static::cut::Background& b,
                             const std::string& value) {
    using inference_onnx_static::cut::BackgroundKind;
    using inference_onnx_static::cut::parse_background;
    switch (b.kind) {
        case BackgroundKind::green:
            check(value == "green", "green only from \"green\"");
            break;
        case BackgroundKind::blue:
            check(value == "blue", "blue only from \"blue\"");
            break;
        case BackgroundKind::alpha:
            check(value == "alpha", "alpha only from \"alpha\"");
            break;
        case BackgroundKind::blur:
            check(b.blur >= 1 && b.blur <= 100, "a blur strength from 1 to 100");
            check(value.rfind("blur", 0) == 0, "a blur from \"blur\" or \"blur:N\"");
            check(parse_background("blur:" + std::to_string(b.blur)).blur == b.blur,
                  "a blur strength reads back");
            break;
        case BackgroundKind::colour: {
            // This has to come before the loop, which reads value[1] to value[6]; a failed check
            // aborts, so those indexes exist.
            check(value.size() == 7 && value[0] == '#', "a colour from #RRGGBB");
            check(b.rgb_hex.size() == 6, "a colour named by six digits");
            for (size_t i = 0; i < 6; ++i) {
                const char c = b.rgb_hex[i];
                check(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c),
                      "a colour named in lower-case hexadecimal digits");
                // The name is the text without its '#', in lower case: "#FF8000" must be named
                // "ff8000".
                check(std::tolower(static_cast<unsigned char>(value[i + 1])) == c,
                      "a colour's name is the one given");
            }
            const double channels[3] = {b.colour.r, b.colour.g, b.colour.b};
            // The comparison is exact because the same integer is divided by the same 255.0. For
            // "ff8000" the pairs give 255, 128 and 0, so the channels are 1, 128 / 255 and 0.
            for (size_t i = 0; i < 3; ++i)
                check(channels[i] == std::stoi(b.rgb_hex.substr(2 * i, 2), nullptr, 16) / 255.0,
                      "each channel is its two digits over 255");
            const auto again = parse_background("#" + b.rgb_hex);
            check(again.rgb_hex == b.rgb_hex && again.colour.r == b.colour.r &&
                      again.colour.g == b.colour.g && again.colour.b == b.colour.b,
                  "a colour reads back from its name");
            break;
        }
        // Text starting with '#' must never end up as a path, so a malformed colour such as "#12"
        // may not pass for a file name.
        case BackgroundKind::picture:
        case BackgroundKind::video:
            check(b.path == value && !value.empty() && value[0] != '#',
                  "a file background is the path given");
            break;
    }
    if (b.kind != BackgroundKind::picture && b.kind != BackgroundKind::video)
        check(b.path.empty(), "only a file background has a path");
}

}  // namespace fuzz
