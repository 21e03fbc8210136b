// The worker's seven values: whatever is taken is written back the same way and read back the
// same; the paths pass byte for byte and numbers are plain decimals.
#include <cctype>
#include <cstdlib>

#include "fuzz/fuzz_check.h"
#include "matting_job.h"

using namespace inference_onnx_static;

namespace {

bool decimal(const std::string& text) {
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> values = fuzz::arguments_of(data, size);
    std::vector<std::string> written;
    try {
        written = to_worker_arguments(parse_worker_arguments(values));
    } catch (const JobParseError&) {
        return 0;
    }
    fuzz::check(values.size() == 7 && written.size() == 7, "a job is exactly seven values");
    for (size_t i = 0; i < 3; ++i) fuzz::check(written[i] == values[i], "the paths are kept");
    fuzz::check(written[3] == values[3], "show is 1 or 0 as given");
    for (size_t i = 4; i < 7; ++i) {
        fuzz::check(decimal(values[i]), "a number taken is a decimal integer");
        fuzz::check(std::strtoll(values[i].c_str(), nullptr, 10) ==
                        std::strtoll(written[i].c_str(), nullptr, 10),
                    "a number is written back as read");
    }
    fuzz::check(to_worker_arguments(parse_worker_arguments(written)) == written,
                "the written values read back to the same job");
    return 0;
}
