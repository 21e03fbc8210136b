/*
 * Checks that a result is written under a hidden name in its own folder and takes its final name
 * only on commit. The first tests are pure string work: temporary_name_for builds the hidden name,
 * and hidden_part_owner must read the writer's process id back out of it. The fixture tests act on
 * a real folder, made anew for each test, with PendingOutput, the leftover sweeps, FolderLock and
 * rename_no_replace. SuffixSequence makes the otherwise random names predictable, and two fake
 * rename calls stage refusals, so that collisions and failures can be produced at will.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/pending_output.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

// Text whose byte length is three times its character count, so a limit counted in bytes can fall
// inside a character: 80 characters are 240 bytes.
std::string chinese(int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i) text += "\xe4\xb8\xad";  // 中, three bytes
    return text;
}

// Walks the text one character at a time, taking the length from the lead byte and requiring
// 10xxxxxx in each byte after it. It checks this byte structure only, which is enough to notice a
// name cut in the middle of a character.
bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The shifts leave just the marker bits of the lead byte: 0xE4 >> 4 is 14 (1110), so three
        // bytes. A continuation byte in the lead position, such as 0xB8, matches none and gives 0.
        const size_t len = c < 0x80         ? 1
                           : (c >> 5) == 6  ? 2
                           : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4
                                            : 0;
        // The second condition catches a character cut off at the very end, and keeps the loop
        // below inside the string.
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Installs a suffix source for one test and restores the random one after it.
struct SuffixSequence {
    explicit SuffixSequence(std::vector<std::string> suffixes) {
        // Shared pointers, because the installed function goes on using the list and the position
        // after this constructor has returned.
        auto queue = std::make_shared<std::vector<std::string>>(std::move(suffixes));
        auto next = std::make_shared<size_t>(0);
        // The sequence starts over when used up: with two suffixes the third call gives the first
        // again. The list must not be empty, as the remainder is taken by its size.
        set_suffix_source([queue, next] { return (*queue)[(*next)++ % queue->size()]; });
    }
    ~SuffixSequence() { set_suffix_source({}); }
};

}  // namespace

TEST(PendingOutput, TemporaryNameIsHiddenAndKeepsTheExtension) {
    EXPECT_EQ(temporary_name_for("./outputs/output(video).mp4", 42, "000000000003"),
              "./outputs/.output(video).part42-000000000003.mp4");
    EXPECT_EQ(temporary_name_for("out/photo_out.JPG", 7, "1"), "out/.photo_out.part7-1.JPG");
    EXPECT_EQ(temporary_name_for("noext", 1, "2"), ".noext.part1-2");
}

TEST(PendingOutput, LongNamesGetAHiddenNameWithinTheFolderLimit) {
    const struct {
        std::string name;
        std::string ext;  // the hidden name must still end so
    } cases[] = {
        {chinese(80) + ".png", ".png"},            // 244 bytes
        {chinese(80) + "_out.png", ".png"},        // 248 bytes
        {std::string(251, 'a') + ".mp4", ".mp4"},  // 255 bytes
        {"a" + chinese(83) + ".jpg", ".jpg"},      // 254 bytes, a cut inside a character
        {std::string(255, 'b'), ""},               // no extension
        {"c." + std::string(253, 'x'), ""},        // an extension no hidden name can keep
    };
    for (const auto& c : cases) {
        // The dot, ".part4194304-" and the twelve digits take 26 bytes, so with a four-byte
        // extension 225 of the 255 remain for the stem. For "a" and 83 characters that is 224
        // bytes after the "a", not a multiple of three, so a cut by bytes alone would split a
        // character.
        const std::string hidden = temporary_name_for("out/" + c.name, 4194304, "123456789012");
        // Drops "out/": the limit applies to the name within the folder, not to the whole path.
        const std::string name = hidden.substr(4);
        EXPECT_LE(name.size(), 255u) << c.name;
        EXPECT_EQ(name[0], '.') << c.name;
        EXPECT_TRUE(valid_utf8(name)) << name;
        // With an empty ext this compares two empty strings, so those rows demand nothing about
        // the ending.
        EXPECT_EQ(name.substr(name.size() - c.ext.size()), c.ext) << c.name;
        EXPECT_EQ(hidden_part_owner(name), 4194304L) << name;
    }
    // A name that fits keeps its whole stem.
    EXPECT_EQ(temporary_name_for("o/" + chinese(10) + ".png", 5, "9", 255),
              "o/." + chinese(10) + ".part5-9.png");
    // With a limit of 16, ".part5-9.png" and the leading dot take 13 bytes, which leaves three for
    // the stem: "abc".
    EXPECT_EQ(temporary_name_for("o/abcdef.png", 5, "9", 16), "o/.abc.part5-9.png");
}

TEST(PendingOutput, OnlyNamesOfTheHiddenPatternHaveAnOwner) {
    const struct {
        const char* name;
        std::optional<long> owner;
    } cases[] = {
        {".a_out.part123-000000000001.png", 123L},
        {".output(video).part9-42.mp4", 9L},
        {".noext.part1-2", 1L},
        {".x.part5-6.tar.gz", std::nullopt},    // the pattern keeps one extension
        {"a_out.part123-1.png", std::nullopt},  // not hidden: a user's file
        {".a_out.part123.png", std::nullopt},
        {".a_out.part-1.png", std::nullopt},
        {".a_out.part12x-1.png", std::nullopt},
        {".a_out.part12-1x.png", std::nullopt},
        {".part12-1.png", std::nullopt},
        {".a_out.png", std::nullopt},
    };
    // An empty owner means the name is not a hidden part, which is what keeps a user's similarly
    // named file out of the sweeps.
    for (const auto& c : cases) EXPECT_EQ(hidden_part_owner(c.name), c.owner) << c.name;
}

class PendingOutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder;
        // the removal that follows clears what an earlier run with the same id may have left.
        dir = fs::temp_directory_path() / ("pending_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(PendingOutputFiles, CommitReplacesTheFinalFileWhole) {
    const std::string final_path = (dir / "a.png").string();
    std::ofstream(final_path) << "old";
    {
        PendingOutput out(final_path);
        // The stream reopens the existing hidden file and truncates it, so it remains the file
        // that PendingOutput created. Being a temporary, it is closed, and its text written out,
        // by the end of this statement.
        std::ofstream(out.temp_path()) << "new";
        EXPECT_EQ(read_text(final_path), "old");  // untouched until commit
        out.commit();
    }
    EXPECT_EQ(read_text(final_path), "new");
    // One entry in the folder means the hidden name went away with the rename instead of staying
    // beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(PendingOutputFiles, TheHiddenFileExistsFromTheStartAndIsGoneWhenAbandoned) {
    const std::string final_path = (dir / "b.mp4").string();
    {
        PendingOutput out(final_path);
        EXPECT_TRUE(fs::is_regular_file(out.temp_path()));
        EXPECT_GE(out.fd(), 0);
        std::ofstream(out.temp_path()) << "half";
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PendingOutputFiles, CommitWithoutAFileNamesThePaths) {
    // The folder does not exist, yet the constructor does not throw: the failure is kept in fd()
    // and error(), and becomes an exception only at commit().
    PendingOutput out((dir / "missing" / "c.png").string());
    EXPECT_EQ(out.fd(), -1);
    EXPECT_EQ(out.error(), ENOENT);
    try {
        out.commit();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("c.png"), std::string::npos);
    }
}

TEST_F(PendingOutputFiles, APlantedLinkIsNeverWrittenThroughNorRemoved) {
    const fs::path target = dir / "victim.txt";
    std::ofstream(target) << "precious";
    const std::string final_path = (dir / "r.png").string();
    const long pid = static_cast<long>(::getpid());
    const std::string planted = temporary_name_for(final_path, pid, "000000000001");
    fs::create_symlink(target, planted);
    // Makes the writer try the planted name first, so it has to notice that the name is taken and
    // go on to the second suffix.
    const SuffixSequence suffixes({"000000000001", "000000000002"});
    {
        PendingOutput out(final_path);
        EXPECT_EQ(out.temp_path(), temporary_name_for(final_path, pid, "000000000002"));
        std::ofstream(out.temp_path()) << "result";
        out.commit();
    }
    EXPECT_EQ(read_text(target), "precious");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_EQ(read_text(final_path), "result");
    {
        PendingOutput abandoned(final_path);  // suffix 1 again: the link, then 2
        EXPECT_NE(abandoned.temp_path(), planted);
    }
    EXPECT_TRUE(fs::is_symlink(planted));  // the abandoned part removes only its own file
}

TEST_F(PendingOutputFiles, AHiddenNameSwappedForAnotherFileIsNotRenamedIntoPlace) {
    const std::string final_path = (dir / "s.png").string();
    PendingOutput out(final_path);
    // While out still holds its descriptor, the removed file's inode cannot be given to the
    // newcomer, so the two remain distinguishable although they share a name.
    fs::remove(out.temp_path());
    std::ofstream(out.temp_path()) << "someone else's";
    EXPECT_THROW(out.commit(), std::runtime_error);
    EXPECT_FALSE(fs::exists(final_path));
}

TEST_F(PendingOutputFiles, LeftoversOfDeadProcessesGoAndNothingElse) {
    const long dead = 4194305;  // above the kernel's largest process id
    const long self = static_cast<long>(::getpid());
    const auto make = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    const std::string stale1 = ".a_out.part4194305-000000000001.png";
    const std::string stale2 = ".output(alpha).part4194305-7.mov";
    const std::string live = ".b_out.part" + std::to_string(self) + "-000000000001.png";
    const std::string locked = ".c_out.part4194305-000000000002.png";
    const std::string user1 = "a_out.part4194305-1.png";
    const std::string user2 = ".a_out.part4194305.png";
    const std::string link = ".d_out.part4194305-3.png";
    // The first two are to go. The others stay for one reason each: a living owner, a held lock,
    // no leading dot, and no suffix after the process id. The link added below fits the pattern
    // with a dead owner but is not a regular file.
    for (const std::string& name : {stale1, stale2, live, locked, user1, user2}) make(name);
    make("target");
    fs::create_symlink(dir / "target", dir / link);
    // A writer in another process namespace: its id means nothing here, its lock does.
    const int held = ::open((dir / locked).c_str(), O_RDONLY | O_CLOEXEC);
    // flock locks belong to the open file, not to the process, so this one also blocks a sweep
    // made by this same process through its own descriptor.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(remove_stale_parts(dir.string()), 2);
    ::close(held);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{live, locked, user1, user2, link, "target"}));
    // The window's clean-up after Close Run takes one killed worker's parts only.
    const std::string other = ".e_out.part4194306-1.png";
    make(other);
    // The one removed is the part locked before, whose lock ended when held was closed. The link
    // bears the same process id and would make the count 2 if it were taken.
    EXPECT_EQ(remove_hidden_parts(dir.string(), [dead](long pid) { return pid == dead; }), 1);
    EXPECT_TRUE(fs::exists(dir / other));
    EXPECT_EQ(remove_stale_parts((dir / "missing").string()), 0);
}

TEST_F(PendingOutputFiles, AFolderLockKeepsOtherHoldersOut) {
    // A descriptor separate from the one FolderLock uses, so the two compete as two processes
    // would. LOCK_NB makes a refused attempt return at once instead of hanging the test.
    const int probe = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    {
        const FolderLock lock(dir.string());
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

namespace {

// Stands in for a rename that cannot promise not to replace. The table below expects
// rename_no_replace to manage without it: a free name is still taken, and a taken one still gives
// EEXIST.
int refuse_no_replace(const char*, const char*) {
    errno = EINVAL;  // as a file system without the kernel's no-replace rename answers
    return -1;
}

// A failure that must come back to the caller unchanged, with no second attempt at the rename.
int deny_rename(const char*, const char*) {
    errno = EACCES;
    return -1;
}

}  // namespace

TEST_F(PendingOutputFiles, ARenameWithoutReplacingLeavesATakenNameAlone) {
    const struct {
        const char* label;
        RenameCall call;
        bool taken;
        int result, error;
    } cases[] = {
        {"the kernel's rename, free name", nullptr, false, 0, 0},
        {"the kernel's rename, taken name", nullptr, true, -1, EEXIST},
        {"refused by the file system, free name", refuse_no_replace, false, 0, 0},
        {"refused by the file system, taken name", refuse_no_replace, true, -1, EEXIST},
        {"another failure is no reason to check", deny_rename, false, -1, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path from = dir / ".new", to = dir / "result.png";
        fs::remove(to);
        std::ofstream(from) << "new";
        if (c.taken) std::ofstream(to) << "other run's";
        // Cleared so that an error left by an earlier call cannot pass for the one expected here.
        errno = 0;
        EXPECT_EQ(rename_no_replace(from.string(), to.string(), c.call), c.result);
        // Copied before the file checks below can change errno.
        const int error = errno;
        if (c.result != 0) {
            EXPECT_EQ(error, c.error);
        }
        const bool moved = c.result == 0;
        EXPECT_EQ(fs::exists(from), !moved);
        if (c.taken || moved) {
            EXPECT_EQ(read_text(to), c.taken ? "other run's" : "new");
        }
        fs::remove(from);
    }
}

TEST_F(PendingOutputFiles, AResultKeptFromReplacingFailsAndLeavesNoPart) {
    const std::string final_path = (dir / "k.png").string();
    {
        // With keep, a file that has appeared at the final path by the time of commit() wins. The
        // default, used in the tests above, replaces it.
        PendingOutput out(final_path, ExistingFile::keep);
        std::ofstream(out.temp_path()) << "late";
        std::ofstream(final_path) << "came first";  // after the run's own check
        try {
            out.commit();
            FAIL() << "replaced";
        } catch (const ResultExists& e) {
            EXPECT_EQ(e.final_path, final_path);
        }
    }
    EXPECT_EQ(read_text(final_path), "came first");
    // Only k.png is left: the refused part was removed when out went out of scope.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // A free name is taken as ever.
    const std::string free_path = (dir / "f.png").string();
    PendingOutput out(free_path, ExistingFile::keep);
    std::ofstream(out.temp_path()) << "mine";
    out.commit();
    EXPECT_EQ(read_text(free_path), "mine");
}
