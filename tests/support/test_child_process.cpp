// The helper every test starts programs with: what reaches the child, what comes back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

struct ChildCase {
    const char* name;
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<std::string> env;
    int status;
    std::string out, err;
};
void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << c.name;
}

class Child : public ::testing::TestWithParam<ChildCase> {};

}  // namespace

TEST_P(Child, PassesArgumentsDirectoryAndEnvironmentAndReturnsStatusAndStreams) {
    const ChildCase& c = GetParam();
    const ProgramResult result = run_program(c.argv, c.cwd, c.env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Child,
    ::testing::Values(
        // Arguments arrive unsplit and unquoted, with no shell in between.
        ChildCase{"ArgumentsAsGiven",
                  {"printf", "%s|", "a b", "'q'", "$HOME", ""},
                  "",
                  {},
                  0,
                  "a b|'q'|$HOME||",
                  ""},
        ChildCase{"BothStreamsApart",
                  {"sh", "-c", "echo out; echo err >&2; echo more"},
                  "",
                  {},
                  0,
                  "out\nmore\n",
                  "err\n"},
        ChildCase{"WorkingDirectory", {"pwd"}, "/usr/share", {}, 0, "/usr/share\n", ""},
        // printenv lists every entry of a name: a replaced one must be gone, not shadowed.
        ChildCase{"EnvironmentAddedAndReplaced",
                  {"printenv", "CHILD_A", "HOME"},
                  "",
                  {"CHILD_A=added", "HOME=replaced"},
                  0,
                  "added\nreplaced\n",
                  ""},
        ChildCase{"ExitStatus", {"sh", "-c", "exit 3"}, "", {}, 3, "", ""},
        ChildCase{"EndedBySignal", {"sh", "-c", "kill -TERM $$"}, "", {}, 128 + 15, "", ""},
        ChildCase{"NoSuchProgram", {"no-such-program-anywhere"}, "", {}, 127, "", ""},
        ChildCase{"NoSuchDirectory", {"pwd"}, "/no/such/dir", {}, 126, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// With a page of room, a program that prints much stalls a few pages ahead of the reader:
// killed once its first bytes arrive, it has printed far less than the 64 KiB a pipe holds by
// default (the kernel may let a write of the next page in before the kill lands).
TEST(ChildProcess, SmallOutputRoomHoldsTheProgramBack) {
    const int page = 4096;
    ChildProcess child({"head", "-c", "1000000", "/dev/zero"}, "", {}, page);
    ASSERT_TRUE(child.read_until(std::string(1, '\0')));
    child.kill_now();
    EXPECT_EQ(child.finish(), 128 + 9);
    EXPECT_LE(child.out().size(), 4u * page);
}

// A killed child is reaped, and its output until then is kept.
TEST(ChildProcess, KillEndsTheProgramWithItsSignal) {
    ChildProcess child({"sh", "-c", "echo ready; exec sleep 60"});
    ASSERT_TRUE(child.read_until("ready"));
    child.kill_now();
    EXPECT_EQ(child.finish(), 128 + 9);
    EXPECT_EQ(child.out(), "ready\n");
}

// A test program that crashes names the signal and the functions it was in, then ends by that
// signal as before.
TEST(CrashReport, ACrashPrintsItsSignalAndBacktrace) {
    if (std::getenv("MATTING_CRASH_NOW") != nullptr) {
        std::raise(SIGSEGV);
        ADD_FAILURE()
            << "the program went on after the crash";  // and no tail call hides this frame
        return;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers report crashes themselves";
#endif
    const ProgramResult crashed = run_program({"/proc/self/exe", "--gtest_filter=CrashReport.*"},
                                              "", {"MATTING_CRASH_NOW=1"});
    EXPECT_EQ(crashed.status, 128 + SIGSEGV);
    EXPECT_NE(crashed.err.find("crashed with signal 11\n"), std::string::npos) << crashed.err;
    EXPECT_NE(crashed.err.find("CrashReport_ACrashPrintsItsSignalAndBacktrace"), std::string::npos)
        << crashed.err;
}
