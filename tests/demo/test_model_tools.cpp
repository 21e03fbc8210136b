// The users' model tools: fix-downsample-ratio turns a recurrent export with a scalar ratio
// input into a model one that the engine loads and steps, and check-weights accepts the files
// that meet the program's model contracts and refuses the others with a reason.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "models/model_one.h"
#include "models/weights_check.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

const fs::path kTools = MODEL_TOOLS_DIR;
const fs::path kTestModels = TEST_MODELS_DIR;

// The outcome of one command that run() passed to the shell.
struct ToolRun {
    // The command's exit code, or -1 when the shell did not exit normally, for example when a
    // signal ended it. No exit code is negative, so -1 meets none of the expected values 0, 1 and
    // 2.
    int status;
    std::string output;  // standard output and error together
};

// Runs the command to its end, then reads back what it wrote. The log carries the process id, so
// test processes running side by side keep separate files; within one process the runs follow one
// another and can reuse the name.
ToolRun run(const std::string& command) {
    const fs::path log = fs::temp_directory_path() / ("model_tools_" + std::to_string(getpid()));
    // The order of the redirections matters: standard output goes to the log first, and 2>&1 then
    // sends errors to the same place. The other way round, the errors would miss the log and the
    // checks on reasons would not find them.
    const int raw = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
    std::ifstream in(log);
    // With parentheses instead of braces this line could be parsed as the declaration of a
    // function.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(log);
    // std::system returns a wait status, not the exit code, so the code has to be extracted before
    // tests can compare it with 1 or 2.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text};
}

// Single quotes keep spaces and characters such as $ in a path from being interpreted by the
// shell. The path itself must hold no single quote.
std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// The export script runs once for the whole suite and its models stay in dir_, which all the tests
// share. What one test writes there is visible to those after it, so a test that needs a file to
// be absent must see to that itself.
class ModelTools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("model_tools_dir_" + std::to_string(getpid()));
        // Process ids are reused, so a directory left by an earlier run could bear the same name
        // and bring stale models with it.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const ToolRun made = run(quoted(EXPORT_MODELS_SCRIPT) + " " + quoted(dir_));
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The paths are quoted here but the options are not, so that the shell splits "--ratio 0.5"
    // into two arguments.
    static ToolRun convert(const fs::path& in, const fs::path& out,
                           const std::string& options = "") {
        return run(quoted(kTools / "fix-downsample-ratio") + " " + quoted(in) + " " + quoted(out) +
                   " " + options);
    }
    // The arguments are passed on as they stand, since a call may hold several paths and an --as
    // option; callers quote each path themselves.
    static ToolRun check(const std::string& arguments) {
        return run(quoted(kTools / "check-weights") + " " + arguments);
    }

    // Static because the suite's set-up and tear-down are static and run outside any single test
    // object.
    static fs::path dir_;
};
fs::path ModelTools::dir_;

// One step from zero states on a frame whose red rises from left to right.
StepResult step_once(RecurrentMattingModel& model) {
    // Only the first 720 * 1280 values, the red plane, are filled; the other two planes keep the
    // zeros of the vector. Column 0 gets 0 and column 1279 gets 1279 / 1279, exactly 1, which the
    // alpha check of the conversion test relies on.
    Tensor src{{1, 3, 720, 1280}, std::vector<float>(3 * 720 * 1280)};
    for (size_t i = 0; i < 720 * 1280; ++i) src.data[i] = static_cast<float>(i % 1280) / 1279.0f;
    return model.step(src, RecurrentState::initial());
}

// The comparison is exact, which suits the ratios used here: 0.375 and 0.5 have exact binary
// forms. A ratio such as 0.3 would depend on how each side rounds it.
bool all_equal(const ort::Value& v, float x) {
    const float* p = v.data();
    return std::all_of(p, p + v.element_count(), [x](float e) { return e == x; });
}

}  // namespace

// The cases cover the default ratio, a ratio given by option, and an export whose ratio input has
// another name.
TEST_F(ModelTools, ConvertedExportRunsAsModelOneAtTheFixedRatio) {
    struct Case {
        const char* source;
        const char* options;
        float ratio;
    } cases[] = {
        {"recurrent_export.onnx", "", 0.375f},
        {"recurrent_export.onnx", "--ratio 0.5", 0.5f},
        {"recurrent_export_ratio.onnx", "--input ratio", 0.375f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        const fs::path out = dir_ / "model0.onnx";
        // All cases write to the same path, so without this a converter that wrote nothing could
        // pass on the file of the case before.
        fs::remove(out);
        const ToolRun converted = convert(dir_ / c.source, out, c.options);
        ASSERT_EQ(converted.status, 0) << converted.output;

        RecurrentMattingModel model(out.string(), 1);  // a tiny model: one thread
        const auto& inputs = model.session().inputs();
        ASSERT_EQ(inputs.size(), 5u) << "the ratio is no longer an input";
        EXPECT_EQ(inputs[0].name, "src");
        EXPECT_EQ(inputs[0].shape, (std::vector<int64_t>{1, 3, 720, 1280}));
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(inputs[k + 1].shape,
                      std::vector<int64_t>(kStateShapes[k].begin(), kStateShapes[k].end()));
        const StepResult out_step = step_once(model);
        // The export fills its states with the ratio it ran at, so their values show which
        // constant was built in: 0.375 without options, 0.5 with --ratio 0.5.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_TRUE(all_equal(out_step.next.r[k], c.ratio)) << "state " << k + 1;
        // Index 1279 is the last pixel of the first row, where step_once put exactly 1.
        EXPECT_EQ(out_step.pha.data()[1279], 1.0f) << "alpha is the frame's red";

        // No --as is given: the checker takes the role from the name model0.onnx, so the output
        // must keep that name.
        const ToolRun checked = check(quoted(out));
        EXPECT_EQ(checked.status, 0) << checked.output;
    }
    // Nothing half-written is left beside the result.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST_F(ModelTools, OnlyTheDefaultRatioGivesStatesThatFollowItTheProgramsShapes) {
    // States computed from the frame resized by the ratio, as real exports make them.
    const fs::path out = dir_ / "resizing.onnx";
    ToolRun converted = convert(dir_ / "recurrent_export_resizing.onnx", out);
    ASSERT_EQ(converted.status, 0) << converted.output;
    {
        // The block closes this model before the next conversion writes to the same path.
        RecurrentMattingModel model(out.string(), 1);
        const StepResult result = step_once(model);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(result.next.r[k].shape(),
                      std::vector<int64_t>(kStateShapes[k].begin(), kStateShapes[k].end()));
    }
    // At 0.5 the 1280 x 720 frame shrinks to 640 x 360 rather than the 480 x 270 of 0.375, and the
    // states change size with it. The converter still exits with 0 and only warns; the failure
    // comes when the engine uses the file.
    converted = convert(dir_ / "recurrent_export_resizing.onnx", out, "--ratio 0.5");
    ASSERT_EQ(converted.status, 0) << converted.output;
    EXPECT_NE(converted.output.find("a network whose states follow the ratio will fail"),
              std::string::npos)
        << converted.output;
    // The library sees the misfit when it opens the model or at the first step.
    EXPECT_THROW(
        {
            RecurrentMattingModel model(out.string(), 1);
            step_once(model);
        },
        ort::Error);
}

TEST_F(ModelTools, ConverterRefusesWhatItCannotFixAndWritesNothing) {
    struct Case {
        fs::path source;
        const char* options;
        const char* reason;
    } cases[] = {
        {kTestModels / "counting.onnx", "", "no input named \"downsample_ratio\""},
        {dir_ / "recurrent_export_ratio.onnx", "", "its inputs: \"src\""},
        {dir_ / "recurrent_export_1080p.onnx", "", "fixed at 1x3x1080x1920"},
        {dir_ / "recurrent_export_fp16.onnx", "", "\"src\" is float16"},
        {kTestModels / "not_a_model.onnx", "", "cannot be read as an ONNX model"},
        {dir_ / "recurrent_export.onnx", "--ratio 0", "--ratio must lie in (0, 1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.filename().string() + " " + c.options);
        // No case removes this file, because none may create it; one written by an early case
        // would also fail the cases after it.
        const fs::path out = dir_ / "refused.onnx";
        const ToolRun converted = convert(c.source, out, c.options);
        EXPECT_NE(converted.status, 0);
        EXPECT_NE(converted.output.find(c.reason), std::string::npos) << converted.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(ModelTools, CheckerAcceptsTheContractAndRefusesTheRest) {
    struct Case {
        fs::path file;
        const char* role;
        bool accepted;
        const char* reason;  // a piece of the report
    } cases[] = {
        {kTestModels / "counting.onnx", "model0", true, "meets the contract"},
        {kTestModels / "heavy.onnx", "model0", true, "meets the contract"},
        {dir_ / "recurrent_export.onnx", "model0", false, "\"downsample_ratio\" is never fed"},
        {dir_ / "recurrent_export_fp16.onnx", "model0", false, "\"r4i\" is float16"},
        {kTestModels / "wrong_input_name.onnx", "model0", false, "no input \"src\""},
        {kTestModels / "five_outputs.onnx", "model0", false, "5 outputs"},
        {kTestModels / "seven_outputs.onnx", "model0", false, "7 outputs"},
        {kTestModels / "alpha_first.onnx", "model0", false, "order pha, fgr"},
        {kTestModels / "not_a_model.onnx", "model0", false, "not a valid ONNX model"},
        {kTestModels / "single_image.onnx", "model0", false, "no input \"r1i\""},
        {kTestModels / "single_image.onnx", "model1", true, "meets the contract"},
        {kTestModels / "single_image_hw.onnx", "model1", true, "further outputs are not used"},
        {kTestModels / "single_image_nhwc.onnx", "model1", true, "meets the contract"},
        {kTestModels / "heavy_single_image.onnx", "model1", true, "meets the contract"},
        {kTestModels / "counting.onnx", "model1", false, "its sides must be dynamic"},
        {kTestModels / "not_a_model.onnx", "model1", false, "not a valid ONNX model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " as " + c.role);
        // With --as the role is explicit, so the fixtures can keep names that say nothing of a
        // role.
        const ToolRun checked = check(std::string("--as ") + c.role + " " + quoted(c.file));
        // Exactly 1 is expected for a refusal, as 2 is the status when the checker cannot tell the
        // role.
        EXPECT_EQ(checked.status, c.accepted ? 0 : 1) << checked.output;
        EXPECT_NE(checked.output.find(c.reason), std::string::npos) << checked.output;
        // Only model0 files are tried, since step_once drives the recurrent interface, which a
        // model1 file does not have.
        if (c.accepted && std::string(c.role) == "model0") {
            // What the checker lets through the engine loads and steps.
            RecurrentMattingModel model(c.file.string(), 1);
            EXPECT_NO_THROW(step_once(model));
        }
    }
}

TEST_F(ModelTools, CheckerTakesTheRoleFromTheFileName) {
    // A folder of its own keeps these renamed copies out of the listing of dir_ in the verdict
    // test, which does not descend into subfolders.
    const fs::path weights = dir_ / "weights";
    fs::create_directories(weights);
    fs::copy_file(kTestModels / "counting.onnx", weights / "model0.onnx",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(kTestModels / "single_image.onnx", weights / "model1.onnx",
                  fs::copy_options::overwrite_existing);
    const ToolRun good =
        check(quoted(weights / "model0.onnx") + " " + quoted(weights / "model1.onnx"));
    EXPECT_EQ(good.status, 0) << good.output;

    // Swapped files: each is checked for the role its name gives, and both are refused.
    fs::copy_file(kTestModels / "single_image.onnx", weights / "model0.onnx",
                  fs::copy_options::overwrite_existing);
    // Both names exist by now, and copy_file would report an error without overwrite_existing.
    fs::copy_file(kTestModels / "counting.onnx", weights / "model1.onnx",
                  fs::copy_options::overwrite_existing);
    const ToolRun swapped =
        check(quoted(weights / "model0.onnx") + " " + quoted(weights / "model1.onnx"));
    EXPECT_EQ(swapped.status, 1) << swapped.output;
    EXPECT_NE(swapped.output.find("model0.onnx as model0.onnx"), std::string::npos);
    EXPECT_NE(swapped.output.find("model1.onnx as model1.onnx"), std::string::npos);

    // The name counting.onnx gives no role, so the checker must ask for one instead of guessing.
    const ToolRun unnamed = check(quoted(kTestModels / "counting.onnx"));
    EXPECT_EQ(unnamed.status, 2) << unnamed.output;
    EXPECT_NE(unnamed.output.find("give --as"), std::string::npos) << unnamed.output;
}

TEST_F(ModelTools, TheProgramsOwnCheckGivesTheCheckersVerdict) {
    // cut refuses weights up front with its C++ check: it must accept and refuse what the
    // script does, on every fixture and export, for either role.
    std::vector<fs::path> files;
    // The listing of dir_ also picks up converted models that earlier tests left there, so the
    // number of files depends on which tests ran; the check below therefore sets a minimum only.
    for (const fs::path& folder : {kTestModels, dir_})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".onnx") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the cases run in a repeatable order.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    int refused = 0;
    for (const fs::path& file : files) {
        // Every file is tried in both roles, so a model good for one role also tests the refusal
        // for the other.
        for (const auto& [role, name] :
             {std::pair<ModelRole, const char*>{ModelRole::one, "model0"},
              {ModelRole::two, "model1"}}) {
            SCOPED_TRACE(file.filename().string() + " as " + name);
            const ToolRun script = check(std::string("--as ") + name + " " + quoted(file));
            const std::optional<std::string> problem = weights_problem(role, file.string());
            // Only the verdicts must agree, not the wording: exit status 0 has to go with an empty
            // optional. Both reports are printed on a mismatch.
            EXPECT_EQ(script.status == 0, !problem.has_value())
                << script.output << (problem ? *problem : "accepted");
            refused += problem.has_value();
        }
    }
    // Agreement alone would also hold if both checks accepted everything. At least 20 files in two
    // roles make 40 or more verdicts, of which more than 10 must be refusals.
    EXPECT_GT(refused, 10);
}
