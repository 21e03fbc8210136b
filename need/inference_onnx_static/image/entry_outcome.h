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
    earlier_result,            // a result an earlier job wrote into the images folder
    not_decoded_again,         // the alpha writer's second decode failed or disagrees
    not_written,               // its result could not be written
};

inline constexpr Outcome kEveryOutcome[] = {
    Outcome::written,
    Outcome::not_a_picture,
    Outcome::too_large,
    Outcome::too_narrow_for_model_two,
    Outcome::too_thin_for_model_two,
    Outcome::would_replace_input,
    Outcome::earlier_result,
    Outcome::not_decoded_again,
    Outcome::not_written,
};

struct EntryOutcome {
    Outcome outcome = Outcome::written;
    // The reason of a too_* outcome, the result's path of would_replace_input, the error of
    // not_decoded_again and not_written; empty otherwise.
    std::string detail;
};

// Where an entry counts in the job's tally.
enum class Tally {
    written,         // a result is in place
    not_a_picture,   // not a picture at all: reported, never a failure
    earlier_result,  // the job's own earlier result: neither matted nor counted as a picture
    skipped,         // a picture the job refuses by one of its rules (size, a name in the way)
    failed,          // a picture whose result could not be made or written
};

// What the console and the job's tally make of one outcome.
struct EntryReport {
    std::optional<std::string> line;  // printed after the entry's picture and model lines
    Tally tally;
};

// The one table from outcome to console line and tally.
EntryReport report_of(const EntryOutcome& entry, const std::string& path, const ImageName& name);

// The counts of one job's entries.
struct BatchTally {
    size_t written = 0, not_pictures = 0, earlier_results = 0, skipped = 0, failed = 0;
    void add(Tally tally);
    // The entries that are pictures to be matted.
    size_t pictures() const { return written + skipped + failed; }
};

// The error that ends the job, if any: a picture failed, or pictures were skipped and not one
// result was written. last_failure is the line of the last picture that failed.
std::optional<std::string> batch_failure(const BatchTally& tally, const std::string& last_failure);

}  // namespace inference_onnx_static
