#pragma once
#include <string>

namespace inference_onnx_static {

// What tells one version of a file from another: its identity, size and modification time.
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_ns = 0;
    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
    // Whether the file could be read at all: an unreadable path stamps as all zeros.
    bool known() const { return *this != FileStamp{}; }
};

// The stamp of the file at path; all zeros when it cannot be read.
FileStamp file_stamp(const std::string& path);

}  // namespace inference_onnx_static
