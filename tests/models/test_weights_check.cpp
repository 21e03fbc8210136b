// What the program asks of a weights file, checked on the declarations alone, and the one line
// that says what is wrong with one: every case a table row, no file opened.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/weights_check.h"

using namespace inference_onnx_static;

namespace {

// Short names keep the table rows readable. Float32 is the type the program feeds and reads; the
// other two appear only in rows where a wrong type must be reported.
constexpr ONNXTensorElementDataType kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
constexpr ONNXTensorElementDataType kHalf = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16;
constexpr ONNXTensorElementDataType kInt64 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
using Specs = std::vector<ort::TensorSpec>;

// A model one declaration that meets the contract, in feeding order. From r1i to r4i the sides
// halve, rounded up: 135x240, 68x120, 34x60, 17x30. The cases change copies of it by index, so [0]
// must stay src and [4] r4i.
Specs recurrent_inputs() {
    return {{"src", {1, 3, 720, 1280}, kFloat},
            {"r1i", {1, 16, 135, 240}, kFloat},
            {"r2i", {1, 20, 68, 120}, kFloat},
            {"r3i", {1, 40, 34, 60}, kFloat},
            {"r4i", {1, 64, 17, 30}, kFloat}};
}

// The matching outputs; -1 is a dynamic side, printed as ? in the messages. The order counts,
// because the program takes outputs by position. fgr and pha are dynamic here so that a case can
// fix their sizes itself.
Specs recurrent_outputs() {
    return {{"fgr", {1, 3, -1, -1}, kFloat},    {"pha", {1, 1, -1, -1}, kFloat},
            {"r1o", {1, 16, 135, 240}, kFloat}, {"r2o", {1, 20, 68, 120}, kFloat},
            {"r3o", {1, 40, 34, 60}, kFloat},   {"r4o", {1, 64, 17, 30}, kFloat}};
}

struct ContractCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    ModelRole role;
    Specs inputs, outputs;
    const char* problem;  // nullptr: meets the contract
};

// Builds the table. A model one row copies the sound declaration and departs from it in one
// respect, so the expected text can only come from that departure. Where a row breaks several
// rules at once, its text also fixes which is reported first.
std::vector<ContractCase> contract_cases() {
    std::vector<ContractCase> cases;
    const Specs in = recurrent_inputs(), out = recurrent_outputs();
    cases.push_back({"RecurrentAsTheProgramFeedsIt", ModelRole::one, in, out, nullptr});
    Specs dynamic = in;
    dynamic[0].shape = {1, 3, -1, -1};
    cases.push_back({"DynamicSidesTakeTheFedFrame", ModelRole::one, dynamic, out, nullptr});
    Specs unshaped = in;
    // An empty shape means the file declares none. That proves no mismatch, so the row expects no
    // problem.
    unshaped[0].shape = {};
    cases.push_back({"NoDeclaredShapeIsNotHeldAgainstIt", ModelRole::one, unshaped, out, nullptr});
    Specs renamed = in;
    // Two things are wrong now: src is absent and source would never be fed. The absent input is
    // the one reported, with both lists of names so that the rename can be seen.
    renamed[0].name = "source";
    cases.push_back({"InputOfAnotherName", ModelRole::one, renamed, out,
                     "no input \"src\"; the program feeds \"src\", \"r1i\", \"r2i\", \"r3i\", "
                     "\"r4i\" (it declares \"source\", \"r1i\", \"r2i\", \"r3i\", \"r4i\")"});
    Specs half = in;
    // The last input is changed, not the first, so a type check that stopped after src would fail
    // this row.
    half[4].type = kHalf;
    cases.push_back({"HalfPrecisionState", ModelRole::one, half, out,
                     "its input \"r4i\" takes float16 values; the program feeds float32"});
    Specs full_hd = in;
    full_hd[0].shape = {1, 3, 1080, 1920};
    cases.push_back({"FrameOfAnotherSize", ModelRole::one, full_hd, out,
                     "input \"src\" is 1x3x1080x1920; the program feeds 1x3x720x1280"});
    Specs ratio = in;
    // All five fed names are still present, so only a check for inputs left without a value can
    // find this one.
    ratio.push_back({"downsample_ratio", {1}, kFloat});
    cases.push_back({"ExportWithItsRatioInput", ModelRole::one, ratio, out,
                     "input \"downsample_ratio\" is never fed by the program "
                     "(scripts/model-tools/fix-downsample-ratio fixes it)"});
    // Drops r4o. The text is worded like Python's unpacking error and gives both counts; the row
    // with seven outputs gives the expected count alone.
    Specs five(out.begin(), out.end() - 1);
    cases.push_back({"FiveOutputs", ModelRole::one, in, five,
                     "not enough values to unpack (expected 6, got 5)"});
    Specs seven = out;
    seven.push_back({"extra", {1, 1, -1, -1}, kFloat});
    cases.push_back(
        {"SevenOutputs", ModelRole::one, in, seven, "too many values to unpack (expected 6)"});
    Specs swapped = out;
    // Names, types and count all stay right. Only the order differs, which read by position would
    // take the alpha for the foreground.
    std::swap(swapped[0], swapped[1]);
    cases.push_back({"AlphaFirst", ModelRole::one, in, swapped,
                     "outputs declared in the order pha, fgr, r1o, r2o, r3o, r4o; the program "
                     "takes them by position as fgr, pha, r1o, r2o, r3o, r4o"});
    Specs double_pha = out;
    double_pha[1].type = ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE;
    cases.push_back({"AlphaInDoublePrecision", ModelRole::one, in, double_pha,
                     "its output \"pha\" holds float64 values, not float32"});
    Specs three_d = out;
    // Index 1 is reported as output 2, since the message counts from one, and {1, -1, -1} is
    // printed as 1x?x?.
    three_d[1].shape = {1, -1, -1};
    cases.push_back({"AlphaOfThreeAxes", ModelRole::one, in, three_d,
                     "output 2 \"pha\" is 1x?x?; the program reads 1x1xHxW"});
    Specs apart = out;
    // Each shape is acceptable alone, with 3 channels and 1 channel. Only comparing the two finds
    // 720x1280 against 360x640, and that takes fixed sides on both.
    apart[0].shape = {1, 3, 720, 1280};
    apart[1].shape = {1, 1, 360, 640};
    cases.push_back({"ForegroundAndAlphaOfTwoSizes", ModelRole::one, in, apart,
                     "foreground 1x3x720x1280 and alpha 1x1x360x640 differ in size"});

    // Model two is held to positions, not names: the accepted rows call the output matte in one
    // and alpha in the other.
    const Specs picture_in = {{"img", {1, 3, -1, -1}, kFloat}};
    const Specs matte_out = {{"matte", {1, 1, -1, -1}, kFloat}};
    cases.push_back({"SingleImageModel", ModelRole::two, picture_in, matte_out, nullptr});
    // Two axes are enough, as the leading axes of length 1 may be absent, and a second output is
    // no fault because only the first is read.
    cases.push_back({"MatteOfHeightAndWidthOnly",
                     ModelRole::two,
                     picture_in,
                     {{"alpha", {-1, -1}, kFloat}, {"inverse", {-1, -1}, kFloat}},
                     nullptr});
    // Model one's file also has four inputs too many for this role, but the fixed sides of the
    // first input are reported before them.
    cases.push_back({"ModelOneGivenAsModelTwo", ModelRole::two, in, out,
                     "first input \"src\" is 1x3x720x1280: its sides must be dynamic, the "
                     "program feeds sides that vary from picture to picture"});
    // Axis 1 holds 512 where the 3 channels belong. The sides are fixed as well, yet the layout is
    // what gets reported.
    cases.push_back({"PictureAsChannelsLast",
                     ModelRole::two,
                     {{"img", {1, 512, 512, 3}, kFloat}},
                     matte_out,
                     "first input \"img\" is 1x512x512x3; the program feeds 1x3xHxW in R, G, B, "
                     "-1..1"});
    cases.push_back({"SecondInput",
                     ModelRole::two,
                     {{"img", {1, 3, -1, -1}, kFloat}, {"scale", {1}, kFloat}},
                     matte_out,
                     "input \"scale\" is never fed by the program (it feeds the first only)"});
    // With an empty list there is no first input to look at, so this must be answered before any
    // shape or type is read.
    cases.push_back({"NoInput",
                     ModelRole::two,
                     {},
                     matte_out,
                     "no input; the program feeds the picture to the first"});
    cases.push_back({"NoOutput",
                     ModelRole::two,
                     picture_in,
                     {},
                     "no output; the program reads the alpha matte from the first"});
    cases.push_back({"IntegerMatte",
                     ModelRole::two,
                     picture_in,
                     {{"matte", {1, 1, -1, -1}, kInt64}},
                     "its output \"matte\" holds int64 values, not float32"});
    // The input's sides are dynamic, so a matte fixed at 512x512 could fit pictures of one size
    // only.
    cases.push_back({"MatteOfFixedSize",
                     ModelRole::two,
                     picture_in,
                     {{"matte", {1, 1, 512, 512}, kFloat}},
                     "first output \"matte\" is 1x1x512x512; the program reads a matte of the "
                     "input's H x W (axes of length 1 aside)"});
    return cases;
}

class Contract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(Contract, FirstProblemInOneLine) {
    const ContractCase& c = GetParam();
    const std::optional<std::string> problem = contract_problem(c.role, c.inputs, c.outputs);
    if (c.problem == nullptr) {
        // The message is evaluated only when the expectation fails, which is when the optional
        // holds a text; on success the empty optional is never dereferenced.
        EXPECT_FALSE(problem) << *problem;
    } else {
        // ASSERT, not EXPECT: it leaves the test before the next line would dereference an empty
        // optional.
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, c.problem);
    }
}

INSTANTIATE_TEST_SUITE_P(Declarations, Contract, ::testing::ValuesIn(contract_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace

// The facts about the disk are passed in as plain values, so every variant of the advice can be
// tested without creating folders or changing the working directory.
TEST(WeightsCheck, MissingFileSaysWhereItWasLookedForAndWhatToDo) {
    struct Case {
        // The path as the user gave it. It affects the advice too: two rows have the same flag and
        // no folder name, but only the one under ./weights/ is told where to start the program.
        const char* path;
        MissingFileFacts facts;
        const char* text;
    } cases[] = {
        // in the program folder, the file alone missing
        {"./weights/model0.onnx",
         {"/home/u/app/weights/model0.onnx", true, "", std::nullopt},
         "no such file (looked for /home/u/app/weights/model0.onnx)"},
        // started from a build's top folder, beside app/
        {"./weights/model0.onnx",
         {"/src/tool/weights/model0.onnx", false, "app", std::nullopt},
         "no such file (looked for /src/tool/weights/model0.onnx); start matting_tool in its "
         "program folder: cd app"},
        // started anywhere else
        {"./weights/model1.onnx",
         {"/tmp/weights/model1.onnx", false, "", std::nullopt},
         "no such file (looked for /tmp/weights/model1.onnx); start matting_tool in its program "
         "folder, the one that holds weights/"},
        // a path of the user's own: no folder to start from is guessed
        {"/data/nets/mine.onnx",
         {"/data/nets/mine.onnx", false, "", std::nullopt},
         "no such file (looked for /data/nets/mine.onnx)"},
        // the installed package, which leaves model two out
        {"/home/u/matting-tool/weights/model1.onnx",
         {"/home/u/matting-tool/weights/model1.onnx", true, "", std::string("AGPL-3.0")},
         "not in the package (left out for its licence, AGPL-3.0): to add it, build it from the "
         "program's source with scripts/fetch-demo-weights and copy app/weights/model1.onnx into "
         "/home/u/matting-tool/weights/"},
    };
    for (const Case& c : cases) EXPECT_EQ(missing_file_text(c.path, c.facts), c.text) << c.path;
}

// Each line of the list is a file name, a space and its licence; the blank line at the end must do
// no harm. An unlisted name, an empty list and a name without a licence all give no value.
TEST(WeightsCheck, LeftOutWeightsAreReadFromTheLaunchersList) {
    const std::string listing = "model1.onnx AGPL-3.0\nother.onnx MIT\n\n";
    EXPECT_EQ(left_out_licence(listing, "model1.onnx"), std::optional<std::string>("AGPL-3.0"));
    EXPECT_EQ(left_out_licence(listing, "other.onnx"), std::optional<std::string>("MIT"));
    EXPECT_EQ(left_out_licence(listing, "model0.onnx"), std::nullopt);
    EXPECT_EQ(left_out_licence("", "model1.onnx"), std::nullopt);
    EXPECT_EQ(left_out_licence("model1.onnx\n", "model1.onnx"), std::nullopt);  // no licence
}

// Lines are trimmed and joined with "; ", and empty ones are dropped, so the final line break
// leaves no separator behind. Text of one line stays as it is, and nothing but white space becomes
// an empty string.
TEST(WeightsCheck, LibraryMessagesOnOneLine) {
    EXPECT_EQ(one_line("Got invalid dimensions for input: src for the following indices\n"
                       " index: 2 Got: 512 Expected: 720\n"
                       " index: 3 Got: 512 Expected: 1280\n"
                       " Please fix either the inputs/outputs or the model.\n"),
              "Got invalid dimensions for input: src for the following indices; index: 2 Got: "
              "512 Expected: 720; index: 3 Got: 512 Expected: 1280; Please fix either the "
              "inputs/outputs or the model.");
    EXPECT_EQ(one_line("Invalid input name: src"), "Invalid input name: src");
    EXPECT_EQ(one_line("\n  \n"), "");
}

TEST(WeightsCheck, EveryModelErrorStartsWithTheModelAndItsFile) {
    EXPECT_EQ(model_label(ModelRole::one, "./weights/model0.onnx"),
              "model one (./weights/model0.onnx)");
    // what() points into the temporary error, which lives until this comparison is done; keeping
    // the pointer for a later line would leave it dangling.
    EXPECT_STREQ(model_error(ModelRole::two, "w/m.onnx", "no such file").what(),
                 "model two (w/m.onnx): no such file");
    // The file's own faults, found before the library is asked to load it.
    const std::string folder = ::testing::TempDir();
    const std::optional<std::string> is_folder = weights_problem(ModelRole::one, folder);
    ASSERT_TRUE(is_folder);
    EXPECT_EQ(*is_folder, "model one (" + folder + "): is a folder, not a model file");
    const std::optional<std::string> missing =
        weights_problem(ModelRole::two, folder + "/no-such-model.onnx");
    ASSERT_TRUE(missing);
    // rfind with position 0 tests for a prefix. Only the start is compared, as the rest of the
    // text depends on where the test runs.
    EXPECT_EQ(missing->rfind("model two (" + folder + "/no-such-model.onnx): no such file", 0), 0u)
        << *missing;
    // A sound model gives no problem, so the errors around it are not simply the answer to every
    // path.
    EXPECT_FALSE(weights_problem(ModelRole::one, std::string(TEST_MODELS_DIR) + "/counting.onnx"));
    const std::optional<std::string> not_onnx =
        weights_problem(ModelRole::one, std::string(TEST_MODELS_DIR) + "/not_a_model.onnx");
    ASSERT_TRUE(not_onnx);
    // The bracket that opens at the end holds the reason, which is left out of the comparison so
    // that its wording may change.
    EXPECT_NE(not_onnx->find("): not an ONNX model ONNX Runtime can load ("), std::string::npos)
        << *not_onnx;
}
