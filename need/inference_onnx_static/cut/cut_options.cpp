/*
 * Turns the words after `cut` into a CutCommand, or throws UsageError with the line the user is to
 * read. parse_cut_arguments walks the words once, storing options and inputs as it meets them, and
 * passes a background's text to parse_background. Flags that exclude each other are only noted
 * during the walk and settled after it, so their order does not matter. Numbers go through
 * parse_int, which refuses all but plain digits in a given range.
 */
#include "cut/cut_options.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "cut/cut_inputs.h"

namespace inference_onnx_static::cut {

namespace {

// A whole decimal number in [low, high], or nothing.
bool parse_int(const std::string& text, int low, int high, int& value) {
    // Nine digits at most keep the number below 1,000,000,000, which fits an int, so neither
    // strtol nor the cast further down can overflow. An empty text is refused here because the
    // digit loop would let it pass.
    if (text.empty() || text.size() > 9) return false;
    // A sign, a space or a point fails here, while leading zeros pass: "007" gives 7. The cast
    // matters because isdigit is undefined for a negative char.
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const long parsed = std::strtol(text.c_str(), nullptr, 10);
    if (parsed < low || parsed > high) return false;
    // Written only on success; a refused text leaves the caller's value as it was.
    value = static_cast<int>(parsed);
    return true;
}

// Gives 0 to 15 for a hexadecimal digit of either case ('F' is lowered to 'f', then 5 + 10 = 15)
// and -1 for another character, which the colour parser takes as its sign to refuse.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

}  // namespace

// The forms are tried in order and the first match wins, with keywords compared exactly, case
// included. A value that starts with # is read as a colour, so a file of such a name needs a
// folder in front, as in ./#1.png.
Background parse_background(const std::string& value) {
    Background background;
    // A fresh Background is green already, so nothing has to be set.
    if (value == "green") return background;
    if (value == "blue") {
        background.kind = BackgroundKind::blue;
        return background;
    }
    if (value == "alpha") {
        background.kind = BackgroundKind::alpha;
        return background;
    }
    if (value == "blur" || value.rfind("blur:", 0) == 0) {
        background.kind = BackgroundKind::blur;
        background.blur = kDefaultBlur;
        // More than four characters means the "blur:" prefix matched, so substr(5) is within the
        // text. "blur:20" gives 20, and a bare "blur:" leaves an empty number, which parse_int
        // refuses.
        if (value.size() > 4 && !parse_int(value.substr(5), 1, 100, background.blur))
            throw UsageError("the blur strength must be a whole number from 1 to 100: " + value);
        return background;
    }
    if (!value.empty() && value[0] == '#') {
        int digits[6];
        // The length is tested first because the loop reads value[1] to value[6]; with ok false
        // from the start it reads none of them. The first bad digit ends the loop too, and the
        // digits array is used only when all six were good.
        bool ok = value.size() == 7;
        for (size_t i = 0; ok && i < 6; ++i) ok = (digits[i] = hex_digit(value[i + 1])) >= 0;
        if (!ok) throw UsageError("a colour is written #RRGGBB, six hexadecimal digits: " + value);
        background.kind = BackgroundKind::colour;
        // Each pair of digits makes a byte scaled to 0..1: #00FF80 gives 0, 255 / 255 = 1 and (8 *
        // 16 + 0) / 255, about 0.502.
        background.colour = {(digits[0] * 16 + digits[1]) / 255.0,
                             (digits[2] * 16 + digits[3]) / 255.0,
                             (digits[4] * 16 + digits[5]) / 255.0};
        // Lowered so that #00FF80 and #00ff80 lead to the same text, "00ff80".
        for (char c : value.substr(1))
            background.rgb_hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return background;
    }
    switch (media_kind_of(value)) {
        case MediaKind::picture:
            background.kind = BackgroundKind::picture;
            break;
        case MediaKind::video:
            background.kind = BackgroundKind::video;
            break;
        case MediaKind::none:
            throw UsageError(
                "unknown background (green, blue, alpha, #RRGGBB, blur[:N], or a picture or "
                "video file): " +
                value);
    }
    // Reached for pictures and videos only, since the other kinds have returned or thrown by now.
    background.path = value;
    return background;
}

// One pass over the arguments, where options and inputs may be mixed. An option that is given
// twice keeps its last value, while inputs add up in the order given.
CutCommand parse_cut_arguments(const std::vector<std::string>& arguments) {
    CutCommand command;
    CutOptions& o = command.options;
    bool overwrite = false, skip = false, quiet = false, verbose = false;
    bool only_inputs = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        // A lone "-" and an empty argument count as inputs, not options. After "--" everything
        // does, so a file named -x.mp4 can be given.
        if (only_inputs || a == "-" || a.empty() || a[0] != '-') {
            o.inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            only_inputs = true;
            continue;
        }
        // "--name=value" and "--name value" alike; short options take the next argument.
        std::string name = a, value;
        bool inline_value = false;
        if (a.rfind("--", 0) == 0) {
            // The split is at the first '=', so a value may hold more of them: --output=a=b means
            // the folder "a=b". Short options are not split, which makes "-o=dir" an unknown
            // option.
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                inline_value = true;
            }
        }
        // Moving i forward here keeps the main loop from reading the value again as an argument.
        // The next argument is taken whatever it looks like, so "-o -b" names a folder "-b". Call
        // it once per option, as a second call would use up another argument.
        const auto take_value = [&]() -> std::string {
            if (inline_value) return value;
            if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
            return arguments[++i];
        };
        // Flags call this first, so that --json=1 is refused and its value is not silently
        // dropped.
        const auto no_value = [&] {
            if (inline_value) throw UsageError(name + " takes no value");
        };
        if (name == "-h" || name == "--help") {
            no_value();
            // The walk goes on after a help request, so a mistake later on the line still throws.
            command.help = true;
        } else if (name == "-o" || name == "--output") {
            o.output_dir = take_value();
            if (o.output_dir.empty()) throw UsageError("the output folder must not be empty");
        } else if (name == "-b" || name == "--background") {
            // Replaces the whole Background, so nothing of an earlier -b is left behind.
            o.background = parse_background(take_value());
        } else if (name == "--background-end") {
            const std::string end = take_value();
            if (end == "loop") {
                o.video_end = VideoBackgroundEnd::loop;
            } else if (end == "hold") {
                o.video_end = VideoBackgroundEnd::hold;
            } else {
                throw UsageError("--background-end is loop or hold: " + end);
            }
        } else if (name == "-m" || name == "--model") {
            const std::string model = take_value();
            if (model == "one" || model == "1") {
                // Kept as an index counted from 0, one less than the number the user types.
                o.picture_model = 0;
            } else if (model == "two" || model == "2") {
                o.picture_model = 1;
            } else {
                throw UsageError("--model is one or two: " + model);
            }
        } else if (name == "--model-one-weights") {
            o.model_one_weights = take_value();
        } else if (name == "--model-two-weights") {
            o.model_two_weights = take_value();
        } else if (name == "-f" || name == "--overwrite") {
            no_value();
            overwrite = true;
        } else if (name == "-s" || name == "--skip-existing") {
            no_value();
            skip = true;
        } else if (name == "-j" || name == "--cores") {
            const std::string cores = take_value();
            // The default 0, which stands for every core, cannot be typed: the range starts at 1.
            if (!parse_int(cores, 1, 4096, o.cores))
                throw UsageError("--cores takes a whole number from 1: " + cores);
        } else if (name == "-q" || name == "--quiet") {
            no_value();
            quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            no_value();
            verbose = true;
        } else if (name == "--json") {
            no_value();
            o.json = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    // Tested after the walk, when both flags are known whichever came first. The two choices below
    // rely on it, since they would otherwise let one flag win unnoticed.
    if (overwrite && skip) throw UsageError("--overwrite and --skip-existing exclude each other");
    if (quiet && verbose) throw UsageError("--quiet and --verbose exclude each other");
    o.existing = overwrite ? ExistingResults::overwrite
                           : (skip ? ExistingResults::skip : ExistingResults::refuse);
    o.verbosity = quiet ? Verbosity::quiet : (verbose ? Verbosity::verbose : Verbosity::normal);
    // A help request needs no input; a run needs at least one.
    if (!command.help && o.inputs.empty()) throw UsageError("no input given");
    return command;
}

// The defaults are typed into this text, not taken from CutOptions or kDefaultBlur, so a change to
// one of those has to be made here as well.
std::string cut_usage_text() {
    return "usage: matting_tool cut [OPTIONS] INPUT...\n"
           "\n"
           "Cuts the people out of pictures and videos and puts them on another background.\n"
           "Each INPUT is a video, a picture or a folder (its pictures and videos, sorted).\n"
           "\n"
           "  -o, --output DIR         results go here (default ./outputs, made if missing)\n"
           "  -b, --background BG      green (default), blue, #RRGGBB, alpha (transparent),\n"
           "                           blur or blur:N (the original background blurred,\n"
           "                           N 1..100, default 15), or a picture or video file\n"
           "                           (scaled to cover the frame, centred)\n"
           "      --background-end E   a video background that ends: loop (default) or hold\n"
           "                           its last frame\n"
           "  -m, --model M            model for pictures: one (default) or two; videos\n"
           "                           always use model one\n"
           "      --model-one-weights F  default ./weights/model0.onnx\n"
           "      --model-two-weights F  default ./weights/model1.onnx\n"
           "  -f, --overwrite          replace results that exist (default: that input fails)\n"
           "  -s, --skip-existing      leave inputs whose results exist (counted as done)\n"
           "  -j, --cores N            use at most N cores (default: all this process may use)\n"
           "  -q, --quiet              no progress and no summary, only the errors (and after\n"
           "                           a stop what was finished)\n"
           "  -v, --verbose            also each video's threads and the libraries' own\n"
           "                           messages (FFmpeg, OpenCV, ONNX Runtime, libpng, libjpeg)\n"
           "      --json               one JSON object per finished input on standard output\n"
           "                           (progress and summary then go to standard error)\n"
           "  -h, --help               show this text\n"
           "\n"
           "Results, in DIR: a video gives <name>_<bg>.mp4 (H.264 and AAC sound; with alpha\n"
           "<name>_alpha.mov and <name>_alpha.webm), a picture <name>_<bg>.<its extension>\n"
           "(<name>_alpha.png with alpha); <bg> is green, blue, the colour's six digits, blur\n"
           "or the background file's name. Names that two inputs would share get -2, -3 after\n"
           "the later input's name. Results are written under hidden names and renamed when\n"
           "whole.\n"
           "Exit status: 0 every input gave its results, 1 any failed or the run was stopped,\n"
           "2 the run was refused before any work: a wrong command line, an output folder\n"
           "that cannot be made, or weights that cannot be used.\n"
           "Example: matting_tool cut -b '#00ff00' -o out a.mp4 b.mov photos/\n";
}

}  // namespace inference_onnx_static::cut
