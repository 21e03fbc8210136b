#include "image/image_job.h"

#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/available_cores.h"
#include "common/available_memory.h"
#include "common/console_texts.h"
#include "common/opencv_threads.h"
#include "common/ordered_work.h"
#include "common/preview.h"
#include "common/thread_plan.h"
#include "image/alpha_writer.h"
#include "image/entry_outcome.h"
#include "image/image_entries.h"
#include "image/picture_decode.h"
#include "image/picture_header.h"
#include "image/picture_limits.h"
#include "image/result_file.h"
#include "image/result_mark.h"
#include "image/result_names.h"
#include "models/model_one.h"
#include "models/model_two.h"
#include "models/output_check.h"
#include "render/backgrounds.h"
#include "render/result_picture.h"

namespace inference_onnx_static {

namespace {

// Each line is flushed so progress shows while the job runs.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Model two's sides are rounded to multiples of this; a shorter side rounds to nothing.
constexpr int kModelTwoSmallestSide = 32;

// Knows the entries of the images folder when results go into that same folder, and which of
// them are this job's own earlier results (marked so when they were written), as listed.
class InputGuard {
  public:
    InputGuard(const std::string& img_path, const std::string& output_path,
               const std::vector<std::string>& paths) {
        std::error_code ec;
        if (!std::filesystem::equivalent(img_path.empty() ? "." : img_path,
                                         output_path.empty() ? "." : output_path, ec))
            return;
        for (const std::string& p : paths) {
            std::error_code regular_error;
            if (std::filesystem::is_regular_file(p, regular_error) && has_result_mark_of(p))
                earlier_results_.insert(file_name_of(p));
            else
                names_.insert(file_name_of(p));
        }
    }
    // A user's picture has that name: a result must not replace it.
    bool would_replace(const std::string& save_path) const {
        return names_.count(file_name_of(save_path)) > 0;
    }
    // The entry is an earlier result: it is replaced by its picture's new one, never matted.
    bool is_earlier_result(const std::string& path) const {
        return earlier_results_.count(file_name_of(path)) > 0;
    }

  private:
    std::set<std::string> names_;
    std::set<std::string> earlier_results_;
};

// The results this job has written and their names, so that no picture's result replaces
// another's: by name, and by the file itself where the folder ignores case.
class JobResults {
  public:
    explicit JobResults(const std::string& output_path) : output_path_(output_path) {}
    // The path for the result wanted as stem + tail, kept apart from every earlier result.
    std::string claim(const std::string& stem, const std::string& tail) {
        return join_path(output_path_, book_.claim(stem, tail, [this](const std::string& name) {
            const auto file = identity(join_path(output_path_, name));
            return file && written_.count(*file) > 0;
        }));
    }
    void written(const std::string& path) {
        if (const auto file = identity(path)) written_.insert(*file);
    }

  private:
    // The file a name answers to; none where no file does.
    static std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return std::make_pair(st.st_dev, st.st_ino);
    }
    const std::string& output_path_;
    ResultNameBook book_;
    std::set<std::pair<dev_t, ino_t>> written_;
};

// What every entry of one job is matted with, whichever worker mattes it.
struct BatchTools {
    const std::string& weight0;
    const std::string& weight1;
    const std::string& output_path;
    bool show;
    ImageModel model;
    // No background means the matte picture, written with the picture's own colours as alpha.
    std::optional<BackgroundRgb> background;
    const InputGuard& inputs;
    uint64_t pixel_limit;  // the most pixels a picture may have to be decoded
};

// The sessions one worker mattes its pictures with.
struct PictureModels {
    RecurrentMattingModel& sess;
    SingleImageModelFile& model_two;
};

// Where an entry's lines go: straight to the console, or kept for their turn.
using Say = std::function<void(const std::string&)>;

// The picture matted with the job's model: the composite, or the matte when there is no
// background; nothing when model two refuses the picture's size (the reason in refusal).
std::optional<cv::Mat> matte_picture(const cv::Mat& frame, const BatchTools& job,
                                     const PictureModels& models, EntryOutcome& refusal) {
    if (job.model == ImageModel::one) {
        const StepResult out = matte_with_model_one(frame, models.sess);
        check_model_one_output(out, job.weight0);  // its composite would convert NaN
        return render_model_one(out, job.background, frame.size());
    }
    if (model_two_input_size(frame.rows, frame.cols).empty()) {
        refusal = {Outcome::too_narrow_for_model_two,
                   too_narrow_for_model_two_reason(frame.cols, frame.rows, kModelTwoSmallestSide)};
        return std::nullopt;
    }
    if (auto reason = model_two_size_refusal(frame.rows, frame.cols)) {
        refusal = {Outcome::too_thin_for_model_two, std::move(*reason)};
        return std::nullopt;
    }
    const cv::Mat matte = matte_with_model_two(frame, models.model_two.model());
    if (!cv::checkRange(matte))
        throw std::runtime_error("model two (" + job.weight1 +
                                 "): it returned NaN or infinite values in its matte");
    return render_model_two(frame, matte, job.background);
}

// One entry matted, not yet written: what any worker can do without the others.
struct MattedEntry {
    std::optional<EntryOutcome> end;         // the entry's outcome when it ends before its result
    cv::Mat result;                          // the composite, or the matte
    cv::Mat picture;                         // what is written: the composite, or the alpha picture
    std::optional<EntryOutcome> unwritable;  // the alpha picture could not be made
};

// Decodes and mattes one entry. Says the model line once the picture is decoded; errors of the
// models end the job.
MattedEntry matte_entry(const std::string& path, const BatchTools& job, const PictureModels& models,
                        const Say& tell) {
    MattedEntry entry;
    // A pipe, socket or device is never opened: reading one could block the job for good.
    std::error_code regular_error;
    if (!std::filesystem::is_regular_file(path, regular_error)) {
        entry.end = {Outcome::not_a_picture, ""};
        return entry;
    }
    if (job.inputs.is_earlier_result(path)) {
        entry.end = {Outcome::earlier_result, ""};
        return entry;
    }
    const PictureHeader header = read_picture_header_of(path);
    if (auto refusal =
            header.size ? picture_size_refusal(*header.size, job.pixel_limit) : std::nullopt) {
        entry.end = {Outcome::too_large, std::move(*refusal)};
        return entry;
    }
    const cv::Mat frame = cv::imread(path);
    if (frame.empty()) {
        entry.end = {Outcome::not_a_picture, ""};
        return entry;
    }
    // A format whose header is not read here is held to the same limit once decoded.
    if (auto refusal = picture_size_refusal(frame.size(), job.pixel_limit)) {
        entry.end = {Outcome::too_large, std::move(*refusal)};
        return entry;
    }
    tell(model_line(model_number(job.model)));

    EntryOutcome refusal;
    std::optional<cv::Mat> result = matte_picture(frame, job, models, refusal);
    if (!result) {
        entry.end = refusal;
        return entry;
    }
    entry.result = std::move(*result);
    if (job.background) {
        entry.picture = entry.result;
        return entry;
    }
    // Whatever goes wrong with this one result, the other pictures still get theirs.
    try {
        entry.picture = alpha_result_picture(path, entry.result);
    } catch (const SecondDecodeError& e) {
        entry.unwritable = {Outcome::not_decoded_again, e.what()};
    } catch (const std::exception& e) {
        entry.unwritable = {Outcome::not_written, e.what()};
    }
    return entry;
}

// Names and writes one matted entry, in the job's order: a result's name depends on the
// results written before it. Prints a note before a result goes out in another format than
// its name says; a result that cannot be written is this entry's outcome.
EntryOutcome write_entry(const std::string& path, const ImageName& name, const BatchTools& job,
                         JobResults& results, const MattedEntry& entry) {
    if (entry.end) return *entry.end;
    const bool keeps_format = has_format_extension(name) && has_picture_writer(path);
    const std::string wanted =
        job.background && keeps_format ? composite_file_name(name) : alpha_file_name(name.imgname);
    const std::string save_path = results.claim(name.imgname, wanted.substr(name.imgname.size()));
    if (job.inputs.would_replace(save_path)) return {Outcome::would_replace_input, save_path};
    if (file_name_of(save_path) != wanted)
        say(result_renamed_line(path, save_path, join_path(job.output_path, wanted)));
    if (job.background && job.show) show_preview(entry.result);
    if (job.background && !has_format_extension(name))
        say(written_as_png_without_extension_line(path, save_path));
    else if (job.background && !keeps_format)
        say(written_as_png_without_writer_line(path, save_path));
    if (entry.unwritable) return *entry.unwritable;
    try {
        write_picture(save_path, entry.picture);
        results.written(save_path);
    } catch (const SecondDecodeError& e) {
        return {Outcome::not_decoded_again, e.what()};
    } catch (const std::exception& e) {
        return {Outcome::not_written, e.what()};
    }
    return {Outcome::written, ""};
}

// What a picture's worker keeps for the job's thread: its lines and its matted entry, or the
// error that ends the job.
struct PictureSlot {
    std::vector<std::string> lines;
    MattedEntry entry;
};

}  // namespace

void infer_rvm_frame(const std::string& weight0, const std::string& weight1,
                     const std::string& img_path, const std::string& output_path, bool show,
                     int color, int model) {
    infer_rvm_frame(weight0, weight1, img_path, output_path, show, job_background(color),
                    image_model(model));
}

void infer_rvm_frame(const std::string& weight0, const std::string& weight1,
                     const std::string& img_path, const std::string& output_path, bool show,
                     JobBackground choice, ImageModel model) {
    run_image_job(weight0, weight1, img_path, output_path, show, choice, model,
                  [](size_t entries, uint64_t bytes_per_pixel, bool preview) {
                      return picture_batch_plan(available_cores(), available_memory(),
                                                bytes_per_pixel, entries, preview);
                  });
}

void run_image_job(const std::string& weight0, const std::string& weight1,
                   const std::string& img_path, const std::string& output_path, bool show,
                   int color, int model, const PictureBatchChoice& choose) {
    run_image_job(weight0, weight1, img_path, output_path, show, job_background(color),
                  image_model(model), choose);
}

void run_image_job(const std::string& weight0, const std::string& weight1,
                   const std::string& img_path, const std::string& output_path, bool show,
                   JobBackground choice, ImageModel model, const PictureBatchChoice& choose) {
    // Sized from the process's affinity: the library's defaults would take the whole machine.
    const ThreadPlan plan = thread_plan_here(JobKind::image);
    const OpenCvThreads helpers(plan.opencv_threads);
    RecurrentMattingModel sess(weight0, model_session_threads(plan));  // first, before any output
    const std::vector<std::string> paths = list_image_paths(img_path);
    if (paths.empty()) {
        say(images_empty_line(img_path));
        return;
    }
    say(kImagesStartLine);
    const std::optional<BackgroundRgb> background = background_for(
        model == ImageModel::one ? ResultKind::model_one_picture : ResultKind::model_two_picture,
        choice);
    const PictureBatchPlan batch =
        choose(paths.size(), bytes_per_picture_pixel(model_number(model), !background), show);
    ort::ThreadOptions threads = model_session_threads(plan);
    threads.intra_op_threads = batch.model_threads;
    SingleImageModelFile model_two(weight1, threads);  // opened at its first picture
    const InputGuard inputs(img_path, output_path, paths);
    JobResults results(output_path);
    const BatchTools job{
        weight0, weight1, output_path, show, model, background, inputs,
        // Taken once, so every picture of the job is held to the same limit.
        picture_pixel_limit(batch.memory_per_picture,
                            bytes_per_picture_pixel(model_number(model), !background))};

    BatchTally tally;
    std::string last_failure;
    const auto report = [&](size_t idx, const ImageName& name, const EntryOutcome& entry) {
        const EntryReport line = report_of(entry, paths[idx], name);
        if (line.line) say(*line.line);
        if (line.tally == Tally::failed && line.line) last_failure = *line.line;
        tally.add(line.tally);
    };
    if (batch.pictures <= 1) {
        const PictureModels models{sess, model_two};
        for (size_t idx = 0; idx < paths.size(); ++idx) {
            const ImageName name = split_image_name(file_name_of(paths[idx]));
            say(progress_line(idx, paths.size(), name));
            const MattedEntry entry = matte_entry(paths[idx], job, models, say);
            report(idx, name, write_entry(paths[idx], name, job, results, entry));
        }
    } else {
        const OpenCvThreads batch_helpers(batch.opencv_threads);  // before the workers start
        // The first worker takes the job's sessions, each other one opens its own at its
        // first picture; declared before the work, which ends first.
        std::vector<std::optional<RecurrentMattingModel>> own_sess(
            static_cast<size_t>(batch.pictures));
        std::vector<std::optional<SingleImageModelFile>> own_model_two(
            static_cast<size_t>(batch.pictures));
        bool sess_reopened = false;  // only the first worker's
        std::vector<PictureSlot> slots(paths.size());
        OrderedWork work(paths.size(), batch.pictures, [&](size_t idx, int worker) {
            PictureSlot& slot = slots[idx];
            RecurrentMattingModel* worker_sess = &sess;
            SingleImageModelFile* worker_model_two = &model_two;
            if (worker == 0) {
                if (!sess_reopened) sess.reopen(threads);  // with its share of the cores
                sess_reopened = true;
            } else {
                const auto w = static_cast<size_t>(worker);
                if (!own_sess[w]) own_sess[w].emplace(weight0, threads);
                if (!own_model_two[w]) own_model_two[w].emplace(weight1, threads);
                worker_sess = &*own_sess[w];
                worker_model_two = &*own_model_two[w];
            }
            slot.entry =
                matte_entry(paths[idx], job, {*worker_sess, *worker_model_two},
                            [&slot](const std::string& line) { slot.lines.push_back(line); });
        });
        for (size_t idx = 0; idx < paths.size(); ++idx) {
            const ImageName name = split_image_name(file_name_of(paths[idx]));
            say(progress_line(idx, paths.size(), name));
            PictureSlot& slot = slots[idx];
            try {
                work.wait(idx);
            } catch (...) {
                // The lines said before the error, as one picture at a time says them.
                for (const std::string& line : slot.lines) say(line);
                throw;
            }
            for (const std::string& line : slot.lines) say(line);
            report(idx, name, write_entry(paths[idx], name, job, results, slot.entry));
            slot = PictureSlot();  // its memory goes before the next pictures are matted
        }
    }
    if (const auto failure = batch_failure(tally, last_failure)) throw std::runtime_error(*failure);
    say(kImagesDoneLine);
}

}  // namespace inference_onnx_static
