/*
 * Checks the naming, wording and counting rules of an image job on plain strings and counts, with
 * no picture decoded and no file written. A split file name feeds the functions that build console
 * lines and result names. An outcome becomes a report, which is a line and a tally; tallies add up
 * in a BatchTally, and that decides whether the job ends in an error. Most rules stand as tables
 * run through parameterised tests, so a new case is a new row. ResultNameBook is the one piece
 * here that remembers earlier calls, so the order of its claims matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "image/entry_outcome.h"
#include "image/image_entries.h"
#include "image/result_names.h"

using namespace inference_onnx_static;

namespace {

// In each row imgname followed by extension gives file_name back, so the split loses nothing, the
// dot included.
struct SplitCase {
    const char* file_name;
    const char* imgname;
    const char* extension;
};

class SplitImageName : public ::testing::TestWithParam<SplitCase> {};

// Leading dots belong to the name and are passed over before the last dot is looked for. So "..x"
// has no extension, while ".a.b" splits into ".a" and ".b". A closing dot counts as an extension
// of its own: "ends." gives ".", not an empty text.
TEST_P(SplitImageName, SplitsAtTheLastDotAfterTheLeadingDots) {
    const ImageName n = split_image_name(GetParam().file_name);
    EXPECT_EQ(n.imgname, GetParam().imgname);
    EXPECT_EQ(n.extension, GetParam().extension);
}

INSTANTIATE_TEST_SUITE_P(Names, SplitImageName,
                         ::testing::Values(SplitCase{"photo.jpg", "photo", ".jpg"},
                                           SplitCase{"archive.tar.gz", "archive.tar", ".gz"},
                                           SplitCase{"ends.", "ends", "."},
                                           SplitCase{"old", "old", ""},
                                           SplitCase{".profile", ".profile", ""},
                                           SplitCase{"..x", "..x", ""},
                                           SplitCase{".a.b", ".a", ".b"},
                                           SplitCase{"ärger bild.png", "ärger bild", ".png"}));

}  // namespace

// The index passed to progress_line starts at 0 and is printed one higher, so 6 of 7 shows as
// [7/7]. That line puts a dot after the stem even for "old", which has none; the failure line
// leaves the dot out, so "notes.txt" appears as "notestxt".
TEST(ImageEntries, ConsoleLinesKeepOrDropTheDot) {
    EXPECT_EQ(progress_line(0, 12, split_image_name("cat.jpg")), "[1/12] cat.jpg");
    EXPECT_EQ(progress_line(6, 7, split_image_name("old")), "[7/7] old.");
    EXPECT_EQ(failure_line(split_image_name("notes.txt")),
              "*notestxt* 处理失败。文件夹内必须全部为图片!!!");
    EXPECT_EQ(failure_line(split_image_name("old")), "*old* 处理失败。文件夹内必须全部为图片!!!");
}

// An extension of "." names no format and falls back to .png just as a missing one does.
// alpha_file_name takes the bare stem because its result is a PNG whatever the input was.
// join_path must return the bare name for an empty folder: adding the slash would point at the
// root directory.
TEST(ImageEntries, ResultNamesKeepTheInputsExtensionOrFallBackToPng) {
    EXPECT_EQ(composite_file_name(split_image_name("photo.JPG")), "photo_out.JPG");
    EXPECT_EQ(composite_file_name(split_image_name("scan.PNG")), "scan_out.PNG");
    EXPECT_EQ(composite_file_name(split_image_name("scan")), "scan_out.png");
    EXPECT_EQ(composite_file_name(split_image_name("dot.")), "dot_out.png");
    EXPECT_EQ(alpha_file_name("photo"), "photo_out.png");
    EXPECT_EQ(join_path("outputs", "a_out.png"), "outputs/a_out.png");
    EXPECT_EQ(join_path("outputs/", "a_out.png"), "outputs/a_out.png");
    EXPECT_EQ(join_path("", "a_out.png"), "a_out.png");
}

// Capitals come before small letters, and img10 before img2, because '1' is compared with '2' and
// not 10 with 2. The numbers in the transcripts follow this order.
TEST(ImageEntries, ListingOrderIsByteOrderWithoutDotNames) {
    const std::vector<std::string> names = {"b.png",    "a.jpg",     ".thumb.jpg", "A.jpg",
                                            "img2.jpg", "ärger.png", "img10.jpg",  "z.png"};
    // Bytes compare unsigned: the UTF-8 lead byte of ä sorts after every ASCII letter.
    EXPECT_EQ(visible_sorted_paths("in", names),
              (std::vector<std::string>{"in/A.jpg", "in/a.jpg", "in/b.png", "in/img10.jpg",
                                        "in/img2.jpg", "in/z.png", "in/ärger.png"}));
}

namespace {

struct OutcomeCase {
    const char* label;
    Outcome outcome;
    // What this text holds depends on the outcome: a reason to print after the entry's path, the
    // path of the result for would_replace_input, or the complete line for not_written.
    const char* detail;
    const char* file_name;  // of the entry in/<file_name>
    const char* line;       // nullptr: none
    Tally tally;
};
// GoogleTest finds this by argument-dependent lookup and shows the label for a row, where it would
// otherwise dump the struct's bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.label;
}

// The whole table: every outcome with the line it prints and whether it counts as failed.
const OutcomeCase kOutcomes[] = {
    {"written", Outcome::written, "", "a.png", nullptr, Tally::written},
    {"folder or undecodable file", Outcome::not_a_picture, "", "notes.txt",
     "*notestxt* 处理失败。文件夹内必须全部为图片!!!", Tally::not_a_picture},
    {"folder without extension", Outcome::not_a_picture, "", "old",
     "*old* 处理失败。文件夹内必须全部为图片!!!", Tally::not_a_picture},
    {"too large", Outcome::too_large,
     "too large (20000 x 30000 pixels; at most 100 megapixels are decoded)", "huge.jpg",
     "skipped in/huge.jpg: too large (20000 x 30000 pixels; at most 100 megapixels are decoded)",
     Tally::skipped},
    {"too narrow for model two", Outcome::too_narrow_for_model_two,
     "too narrow for model two (20 x 600 pixels; each side must reach 32)", "narrow.png",
     "skipped in/narrow.png: too narrow for model two (20 x 600 pixels; each side must reach 32)",
     Tally::skipped},
    {"too thin for model two", Outcome::too_thin_for_model_two,
     "too thin for model two (1 x 511 pixels would be worked on at 512 x 261632)", "strip.png",
     "skipped in/strip.png: too thin for model two (1 x 511 pixels would be worked on at 512 x "
     "261632)",
     Tally::skipped},
    {"would replace an input", Outcome::would_replace_input, "in/a_out.png", "a.png",
     "skipped in/a.png: its result in/a_out.png would replace one of the pictures being matted",
     Tally::skipped},
    {"an earlier job's result", Outcome::earlier_result, "", "a_out.png",
     "in/a_out.png is a result of an earlier job: it is not matted again", Tally::earlier_result},
    {"second decode fails", Outcome::not_decoded_again,
     "cannot decode in/a.sr: Unsupported image format\n", "a.sr",
     "skipped in/a.sr: cannot decode in/a.sr: Unsupported image format", Tally::skipped},
    {"not written, the library's message on one line", Outcome::not_written,
     "cannot write out/a_out.png: the encoder failed\nat line 3\n \n", "a.png",
     "cannot write out/a_out.png: the encoder failed at line 3", Tally::failed},
};

class OutcomeTable : public ::testing::TestWithParam<OutcomeCase> {};

// Messages that come from a library must end up on one console line: in the not_written row the
// inner newline turns into a space and the closing newlines and space are dropped.
TEST_P(OutcomeTable, GivesTheLineAndWhereTheEntryCounts) {
    const OutcomeCase& c = GetParam();
    const EntryReport report = report_of({c.outcome, c.detail}, std::string("in/") + c.file_name,
                                         split_image_name(c.file_name));
    // No line at all differs from an empty line, hence the optional. The test on c.line also keeps
    // a null pointer from reaching std::string's constructor.
    EXPECT_EQ(report.line, c.line ? std::optional<std::string>(c.line) : std::nullopt);
    EXPECT_EQ(report.tally, c.tally);
}

INSTANTIATE_TEST_SUITE_P(EveryOutcome, OutcomeTable, ::testing::ValuesIn(kOutcomes));

// A value added to kEveryOutcome without a row in the table fails here, with its number in the
// message.
TEST(OutcomeTableRows, CoverEveryOutcome) {
    for (const Outcome outcome : kEveryOutcome)
        EXPECT_TRUE(std::any_of(std::begin(kOutcomes), std::end(kOutcomes),
                                [outcome](const OutcomeCase& c) { return c.outcome == outcome; }))
            << static_cast<int>(outcome);
}

struct TallyCase {
    const char* label;
    BatchTally tally;
    std::optional<std::string> error;
};
void PrintTo(const TallyCase& c, std::ostream* os) {
    *os << c.label;
}

class BatchFailure : public ::testing::TestWithParam<TallyCase> {};

// The total is written + skipped + failed, so {3, 4, 5, 2, 1} speaks of 6 pictures and leaves the
// 4 and 5 out. With nothing written, skipped and failed are added together (1 + 1 gives 2) and the
// last reason is not quoted. Skipped pictures beside a written one are no error.
TEST_P(BatchFailure, EndsTheJobWhenAPictureFailedOrNoneWasWritten) {
    EXPECT_EQ(
        batch_failure(GetParam().tally, "cannot write out/z_out.png: no space left on device"),
        GetParam().error);
}

// Counts as {written, not_pictures, earlier_results, skipped, failed}.
const TallyCase kTallies[] = {
    {"nothing at all", {0, 0, 0, 0, 0}, std::nullopt},
    {"only entries that are not pictures", {0, 3, 0, 0, 0}, std::nullopt},
    {"only earlier results", {0, 0, 2, 0, 0}, std::nullopt},
    {"all written", {4, 1, 1, 0, 0}, std::nullopt},
    {"written and skipped", {1, 0, 0, 2, 0}, std::nullopt},
    {"one skipped, none written", {0, 0, 0, 1, 0}, "no result was written: 1 picture failed"},
    {"failed and skipped, none written",
     {0, 2, 0, 1, 1},
     "no result was written: 2 pictures failed"},
    {"the disk filled after the first",
     {1, 0, 0, 0, 1999},
     "1999 of 2000 pictures failed; the last: cannot write out/z_out.png: no space left on device"},
    {"failed beside skipped and other entries",
     {3, 4, 5, 2, 1},
     "1 of 6 pictures failed, 2 skipped; the last: cannot write out/z_out.png: no space left on "
     "device"},
};

INSTANTIATE_TEST_SUITE_P(Tallies, BatchFailure, ::testing::ValuesIn(kTallies));

TEST(BatchTallyCounts, EachEntryWhereItsTallySays) {
    BatchTally tally;
    for (const Tally t :
         {Tally::written, Tally::not_a_picture, Tally::earlier_result, Tally::skipped,
          Tally::failed, Tally::failed, Tally::skipped, Tally::skipped, Tally::written})
        tally.add(t);
    EXPECT_EQ(tally.written, 2u);
    EXPECT_EQ(tally.not_pictures, 1u);
    EXPECT_EQ(tally.earlier_results, 1u);
    EXPECT_EQ(tally.skipped, 3u);
    EXPECT_EQ(tally.failed, 2u);
    // 2 written + 3 skipped + 2 failed; the other two of the nine entries are not counted as
    // pictures.
    EXPECT_EQ(tally.pictures(), 7u);
}

}  // namespace

// Results that would share a name keep apart: the first picture in the job's order keeps the
// name, the next gets "-2" (or the first free number), whatever order the folder lists them in.
TEST(ResultNameBook, PicturesWantingOneNameKeepApartInTheJobsOrder) {
    const struct {
        const char* label;
        std::vector<std::string> listed;
        bool alpha;  // every result a PNG; else the picture's own extension where it has one
        std::vector<std::string> results;  // in the job's order
    } cases[] = {
        {"alpha: a.jpg and a.png", {"a.png", "a.jpg"}, true, {"a_out.png", "a-2_out.png"}},
        {"b and b.jfif (no writer: PNG)", {"b.jfif", "b"}, false, {"b_out.png", "b-2_out.png"}},
        {"a number taken by a picture of that name",
         {"a.png", "a-2.png", "a.jpg"},
         true,
         {"a-2_out.png", "a_out.png", "a-3_out.png"}},
        {"three of one stem",
         {"c.tif", "c.png", "c.bmp"},
         true,
         {"c_out.png", "c-2_out.png", "c-3_out.png"}},
        {"names apart stay as they are", {"d.png", "d.jpg"}, false, {"d_out.jpg", "d_out.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> reversed(c.listed.rbegin(), c.listed.rend());
        // Both directions must give the same names, since the sorting below settles who claims
        // first. In the a-2 case '-' sorts before '.', so a-2.png claims a-2_out.png first, a.jpg
        // then gets a_out.png, and a.png finds both taken and becomes a-3_out.png.
        for (const std::vector<std::string>& listing : {c.listed, reversed}) {
            // Claims stay in the book, so a book kept from the first listing would number all
            // names of the second.
            ResultNameBook book;
            std::vector<std::string> results;
            for (const std::string& path : visible_sorted_paths("in", listing)) {
                const ImageName name = split_image_name(file_name_of(path));
                const bool keeps =
                    !c.alpha && has_format_extension(name) && name.extension != ".jfif";
                const std::string wanted =
                    keeps ? composite_file_name(name) : alpha_file_name(name.imgname);
                // The stem and the rest are passed apart so that a number can go between them: "b"
                // and "_out.png" become "b-2_out.png".
                results.push_back(book.claim(name.imgname, wanted.substr(name.imgname.size())));
            }
            EXPECT_EQ(results, c.results);
        }
    }
}

TEST(ResultNameBook, ANameAFileOfThisJobAnswersToIsTaken) {
    // On a file system that ignores case, A_out.png is the file a_out.png was written as.
    ResultNameBook book;
    EXPECT_EQ(book.claim("A", "_out.png"), "A_out.png");
    // The callback reports names that already lead to a file of this job. The book alone sees
    // "A_out.png" and "a_out.png" as different texts and would give out the second; the claim for
    // "e" shows that names without such an answer stay unnumbered.
    const auto answers = [](const std::string& name) { return name == "a_out.png"; };
    EXPECT_EQ(book.claim("a", "_out.png", answers), "a-2_out.png");
    EXPECT_EQ(book.claim("e", "_out.png", answers), "e_out.png");
}
