#include "image/entry_outcome.h"

#include "common/console_texts.h"

namespace inference_onnx_static {

namespace {

// Library messages may span lines; the console keeps one line per failed picture.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

EntryReport report_of(const EntryOutcome& entry, const std::string& path, const ImageName& name) {
    switch (entry.outcome) {
        case Outcome::written:
            return {std::nullopt, false};
        case Outcome::not_a_picture:
            return {failure_line(name), false};
        case Outcome::too_large:
        case Outcome::too_narrow_for_model_two:
        case Outcome::too_thin_for_model_two:
            return {skipped_line(path, entry.detail), true};
        case Outcome::would_replace_input:
            return {skipped_line(path, would_replace_input_reason(entry.detail)), true};
        case Outcome::not_written:
            return {one_line(entry.detail), true};
    }
    return {one_line(entry.detail), true};  // not reached: every outcome is listed above
}

std::optional<std::string> batch_failure(size_t written, size_t failed) {
    if (written == 0 && failed > 0) return no_result_written_message(failed);
    return std::nullopt;
}

}  // namespace inference_onnx_static
