#pragma once
// The options of `matting_tool cut`, parsed without touching files.
#include <stdexcept>
#include <string>
#include <vector>

#include "render/backgrounds.h"

namespace inference_onnx_static::cut {

// A command line that cannot be run; the text is the one line the user sees.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class BackgroundKind { green, blue, colour, alpha, picture, video, blur };

// What goes behind the cut-out foreground.
struct Background {
    BackgroundKind kind = BackgroundKind::green;
    BackgroundRgb colour{0, 0, 0};  // colour: R, G, B in 0..1
    std::string rgb_hex;            // colour: "00ff00", as named in result files
    std::string path;               // picture or video
    int blur = 0;                   // blur: strength 1..100
};

// What a video background does once it has run out of frames.
enum class VideoBackgroundEnd { loop, hold };

// What happens when a result's name is already taken in the output folder.
enum class ExistingResults { refuse, overwrite, skip };

enum class Verbosity { quiet, normal, verbose };

struct CutOptions {
    std::vector<std::string> inputs;
    std::string output_dir = "./outputs";
    Background background;
    VideoBackgroundEnd video_end = VideoBackgroundEnd::loop;
    int picture_model = 0;  // 0 model one, 1 model two (pictures only)
    std::string model_one_weights = "./weights/model0.onnx";
    std::string model_two_weights = "./weights/model1.onnx";
    ExistingResults existing = ExistingResults::refuse;
    int cores = 0;  // 0: every core the process may use
    Verbosity verbosity = Verbosity::normal;
    bool json = false;
};

// What the command line asks for: the help text, or a run.
struct CutCommand {
    bool help = false;
    CutOptions options;
};

inline constexpr int kDefaultBlur = 15;

// Parses the arguments after "cut"; throws UsageError with a one-line reason.
CutCommand parse_cut_arguments(const std::vector<std::string>& arguments);

// "-b" values: green, blue, alpha, #RRGGBB, blur, blur:N, or a picture or video file's path.
Background parse_background(const std::string& value);

// The text `matting_tool cut --help` prints.
std::string cut_usage_text();

}  // namespace inference_onnx_static::cut
