#pragma once
// The inputs of `matting_tool cut`: files and folders turned into jobs, and the names of their
// results.
#include <string>
#include <vector>

#include "cut/cut_options.h"

namespace inference_onnx_static::cut {

enum class MediaKind { none, picture, video };

// The kind a file name's extension says (case-insensitive); none for any other.
MediaKind media_kind_of(const std::string& file_name);

// One job: a picture or a video file, or an input that cannot be one (problem says why).
struct CutInput {
    std::string path;
    MediaKind kind = MediaKind::none;
    std::string problem;          // empty when the input can be run
    bool earlier_result = false;  // a folder's entry that this program wrote: passed over
};

// What the file system says of a command-line input.
enum class PathKind { missing, file, folder, other };

// The jobs from the command line's inputs in their order; a folder gives its pictures and
// videos sorted as the image job sorts its entries (dot-names left out, byte order), its other
// entries left out. A folder's entry that is_result finds marked as this program's result is
// flagged earlier_result (an input named on its own is matted whatever it holds). path_kind,
// list_folder and is_result are the file system (tests give their own).
std::vector<CutInput> expand_inputs(const std::vector<std::string>& arguments,
                                    PathKind (*path_kind)(const std::string&),
                                    std::vector<std::string> (*list_folder)(const std::string&),
                                    bool (*is_result)(const std::string&) = nullptr);

// The same on the real file system: a result is a picture with the image job's mark or a video
// with this program's container tag.
std::vector<CutInput> expand_inputs(const std::vector<std::string>& arguments);

// "in/a_green.png is a result of an earlier run: it is not matted again"
std::string earlier_result_text(const std::string& path);

// The file names of one input's results, inside the output folder.
struct ResultNames {
    std::vector<std::string> files;
};

// The part of a result's name after the input's stem: "green", "blue", "alpha", "00ff00",
// "blur", or the background file's stem.
std::string background_tag(const Background& background);

// The result names of every input, in order: "<stem>_<tag>.mp4" for a video ("<stem>_alpha.mov"
// and "<stem>_alpha.webm" with alpha), "<stem>_<tag><ext>" for a picture (".png" with alpha or
// when its extension has no writer, has_writer tells). An input whose names would meet an earlier
// input's (compared without case) gets "-2", "-3", ... after its stem: a/clip.mp4 and
// b/clip.mp4 give clip_green.mp4 and clip-2_green.mp4. Inputs that cannot run get none.
std::vector<ResultNames> result_names(const std::vector<CutInput>& inputs,
                                      const Background& background,
                                      bool (*has_writer)(const std::string& extension));

// What to do with one input whose results, or some of them, exist already.
enum class ExistingDecision { run, skip, refuse };
ExistingDecision existing_decision(bool any_exists, ExistingResults policy);

}  // namespace inference_onnx_static::cut
