#pragma once
// The libraries' own lines on standard error (libpng's and libjpeg's warnings, OpenCV's,
// ONNX Runtime's and FFmpeg's logs) kept off the terminal, where `cut` says in one line what
// went wrong; its own lines go to the real standard error through errors().
#include <memory>
#include <ostream>

class LibraryLines {
  public:
    // shown: every library line as it comes (-v); else they are dropped.
    explicit LibraryLines(bool shown);
    ~LibraryLines();
    LibraryLines(const LibraryLines&) = delete;
    LibraryLines& operator=(const LibraryLines&) = delete;

    // The program's own standard error.
    std::ostream& errors();
    // Its descriptor, for isatty and the terminal's width.
    int errors_fd() const { return own_fd_; }

  private:
    class Buffer;
    int own_fd_ = 2;
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};
