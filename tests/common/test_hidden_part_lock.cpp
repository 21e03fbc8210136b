// A hidden part's lock is what keeps the leftover sweep off a living writer's file, wherever
// the writer's process id means nothing (another process namespace): probed here with each lock
// kind, and against the sweep told every owner is dead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/pending_output.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

namespace {

class HiddenPartLock : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hidden_lock_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Whether a lock of this kind can be taken on path now, through a descriptor of its own.
    static bool can_lock(const std::string& path, int kind) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool taken = ::flock(fd, kind | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    }
    int sweep_as_if_every_owner_were_dead() const {
        return remove_hidden_parts(dir.string(), [](long) { return true; });
    }
    fs::path dir;
};

}  // namespace

TEST_F(HiddenPartLock, ALivingPartRefusesEveryLockAndOutlivesTheSweep) {
    for (const char* name : {"a.png", "b.mp4", "c_alpha.webm"}) {
        SCOPED_TRACE(name);
        auto out = std::make_unique<PendingOutput>((dir / name).string());
        ASSERT_GE(out->fd(), 0);
        EXPECT_FALSE(can_lock(out->temp_path(), LOCK_SH));
        EXPECT_FALSE(can_lock(out->temp_path(), LOCK_EX));
        std::ofstream(out->temp_path()) << "half a result";  // written through another stream
        EXPECT_FALSE(can_lock(out->temp_path(), LOCK_SH));
        EXPECT_EQ(sweep_as_if_every_owner_were_dead(), 0);
        EXPECT_TRUE(fs::exists(out->temp_path()));
        out->commit();
        EXPECT_EQ(sweep_as_if_every_owner_were_dead(), 0);  // a final name is never a part
        EXPECT_TRUE(can_lock((dir / name).string(), LOCK_EX));
    }
}

TEST_F(HiddenPartLock, TheSameNameUnlockedIsSweptBesideALockedOne) {
    // The sweep does take an unlocked part of the same pattern and owner, so the case above
    // holds by the lock alone.
    PendingOutput live((dir / "a.png").string());
    const std::string leftover =
        temporary_name_for((dir / "b.png").string(), static_cast<long>(::getpid()), "000000000009");
    std::ofstream(leftover) << "left by a killed writer";
    EXPECT_TRUE(can_lock(leftover, LOCK_SH));
    EXPECT_EQ(sweep_as_if_every_owner_were_dead(), 1);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(live.temp_path()));
}
