// parse_background over any text: a usage error, or a background that is what the text names.
#include "fuzz/background_properties.h"

using namespace inference_onnx_static::cut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value = fuzz::bytes_of(data, size);
    try {
        fuzz::check_background(parse_background(value), value);
    } catch (const UsageError& e) {
        // (a command line's argument holds no zero byte; what() ends at the first)
        if (value.find('\0') == std::string::npos)
            fuzz::check(std::string(e.what()).find(value) != std::string::npos,
                        "a refused background names the value");
    }
    return 0;
}
