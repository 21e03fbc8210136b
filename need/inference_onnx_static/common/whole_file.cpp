#include "common/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/pending_output.h"

namespace inference_onnx_static {

namespace {

// Closes on scope exit unless close() was called and checked.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Some file systems report a failed write only here.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

[[noreturn]] void fail(const std::string& final_path, int error_number) {
    throw std::runtime_error("cannot write " + final_path + ": " + error_cause(error_number));
}

}  // namespace

std::string error_cause(int error_number) {
    std::string text = std::strerror(error_number);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void write_whole_file(const std::string& final_path, const std::vector<uint8_t>& bytes) {
    PendingOutput out(final_path);
    FileDescriptor fd(
        ::open(out.temp_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) fail(final_path, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(final_path, errno);
        if (n == 0) fail(final_path, ENOSPC);  // a regular file that takes nothing is full
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail(final_path, errno);
    if (!fd.close()) fail(final_path, errno);
    out.commit();
}

}  // namespace inference_onnx_static
