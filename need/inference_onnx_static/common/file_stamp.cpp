/*
 * Builds a file's stamp from a single stat call, so later changes show up by comparing stamps.
 */
#include "common/file_stamp.h"

#include <sys/stat.h>

namespace inference_onnx_static {

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
}

FileStamp file_stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return {static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino),
            static_cast<unsigned long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

}  // namespace inference_onnx_static
