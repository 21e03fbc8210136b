// cut's command line over any arguments: a usage error, or options within their ranges whose
// inputs are arguments given, in their order, and whose background is what -b names.
#include "fuzz/background_properties.h"

using namespace inference_onnx_static::cut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> arguments = fuzz::arguments_of(data, size);
    CutCommand command;
    try {
        command = parse_cut_arguments(arguments);
    } catch (const UsageError& e) {
        fuzz::check(*e.what() != '\0', "a usage error says why");
        return 0;
    }
    const CutOptions& o = command.options;
    fuzz::check(command.help || !o.inputs.empty(), "a run has inputs");
    size_t next = 0;  // the inputs are a subsequence of the arguments
    for (const std::string& input : o.inputs) {
        while (next < arguments.size() && arguments[next] != input) ++next;
        fuzz::check(next < arguments.size(), "each input is an argument, in order");
        ++next;
    }
    fuzz::check(!o.output_dir.empty(), "an output folder");
    fuzz::check(o.cores >= 0 && o.cores <= 4096, "cores from 1 to 4096, or 0 for all");
    fuzz::check(o.picture_model == 0 || o.picture_model == 1, "model one or two");
    // The background is the last -b value's, or green.
    std::string last = "green";
    bool only_inputs = false;
    for (size_t i = 0; i < arguments.size() && !only_inputs; ++i) {
        const std::string& a = arguments[i];
        if (a == "--") only_inputs = true;
        if (a == "-b" || a == "--background") {
            last = arguments[++i];
        } else if (a.rfind("--background=", 0) == 0) {
            last = a.substr(13);
        } else if (a.size() > 1 && a[0] == '-' && a.find('=') == std::string::npos && a != "-" &&
                   i + 1 < arguments.size()) {
            // an option that takes the next argument as its value
            static const char* const kTaking[] = {"-o",
                                                  "--output",
                                                  "--background-end",
                                                  "-m",
                                                  "--model",
                                                  "--model-one-weights",
                                                  "--model-two-weights",
                                                  "-j",
                                                  "--cores"};
            for (const char* name : kTaking)
                if (a == name) {
                    ++i;
                    break;
                }
        }
    }
    fuzz::check_background(o.background, last);
    return 0;
}
