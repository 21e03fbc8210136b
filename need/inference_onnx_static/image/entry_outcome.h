#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "image/image_entries.h"

namespace inference_onnx_static {

// How the image job ended with one entry of the images folder.
enum class Outcome {
    written,                   // its result is in place
    not_a_picture,             // a folder, a special file, or a file that does not decode
    too_large,                 // more pixels than are ever decoded, by its header or decoded
    too_narrow_for_model_two,  // a side too short for model two to be fed at all
    too_thin_for_model_two,    // model two would work on a picture far larger than it
    would_replace_input,       // its result's name is one of the pictures being matted
    not_written,               // its result (or the alpha writer's second decode) failed
};

inline constexpr Outcome kEveryOutcome[] = {
    Outcome::written,
    Outcome::not_a_picture,
    Outcome::too_large,
    Outcome::too_narrow_for_model_two,
    Outcome::too_thin_for_model_two,
    Outcome::would_replace_input,
    Outcome::not_written,
};

struct EntryOutcome {
    Outcome outcome = Outcome::written;
    // The reason of a too_* outcome, the result's path of would_replace_input, the error of
    // not_written; empty otherwise.
    std::string detail;
};

// What the console and the job's tally make of one outcome.
struct EntryReport {
    std::optional<std::string> line;  // printed after the entry's picture and model lines
    bool failed;                      // counts towards "no result was written"
};

// The one table from outcome to console line: a picture that could not be matted or written
// counts as failed, an entry that is not a picture at all does not.
EntryReport report_of(const EntryOutcome& entry, const std::string& path, const ImageName& name);

// The error that ends the job: pictures failed and not one result was written.
std::optional<std::string> batch_failure(size_t written, size_t failed);

}  // namespace inference_onnx_static
