// The command line's options, inputs and result names: pure rules, no files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cut/cut_inputs.h"
#include "cut/cut_options.h"

using namespace inference_onnx_static::cut;

namespace {

// Checks the rules that turn command-line words into a CutCommand, paths into a list of CutInput,
// and inputs with a background into result names. Most checks are tables: a loop feeds the rows to
// one function and compares the outcome exactly, so a changed message or name has to be changed
// here too. The questions put to the file system and to the picture writers go through small
// functions handed in as arguments, which answer from a constant map or from the path's text. The
// tests share nothing but those constants and helpers, so they can run in any order.
std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += w + " ";
    return line;
}

}  // namespace

TEST(CutOptions, GoodCommandLines) {
    // The check is a plain function pointer, so its lambda may capture nothing; what it needs has
    // to come from the parsed command. It gives one yes or no, so a failing row does not tell
    // which comparison was false.
    struct Case {
        std::vector<std::string> arguments;
        // What each case checks of the parsed options.
        bool (*holds)(const CutCommand&);
    };
    // Rows with "--help" or "-h" belong here: "--help" alone is accepted although an empty command
    // line is refused with "no input given", so a request for help has to win over the
    // missing-input check.
    const std::vector<Case> cases = {
        {{"a.mp4"},
         [](const CutCommand& c) {
             // One input and no option, so the rest must be defaults. The parser refuses "-j 0",
             // so cores == 0 tells that no count was asked for. picture_model counts from 0: "-m
             // two" gives 1 further down.
             const CutOptions& o = c.options;
             return !c.help && o.inputs == std::vector<std::string>{"a.mp4"} &&
                    o.output_dir == "./outputs" && o.background.kind == BackgroundKind::green &&
                    o.existing == ExistingResults::refuse && o.cores == 0 && !o.json &&
                    o.picture_model == 0 && o.verbosity == Verbosity::normal &&
                    o.model_one_weights == "./weights/model0.onnx" &&
                    o.model_two_weights == "./weights/model1.onnx";
         }},
        {{"-b", "#00ff00", "-o", "out", "a.mp4", "b.mov", "photos/"},
         [](const CutCommand& c) {
             const CutOptions& o = c.options;
             // The hex text is kept without its "#", while the channels are scaled to 0..1: ff is
             // 255, and 255 / 255 is 1.0. The three words left over become inputs in the order
             // typed.
             return o.output_dir == "out" && o.background.kind == BackgroundKind::colour &&
                    o.background.rgb_hex == "00ff00" && o.background.colour.g == 1.0 &&
                    o.background.colour.r == 0.0 &&
                    o.inputs == std::vector<std::string>{"a.mp4", "b.mov", "photos/"};
         }},
        {{"--background=#A0b1C2", "x.png"},
         [](const CutCommand& c) {
             // Digits are accepted in either case and stored in lower case. A0 is 10 * 16 + 0 =
             // 160, b1 is 11 * 16 + 1 = 177 and C2 is 12 * 16 + 2 = 194. The comparison with == is
             // exact, so the parser has to arrive at the same double as a division by 255.0;
             // another way of scaling could differ in the last bit.
             const Background& b = c.options.background;
             return b.rgb_hex == "a0b1c2" && b.colour.r == 160 / 255.0 &&
                    b.colour.g == 177 / 255.0 && b.colour.b == 194 / 255.0;
         }},
        {{"-b", "blue", "x"},
         [](const CutCommand& c) { return c.options.background.kind == BackgroundKind::blue; }},
        {{"-b", "alpha", "x"},
         [](const CutCommand& c) { return c.options.background.kind == BackgroundKind::alpha; }},
        {{"-b", "blur", "x"},
         [](const CutCommand& c) {
             return c.options.background.kind == BackgroundKind::blur &&
                    c.options.background.blur == kDefaultBlur;
         }},
        {{"-b", "blur:100", "x"},
         [](const CutCommand& c) { return c.options.background.blur == 100; }},
        {{"-b", "beach.JPG", "x"},
         [](const CutCommand& c) {
             // The extension decides between picture and video without regard to case, and the
             // path is kept as typed. Parsing passes without the test providing a beach.JPG, so a
             // wrong path does not show up at this stage.
             return c.options.background.kind == BackgroundKind::picture &&
                    c.options.background.path == "beach.JPG";
         }},
        {{"-b", "waves.webm", "--background-end", "hold", "x"},
         [](const CutCommand& c) {
             return c.options.background.kind == BackgroundKind::video &&
                    c.options.video_end == VideoBackgroundEnd::hold;
         }},
        {{"-m", "two", "--model-two-weights", "w.onnx", "--model-one-weights=v.onnx", "x"},
         [](const CutCommand& c) {
             // A long option takes its value from the next word or after "=", and both forms may
             // stand in one command line.
             return c.options.picture_model == 1 && c.options.model_two_weights == "w.onnx" &&
                    c.options.model_one_weights == "v.onnx";
         }},
        {{"-f", "x"},
         [](const CutCommand& c) { return c.options.existing == ExistingResults::overwrite; }},
        {{"--skip-existing", "x"},
         [](const CutCommand& c) { return c.options.existing == ExistingResults::skip; }},
        {{"-j", "3", "-q", "--json", "x"},
         [](const CutCommand& c) {
             return c.options.cores == 3 && c.options.verbosity == Verbosity::quiet &&
                    c.options.json;
         }},
        {{"--cores=12", "-v", "x"},
         [](const CutCommand& c) {
             return c.options.cores == 12 && c.options.verbosity == Verbosity::verbose;
         }},
        // After "--" everything is an input, and "-" alone is one too.
        {{"--", "-b", "--json"},
         [](const CutCommand& c) {
             // json staying false shows that the word was kept as a name and not also applied as a
             // switch.
             return c.options.inputs == std::vector<std::string>{"-b", "--json"} && !c.options.json;
         }},
        {{"--help"}, [](const CutCommand& c) { return c.help && c.options.inputs.empty(); }},
        {{"x", "-h"}, [](const CutCommand& c) { return c.help; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        // Declared outside the macro, because ASSERT_NO_THROW puts its statement in a block of its
        // own and a variable declared there would be gone before the check below.
        CutCommand command;
        // An exception ends the whole test here, so later rows are not tried; a false answer from
        // holds lets the loop go on.
        ASSERT_NO_THROW(command = parse_cut_arguments(c.arguments));
        EXPECT_TRUE(c.holds(command));
    }
}

// Pins the full text of the messages, including the offending word at the end where there is one.
// The blur limits are inclusive: 100 passes in the test above, 101 is refused here. A core count
// of 99999999999 is past the largest 32-bit int, 2147483647, and must be refused, not wrapped to
// some smaller number.
TEST(CutOptions, BadCommandLinesAreOneLineEach) {
    // The rows about a bad option value also carry an input, so "no input given" cannot hide the
    // message under test.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no input given"},
        {{"-o"}, "-o needs a value"},
        {{"x", "--background"}, "--background needs a value"},
        {{"-o", "", "x"}, "the output folder must not be empty"},
        {{"--output=", "x"}, "the output folder must not be empty"},
        {{"-b", "#00ff0", "x"}, "a colour is written #RRGGBB, six hexadecimal digits: #00ff0"},
        {{"-b", "#00gg00", "x"}, "a colour is written #RRGGBB, six hexadecimal digits: #00gg00"},
        {{"-b", "red", "x"},
         "unknown background (green, blue, alpha, #RRGGBB, blur[:N], or a picture or video "
         "file): red"},
        {{"-b", "blur:0", "x"}, "the blur strength must be a whole number from 1 to 100: blur:0"},
        {{"-b", "blur:101", "x"},
         "the blur strength must be a whole number from 1 to 100: blur:101"},
        {{"-b", "blur:", "x"}, "the blur strength must be a whole number from 1 to 100: blur:"},
        {{"-b", "blur:-3", "x"}, "the blur strength must be a whole number from 1 to 100: blur:-3"},
        {{"--background-end", "bounce", "x"}, "--background-end is loop or hold: bounce"},
        {{"-m", "three", "x"}, "--model is one or two: three"},
        {{"-j", "0", "x"}, "--cores takes a whole number from 1: 0"},
        {{"-j", "two", "x"}, "--cores takes a whole number from 1: two"},
        {{"-j", "99999999999", "x"}, "--cores takes a whole number from 1: 99999999999"},
        {{"-f", "-s", "x"}, "--overwrite and --skip-existing exclude each other"},
        {{"-q", "-v", "x"}, "--quiet and --verbose exclude each other"},
        {{"--json=1", "x"}, "--json takes no value"},
        {{"--colour", "x"}, "unknown option --colour"},
        {{"-x", "a.mp4"}, "unknown option -x"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(joined(arguments));
        try {
            parse_cut_arguments(arguments);
            // Reached when the parser returns normally. An exception of a type other than
            // UsageError is not caught below; it leaves the test body and fails the test with the
            // remaining rows untried.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // message is a std::string, so this compares the text; two plain C strings would be
            // compared by address.
            EXPECT_EQ(e.what(), message);
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(CutOptions, HelpNamesEveryOptionAndItsDefaults) {
    const std::string help = cut_usage_text();
    // Looks for substrings, so order and wording around them are free, but the "-o, --output"
    // pairing, comma and space included, is fixed. Printing the missing piece is what tells the
    // turns of the loop apart.
    for (const char* needed :
         {"-o, --output", "-b, --background", "--background-end", "-m, --model",
          "--model-one-weights", "--model-two-weights", "-f, --overwrite", "-s, --skip-existing",
          "-j, --cores", "-q, --quiet", "-v, --verbose", "--json", "-h, --help", "./outputs",
          "default 15", "loop (default)", "./weights/model0.onnx", "./weights/model1.onnx"})
        EXPECT_NE(help.find(needed), std::string::npos) << needed;
}

// The last extension counts, in either case: "dots.tar.mkv" is a video. A leading dot starts a
// name and not an extension, so ".mp4" is none, and so is "x.mp4/", whose trailing slash leaves no
// file name.
TEST(CutInputs, KindByExtension) {
    const std::map<std::string, MediaKind> cases = {
        {"a.mp4", MediaKind::video},        {"dir/B.MOV", MediaKind::video},
        {"c.webm", MediaKind::video},       {"d.jpeg", MediaKind::picture},
        {"e.PNG", MediaKind::picture},      {"f.txt", MediaKind::none},
        {"noextension", MediaKind::none},   {".mp4", MediaKind::none},
        {"dots.tar.mkv", MediaKind::video}, {"x.mp4/", MediaKind::none},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(media_kind_of(name), kind) << name;
}

namespace {

// A made-up file system: folders and their listings, files by name.
const std::map<std::string, std::vector<std::string>> kFolders = {
    {"photos", {"photos/b.jpg", "photos/a.png", "photos/notes.txt", "photos/sub", "photos/c.mp4"}},
    {"empty", {"empty/readme.md"}},
    {"rerun", {"rerun/c.mp4", "rerun/c_green.mp4"}},
};

// The order of the questions matters: folders first, then the one special file, then paths
// containing "missing". Whatever is left counts as a file, so a new input needs no entry, but a
// name containing "missing" cannot be used for a file.
PathKind fake_kind(const std::string& path) {
    if (kFolders.count(path) || path == "photos/sub") return PathKind::folder;
    if (path == "fifo.mp4") return PathKind::other;
    if (path.find("missing") != std::string::npos) return PathKind::missing;
    return PathKind::file;
}

// at() throws for a folder without an entry. "photos/sub" is such a folder, so a test would fail
// if the expansion tried to list what lies inside it.
std::vector<std::string> fake_listing(const std::string& path) {
    return kFolders.at(path);  // already in the image job's order, as list_image_paths gives it
}

}  // namespace

TEST(CutInputs, FilesAndFoldersInOrderWithProblemsNamed) {
    // Seven words give nine entries, because "photos" becomes three. Its notes.txt and its
    // subfolder are dropped silently, while notes.doc, named directly, is reported. A bad word
    // does not stop the others: it keeps its place with kind none and a problem. fifo.mp4 has a
    // video extension, so what the path is must be asked before what its name says.
    const std::vector<CutInput> inputs =
        expand_inputs({"z.mov", "photos", "missing.mp4", "notes.doc", "empty", "fifo.mp4", "a.mp4"},
                      fake_kind, fake_listing);
    const std::vector<std::tuple<std::string, MediaKind, std::string>> expected = {
        {"z.mov", MediaKind::video, ""},
        {"photos/b.jpg", MediaKind::picture, ""},
        {"photos/a.png", MediaKind::picture, ""},
        {"photos/c.mp4", MediaKind::video, ""},
        {"missing.mp4", MediaKind::none, "no such file or folder"},
        {"notes.doc", MediaKind::none, "not a picture or video file (by its extension)"},
        {"empty", MediaKind::none, "the folder holds no picture or video"},
        {"fifo.mp4", MediaKind::none, "not a regular file or a folder"},
        {"a.mp4", MediaKind::video, ""},
    };
    // Stops the test on a wrong size, because the loop below indexes expected by the length of
    // inputs and could read past its end.
    ASSERT_EQ(inputs.size(), expected.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].path, std::get<0>(expected[i])) << i;
        EXPECT_EQ(inputs[i].kind, std::get<1>(expected[i])) << i;
        EXPECT_EQ(inputs[i].problem, std::get<2>(expected[i])) << i;
    }
}

namespace {

bool marked_name(const std::string& path) {
    return path.find("_green") != std::string::npos;
}

}  // namespace

// A folder's entry marked as a result is flagged to be passed over; one named on its own is not.
TEST(CutInputs, MarkedResultsInAFolderAreFlagged) {
    // z_green.mov satisfies marked_name as well, so its false flag comes from its being named
    // directly. The flagged entry stays in the list in its place; whoever walks the list has to
    // look at earlier_result.
    const std::vector<CutInput> inputs =
        expand_inputs({"rerun", "z_green.mov"}, fake_kind, fake_listing, marked_name);
    std::vector<std::pair<std::string, bool>> seen;
    for (const CutInput& input : inputs) seen.emplace_back(input.path, input.earlier_result);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, bool>>{
                  {"rerun/c.mp4", false}, {"rerun/c_green.mp4", true}, {"z_green.mov", false}}));
}

namespace {

// Tells result_names which picture extensions can be written, dot included. Refusing ".jfif"
// forces the fallback to PNG: scan.jfif becomes scan_green.png, while photo.JPG keeps its
// extension as spelled.
bool writers_but_jfif(const std::string& extension) {
    return !extension.empty() && extension != "." && extension != ".jfif";
}

// Entry i of the result belongs to input i, also for an input with a problem, which gets an empty
// list. The background goes through the real parser, so a misspelt one throws here.
std::vector<std::vector<std::string>> names_of(const std::vector<CutInput>& inputs,
                                               const std::string& background) {
    std::vector<std::vector<std::string>> all;
    for (const ResultNames& r :
         result_names(inputs, parse_background(background), writers_but_jfif))
        all.push_back(r.files);
    return all;
}

}  // namespace

TEST(CutNames, NamedAfterInputAndBackgroundWithoutCollisions) {
    const CutInput clip_a{"a/clip.mp4", MediaKind::video, ""};
    const CutInput clip_b{"b/clip.mp4", MediaKind::video, ""};
    const CutInput clip_mov{"c/CLIP.mov", MediaKind::video, ""};
    const CutInput clip_png{"clip.png", MediaKind::picture, ""};
    const CutInput photo{"p/photo.JPG", MediaKind::picture, ""};
    const CutInput jfif{"p/scan.jfif", MediaKind::picture, ""};
    const CutInput bad{"bad.mp4", MediaKind::none, "no such file or folder"};
    // Bears the very stem that clip_b is renamed to when it follows clip_a, which is how a rename
    // meets a real input.
    const CutInput clip_2{"clip-2.mp4", MediaKind::video, ""};
    using Names = std::vector<std::vector<std::string>>;
    // The tag after "_" is the colour's name, its lower-case hex digits, "blur" without the
    // strength, or the background file's stem. A taken name gets "-2" after the input's own stem,
    // then "-3". With clip_a, clip_b and clip_2, the second takes clip-2_green.mp4; the third
    // wants that name, finds it taken and becomes clip-2-2_green.mp4.
    const struct {
        std::vector<CutInput> inputs;
        std::string background;
        Names names;
    } cases[] = {
        {{clip_a}, "green", {{"clip_green.mp4"}}},
        {{clip_a}, "#00FF00", {{"clip_00ff00.mp4"}}},
        {{clip_a}, "blur:40", {{"clip_blur.mp4"}}},
        {{clip_a}, "bg/beach.jpg", {{"clip_beach.mp4"}}},
        {{clip_a}, "alpha", {{"clip_alpha.mov", "clip_alpha.webm"}}},
        // Same stem in two folders, and again without regard to case.
        {{clip_a, clip_b, clip_mov},
         "blue",
         {{"clip_blue.mp4"}, {"clip-2_blue.mp4"}, {"CLIP-3_blue.mp4"}}},
        // A picture and a video of one stem have results of other extensions...
        {{clip_a, clip_png}, "green", {{"clip_green.mp4"}, {"clip_green.png"}}},
        // ...but not with alpha, where a picture's .png and a video's .mov differ too.
        {{clip_png, clip_a}, "alpha", {{"clip_alpha.png"}, {"clip_alpha.mov", "clip_alpha.webm"}}},
        // An input named like a renamed one is renamed past it.
        {{clip_a, clip_b, clip_2},
         "green",
         {{"clip_green.mp4"}, {"clip-2_green.mp4"}, {"clip-2-2_green.mp4"}}},
        {{photo, jfif}, "green", {{"photo_green.JPG"}, {"scan_green.png"}}},
        {{photo}, "alpha", {{"photo_alpha.png"}}},
        {{bad, clip_a}, "green", {{}, {"clip_green.mp4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.background + " " + std::to_string(c.inputs.size()));
        EXPECT_EQ(names_of(c.inputs, c.background), c.names);
    }
}

// On a file system that ignores case, clip_green.mp4 and CLIP_green.mp4 are one file, so the
// second result would replace the first. The loops cover 2 backgrounds and 16 ordered pairs of
// stems, and for pictures 9 pairs of extensions too, 288 picture checks in all.
TEST(CutNames, NamesThatDifferOnlyInCaseMeetInEitherOrder) {
    // Every ordered pair of spellings of one name, and every order of three: the later input
    // is renamed, whichever spelling comes first; another name never is.
    const std::vector<std::string> stems = {"clip", "CLIP", "Clip", "cLiP"};
    const std::vector<std::string> picture_extensions = {".png", ".PNG", ".Png"};
    for (const std::string background : {"green", "alpha"}) {
        const std::string tag = "_" + background;
        for (const std::string& first : stems) {
            for (const std::string& second : stems) {
                SCOPED_TRACE(background + " " + first + " then " + second);
                const CutInput a{"a/" + first + ".mp4", MediaKind::video, ""};
                const CutInput b{"b/" + second + ".MP4", MediaKind::video, ""};
                // A video's result extension does not follow the input's spelling: ".MP4" still
                // gives ".mp4". With alpha the two files of one input share the same "-2", so they
                // stay recognisable as a pair.
                const std::vector<std::vector<std::string>> videos =
                    background == "green"
                        ? std::vector<std::vector<std::string>>{{first + tag + ".mp4"},
                                                                {second + "-2" + tag + ".mp4"}}
                        : std::vector<std::vector<std::string>>{
                              {first + tag + ".mov", first + tag + ".webm"},
                              {second + "-2" + tag + ".mov", second + "-2" + tag + ".webm"}};
                EXPECT_EQ(names_of({a, b}, background), videos);
                // One letter longer, so it merely begins like the first name. It must keep its
                // plain name in both orders; a comparison by prefix would rename it.
                const CutInput other{"b/" + second + "s.mp4", MediaKind::video, ""};
                EXPECT_EQ(names_of({a, other}, background)[1][0],
                          second + "s" + tag + (background == "green" ? ".mp4" : ".mov"));
                EXPECT_EQ(names_of({other, a}, background)[1][0],
                          first + tag + (background == "green" ? ".mp4" : ".mov"));
                for (const std::string& e1 : picture_extensions) {
                    for (const std::string& e2 : picture_extensions) {
                        const CutInput p{"a/" + first + e1, MediaKind::picture, ""};
                        const CutInput q{"b/" + second + e2, MediaKind::picture, ""};
                        // With alpha a picture's result is a PNG in lower case, whatever came in.
                        // Otherwise the spelling is kept, and clip_green.png still collides with
                        // CLIP_green.PNG, so the second becomes CLIP-2_green.PNG.
                        const std::string kept1 = background == "alpha" ? ".png" : e1;
                        const std::string kept2 = background == "alpha" ? ".png" : e2;
                        EXPECT_EQ(names_of({p, q}, background),
                                  (std::vector<std::vector<std::string>>{
                                      {first + tag + kept1}, {second + "-2" + tag + kept2}}))
                            << e1 << " then " << e2;
                    }
                }
            }
        }
    }
    // Capitals sort before small letters in ASCII, which makes this the first of the 3! = 6
    // orders. next_permutation returns false after the last one, so an unsorted start would skip
    // some.
    std::vector<std::string> order = {"CLIP", "Clip", "clip"};  // sorted: every permutation
    do {
        std::vector<CutInput> inputs;
        for (size_t i = 0; i < order.size(); ++i)
            inputs.push_back({std::to_string(i) + "/" + order[i] + ".mp4", MediaKind::video, ""});
        // The third input skips "-2" even though its own spelling of that name is new, because the
        // second input's differs from it in case alone.
        EXPECT_EQ(
            names_of(inputs, "blue"),
            (std::vector<std::vector<std::string>>{
                {order[0] + "_blue.mp4"}, {order[1] + "-2_blue.mp4"}, {order[2] + "-3_blue.mp4"}}))
            << joined(order);
    } while (std::next_permutation(order.begin(), order.end()));
}

// With no result present, refuse and skip both run. The policy matters once one exists: refuse,
// the default of the parser, keeps the old file, and overwriting has to be asked for.
TEST(CutNames, ExistingResultsFollowThePolicy) {
    EXPECT_EQ(existing_decision(false, ExistingResults::refuse), ExistingDecision::run);
    EXPECT_EQ(existing_decision(false, ExistingResults::skip), ExistingDecision::run);
    EXPECT_EQ(existing_decision(true, ExistingResults::refuse), ExistingDecision::refuse);
    EXPECT_EQ(existing_decision(true, ExistingResults::skip), ExistingDecision::skip);
    EXPECT_EQ(existing_decision(true, ExistingResults::overwrite), ExistingDecision::run);
}
