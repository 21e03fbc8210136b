/*
 * Decides what each entry's outcome means for the console and for the job as a whole. report_of()
 * maps an outcome to a line and a tally, BatchTally adds the tallies up, and batch_failure() turns
 * the totals into the job's error, if there is one.
 */
#include "image/entry_outcome.h"

#include "common/console_texts.h"

namespace inference_onnx_static {

namespace {

// Library messages may span lines; the console keeps one line per failed picture.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing breaks are gone by now, so "a\nb\n" becomes "a b" without a space at the end.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

EntryReport report_of(const EntryOutcome& entry, const std::string& path, const ImageName& name) {
    switch (entry.outcome) {
        case Outcome::written:
            return {std::nullopt, Tally::written};
        case Outcome::not_a_picture:
            return {failure_line(name), Tally::not_a_picture};
        case Outcome::too_large:
        case Outcome::too_narrow_for_model_two:
        case Outcome::too_thin_for_model_two:
            return {skipped_line(path, entry.detail), Tally::skipped};
        case Outcome::would_replace_input:
            return {skipped_line(path, would_replace_input_reason(entry.detail)), Tally::skipped};
        case Outcome::earlier_result:
            return {earlier_result_line(path), Tally::earlier_result};
        case Outcome::not_decoded_again:
            return {skipped_line(path, one_line(entry.detail)), Tally::skipped};
        // Unlike the skipped cases, the line is the error text alone, without the entry's path
        // added.
        case Outcome::not_written:
            return {one_line(entry.detail), Tally::failed};
    }
    return {one_line(entry.detail), Tally::failed};  // not reached: every outcome is listed above
}

void BatchTally::add(Tally tally) {
    switch (tally) {
        case Tally::written:
            ++written;
            return;
        case Tally::not_a_picture:
            ++not_pictures;
            return;
        case Tally::earlier_result:
            ++earlier_results;
            return;
        case Tally::skipped:
            ++skipped;
            return;
        case Tally::failed:
            ++failed;
            return;
    }
}

std::optional<std::string> batch_failure(const BatchTally& tally, const std::string& last_failure) {
    // Nothing written at all: every picture, skipped or failed, counts against the job.
    if (tally.written == 0 && tally.pictures() > 0)
        return no_result_written_message(tally.pictures());
    // With 4 written, 2 skipped and 1 failed this reports 1 of 7; with no failure, skipped
    // pictures beside a written one do not fail the job.
    if (tally.failed > 0)
        return pictures_failed_message(tally.failed, tally.pictures(), tally.skipped, last_failure);
    return std::nullopt;
}

}  // namespace inference_onnx_static
