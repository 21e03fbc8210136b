// Paths handed to FFmpeg are files, never protocols; only regular files are opened as inputs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/file_checks.h"

using namespace inference_onnx_static;
namespace fs = std::filesystem;

// The rule is purely textual: a path that does not begin with a slash gets "./" in front, even
// when it already has one, so "./a:b.mp4" becomes "././a:b.mp4". Absolute and empty paths come
// back unchanged.
TEST(FfmpegFilePath, RelativePathsCannotBeReadAsProtocols) {
    const struct {
        const char* given;
        const char* handed;
    } cases[] = {
        {"clip:1.mp4", "./clip:1.mp4"},
        {"file:clip.mp4", "./file:clip.mp4"},  // a file of that name, not the file protocol
        {"out:dir/.output(video).part1-0.mp4", "./out:dir/.output(video).part1-0.mp4"},
        {"inputs/input.mp4", "./inputs/input.mp4"},
        {"./a:b.mp4", "././a:b.mp4"},
        {"/abs/a:b.mp4", "/abs/a:b.mp4"},  // an absolute path is always a file to FFmpeg
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg_file_path(c.given), c.handed) << c.given;
}

TEST(RegularFiles, OnlyRegularFilesOrMissingOnesPass) {
    // mkdtemp writes the folder's real name over the six X's, so the pattern must be a writable
    // string and dir may be built from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "file_checks.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "clip.mp4") << "x";
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    // copy adds no terminator. The zeroed address and the byte held back by the minus one supply
    // it.
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // The link passes because it leads to a regular file, so the check judges the target and not
    // the link.
    for (const char* fine : {"clip.mp4", "link.mp4", "missing.mp4"})
        EXPECT_NO_THROW(require_regular_file_or_missing((dir / fine).string(), "the input video"))
            << fine;
    for (const char* refused : {"pipe", "sock", ""}) {
        // Joining an empty name leaves a trailing slash on the folder, and the message expected
        // below carries it too.
        const std::string path = (dir / refused).string();  // "" is the folder itself
        try {
            require_regular_file_or_missing(path, "the input video");
            ADD_FAILURE() << path << " passed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot open the input video " + path + ": not a regular file");
        }
    }
    EXPECT_THROW(require_regular_file_or_missing("/dev/null", "the input video"),
                 std::runtime_error);
    // Closing the socket leaves its file behind; remove_all deletes it with the rest.
    close(sock);
    fs::remove_all(dir);
}

TEST(WriteFailureCause, NamesAFullDiskOnlyWhenTheDiskIsFull) {
    // The temporary folder has room: the detail stands.
    EXPECT_EQ(write_failure_cause(fs::temp_directory_path().string(), "it holds 3 of 5 frames"),
              "it holds 3 of 5 frames");
}
