/*
 * Runs a recurrent matting network one picture at a time. A prepared frame goes into step together
 * with four state tensors, and six outputs come back: foreground, alpha and the next state, which
 * the caller carries into the following step. Values given to recycle wait in lists per output,
 * and step takes one from each filled list as memory for its own outputs. An opening number,
 * raised by reopen, marks results and states so that recycle can tell values of the present
 * session from older ones.
 */
#include "models/model_one.h"

#include <opencv2/imgproc.hpp>

#include <vector>

#include "models/fused_input.h"
#include "models/output_check.h"
#include "models/weights_check.h"

namespace inference_onnx_static {

// Each row halves the height and width of the one before, rounding up: 135 x 240, 68 x 120, 34 x
// 60, 17 x 30.
const std::array<std::array<int64_t, 4>, 4> kStateShapes = {{
    {1, 16, 135, 240},
    {1, 20, 68, 120},
    {1, 40, 34, 60},
    {1, 64, 17, 30},
}};

RecurrentState RecurrentState::initial() {
    RecurrentState state;
    // session stays 0 here, which lets recycle accept these values under any opening.
    for (size_t i = 0; i < state.r.size(); ++i)
        state.r[i] = ort::Value::zeros({kStateShapes[i].begin(), kStateShapes[i].end()});
    return state;
}

// The stamp is taken before the session reads the file, so a change while it loads shows.
RecurrentMattingModel::RecurrentMattingModel(const std::string& model_path)
    : RecurrentMattingModel(model_path, ort::ThreadOptions{}) {}

RecurrentMattingModel::RecurrentMattingModel(const std::string& model_path, int intra_op_threads)
    : RecurrentMattingModel(model_path, ort::ThreadOptions{intra_op_threads, 0, true}) {}

// stamp_ comes before session_ because the class declares them in that order; members are
// initialised by declaration, not by the order of this list.
RecurrentMattingModel::RecurrentMattingModel(const std::string& model_path,
                                             const ort::ThreadOptions& threads)
    : path_(model_path),
      stamp_(file_stamp(model_path)),
      session_(open_checked_session(ModelRole::one, model_path, threads)) {}

void RecurrentMattingModel::reopen(const ort::ThreadOptions& threads) {
    const FileStamp before = file_stamp(path_);
    // An unknown stamp cannot prove that the file is still the same, so it too leaves the present
    // session in place.
    if (before != stamp_ || !before.known()) return;
    // Opened beside the old session: if this throws, session_, the opening number and the spare
    // values are still as they were.
    ort::Session again(path_, threads);
    if (file_stamp(path_) != stamp_) return;  // replaced while it was read
    session_ = std::move(again);
    // From here on, results and states of earlier steps carry a lower number than opening_, so
    // recycle keeps them out of spare_. The values already waiting there came before this opening
    // and are dropped with it.
    ++opening_;
    for (auto& values : spare_) values.clear();
}

StepResult RecurrentMattingModel::step(Tensor& src, const RecurrentState& state) {
    static const std::vector<std::string> kInputNames = {"src", "r1i", "r2i", "r3i", "r4i"};
    ort::Value src_value = ort::Value::view(src.data.data(), src.data.size(), src.shape);
    const std::vector<const OrtValue*> feed = {src_value.get(), state.r[0].get(), state.r[1].get(),
                                               state.r[2].get(), state.r[3].get()};
    // One slot per output, in output order; an output with no spare value leaves its slot
    // default-constructed. The values are moved out of spare_, so a run that throws does not put
    // them back.
    std::vector<ort::Value> reuse(spare_.size());
    for (size_t i = 0; i < spare_.size(); ++i)
        if (!spare_[i].empty()) {
            reuse[i] = std::move(spare_[i].back());
            spare_[i].pop_back();
        }
    std::vector<ort::Value> out;
    try {
        out = session_.run_all_into(kInputNames, feed, std::move(reuse));
    } catch (const ort::Error& e) {
        throw model_error(ModelRole::one, path_, one_line(e.what()));
    }
    // The count must be exactly 6 before the outputs are taken by position below, up to out[5]. A
    // model with 4 outputs ends in "expected 6, got 4".
    constexpr size_t kExpected = 6;
    if (out.size() > kExpected)
        throw model_error(ModelRole::one, path_, "too many values to unpack (expected 6)");
    if (out.size() < kExpected)
        throw model_error(
            ModelRole::one, path_,
            "not enough values to unpack (expected 6, got " + std::to_string(out.size()) + ")");
    for (size_t i = 0; i < 2; ++i)
        check_output_tensor(out[i], model_label(ModelRole::one, path_), session_.outputs()[i].name);
    // Noted while out still holds the values, since they are moved away below. keep_spare compares
    // handed-back values with these shapes.
    for (size_t i = 0; i < kExpected; ++i) output_shapes_[i] = out[i].shape();
    StepResult result;
    // Result and next state are marked separately because they can be handed back separately: the
    // state is often still needed for the next step when fgr and pha are done with.
    result.session = opening_;
    result.next.session = opening_;
    result.fgr = std::move(out[0]);
    result.pha = std::move(out[1]);
    for (size_t i = 0; i < 4; ++i) result.next.r[i] = std::move(out[2 + i]);
    const std::vector<int64_t> fgr = result.fgr.shape(), pha = result.pha.shape();
    // The lengths are tested first, so the indexing after them stays in range. Shapes 1x3x720x1280
    // and 1x1x720x1280 pass and give height 720 and width 1280.
    if (pha.size() != 4 || fgr.size() != 4 || pha[0] != 1 || pha[1] != 1 || fgr[0] != 1 ||
        fgr[1] != 3 || fgr[2] != pha[2] || fgr[3] != pha[3])
        throw model_error(ModelRole::one, path_,
                          "its fgr and pha are not 1x3xHxW and 1x1xHxW of one size");
    result.height = static_cast<int>(pha[2]);
    result.width = static_cast<int>(pha[3]);
    return result;
}

// Moves from value only when it is kept; otherwise the caller's object still owns it. Before the
// first step output_shapes_ is empty, so a value with dimensions matches nothing.
void RecurrentMattingModel::keep_spare(size_t i, ort::Value&& value) {
    // A value of another shape (the zero state of a model whose states change size) is freed.
    if (value && value.shape() == output_shapes_[i]) spare_[i].push_back(std::move(value));
}

size_t RecurrentMattingModel::kept_for_reuse() const {
    size_t kept = 0;
    for (const auto& values : spare_) kept += values.size();
    return kept;
}

// The mark on the result covers fgr and pha only; next is passed on whatever that mark says, and
// the other overload judges it by its own.
void RecurrentMattingModel::recycle(StepResult&& used) {
    if (used.session == opening_) {
        keep_spare(0, std::move(used.fgr));
        keep_spare(1, std::move(used.pha));
    }
    recycle(std::move(used.next));
}

void RecurrentMattingModel::recycle(RecurrentState&& used) {
    // The zero state's values are the job's own and may be filled by any opening.
    if (used.session != opening_ && used.session != 0) return;
    // States follow fgr and pha in the output order, so r[0] belongs to output 2 and r[3] to
    // output 5.
    for (size_t i = 0; i < used.r.size(); ++i) keep_spare(2 + i, std::move(used.r[i]));
}

// Starting from the zero state keeps one picture from influencing another, even on the same model.
// The frame is brought to 1280x720 whatever its proportions, so a square picture is fed stretched.
StepResult matte_with_model_one(const cv::Mat& frame, RecurrentMattingModel& model) {
    cv::Mat resized;
    Tensor src;
    resize_normalize(frame, RecurrentMattingModel::kFrameSize, src, resized);
    return model.step(src, RecurrentState::initial());
}

}  // namespace inference_onnx_static
