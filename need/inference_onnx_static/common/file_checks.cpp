#include "common/file_checks.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdexcept>

namespace inference_onnx_static {

std::string ffmpeg_file_path(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return "./" + path;
}

void require_regular_file_or_missing(const std::string& path, const std::string& what) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("cannot open " + what + " " + path + ": not a regular file");
}

std::string write_failure_cause(const std::string& dir, const std::string& detail) {
    struct statvfs fs {};
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) == 0) {
        // Blocks this process may still use: root may also take the reserved ones.
        const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
        constexpr unsigned long long kNearlyFull = 1024 * 1024;  // less than a few more frames
        if (blocks * fs.f_frsize < kNearlyFull) return "no space left on device";
    }
    return detail;
}

}  // namespace inference_onnx_static
