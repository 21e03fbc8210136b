/*
 * Checks how a job becomes the worker's seven strings and is read back, and how its number codes
 * are understood. The first tests pin the order and spelling of the strings, since writer and
 * reader agree by position alone. The malformed cases then expect a JobParseError that names the
 * bad value. The last tests cover the meaning derived from the codes and the jobs that job_refusal
 * lets through.
 */
#include <gtest/gtest.h>

#include "matting_job.h"

using namespace inference_onnx_static;

TEST(MattingJob, RoundTripKeepsValuesAndOrder) {
    MattingJob job{"in dir/ä", "v.mp4", "out;dir", false, 1, 2, 1};
    const auto args = to_worker_arguments(job);
    // The flag travels as "0" or "1", and the paths go unquoted, with their space, semicolon and
    // non-ASCII letter untouched.
    EXPECT_EQ(args, (std::vector<std::string>{"in dir/ä", "v.mp4", "out;dir", "0", "1", "2", "1"}));
    const MattingJob back = parse_worker_arguments(args);
    EXPECT_EQ(back.inputdir, job.inputdir);
    EXPECT_EQ(back.inputvideodir, job.inputvideodir);
    EXPECT_EQ(back.outputdir, job.outputdir);
    EXPECT_EQ(back.show, false);
    EXPECT_EQ(back.mode, 1);
    EXPECT_EQ(back.color, 2);
    EXPECT_EQ(back.model, 1);
}

TEST(MattingJob, DefaultsAreTheWindowsInitialValues) {
    EXPECT_EQ(to_worker_arguments(MattingJob{}),
              (std::vector<std::string>{"./inputs", "./inputs/input.mp4", "./outputs", "1", "0",
                                        "0", "0"}));
}

// The reader checks only that a code is an integer, not that it is a known one; what an unknown
// code means is settled when the job is built.
TEST(MattingJob, EmptyPathsAndOtherIntegersAreAccepted) {
    const MattingJob job = parse_worker_arguments({"", "", "", "1", "-3", "7", "2"});
    EXPECT_EQ(job.mode, -3);
    EXPECT_EQ(job.color, 7);
}

struct BadJob {
    std::vector<std::string> values;
    std::string named;  // what the error must mention
};

class MalformedJob : public ::testing::TestWithParam<BadJob> {};

TEST_P(MalformedJob, IsRefusedNamingTheValue) {
    try {
        parse_worker_arguments(GetParam().values);
        // Returns from the test rather than throwing, so the catch below does not see it. An
        // exception of another type is not caught here and fails the test as well.
        FAIL() << "accepted";
    } catch (const JobParseError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().named), std::string::npos) << e.what();
        // The message must stay on one line even when the value it quotes holds control characters
        // such as \r or \v.
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
}

// Seven values are required, so six and eight are refused by their count. 99999999999 consists of
// digits only but does not fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedJob,
    ::testing::Values(BadJob{{"a", "b", "c", "1", "0", "0"}, "got 6"},
                      BadJob{{"a", "b", "c", "1", "0", "0", "0", "x"}, "got 8"},
                      BadJob{{"a", "b", "c", "true", "0", "0", "0"}, "show 'true'"},
                      BadJob{{"a", "b", "c", "1", "video", "0", "0"}, "mode 'video'"},
                      BadJob{{"a", "b", "c", "1", "0", "1.5", "0"}, "color '1.5'"},
                      BadJob{{"a", "b", "c", "1", "0", "0", ""}, "model ''"},
                      BadJob{{"a", "b", "c", "1", "0", "0", "99999999999"}, "model '99999999999'"},
                      // strtol would skip any white space before the digits
                      BadJob{{"a", "b", "c", "1", "\r1", "0", "0"}, "mode '\r1'"},
                      BadJob{{"a", "b", "c", "1", "0", "\v2", "0"}, "color '\v2'"},
                      BadJob{{"a", "b", "c", "1", "0", "0", "\f1"}, "model '\f1'"}));

// The codes read once, as the dispatcher and the two jobs read them.
TEST(MattingJob, CodesAreReadAsTheEngineReadsThem) {
    struct Codes {
        int mode, color, model;
        JobMode kind;
        JobBackground background;
        ImageModel image_model;
    };
    // Mode 0 alone means video and model 0 alone means model one; any other number, negative ones
    // too, falls to images and model two. Colours 0, 1 and 2 have their own kinds, and 3 and -1
    // become other.
    for (const Codes& c :
         {Codes{0, 0, 0, JobMode::video, JobBackground::green, ImageModel::one},
          Codes{1, 1, 1, JobMode::images, JobBackground::blue, ImageModel::two},
          Codes{0, 2, 0, JobMode::video, JobBackground::alpha, ImageModel::one},
          Codes{2, 3, 2, JobMode::images, JobBackground::other, ImageModel::two},
          Codes{-1, -1, -1, JobMode::images, JobBackground::other, ImageModel::two}}) {
        const MattingJob job("i", "v", "o", false, c.mode, c.color, c.model);
        EXPECT_EQ(job.kind, c.kind) << c.mode;
        EXPECT_EQ(job.background, c.background) << c.color;
        EXPECT_EQ(job.image_model, c.image_model) << c.model;
        // The raw numbers must survive beside the derived kinds, so that the job can be written
        // out again unchanged.
        EXPECT_EQ(job.mode, c.mode);
        EXPECT_EQ(job.color, c.color);
        EXPECT_EQ(job.model, c.model);
    }
}

// What job_refusal takes without a word: a video job never looks at its images folder; an image
// job reports each result it cannot write, a missing output folder's too.
TEST(MattingJob, RunnableJobsAreNotRefused) {
    for (const MattingJob& job :
         {MattingJob("", "v.mp4", ".", false, 0, 0, 0),
          MattingJob("no/such", "", "./", true, 0, 2, 1), MattingJob(".", "", ".", false, 1, 2, 1),
          MattingJob(".", "", "no/such/folder", false, 1, 0, 0)})
        EXPECT_EQ(job_refusal(job), std::nullopt) << job.inputdir << " " << job.outputdir;
}
