#include "library_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <streambuf>
#include <string>

#include "media/ffmpeg_log.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MATTING_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MATTING_SANITIZED 1
#endif
#endif
#ifdef MATTING_SANITIZED
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#endif

// Writes straight to a descriptor, a line at a time.
class LibraryLines::Buffer : public std::streambuf {
  public:
    explicit Buffer(int fd) : fd_(fd) {}

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending_ += static_cast<char>(c);
        if (c == '\n') flush_pending();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        if (pending_.find('\n') != std::string::npos) flush_pending();
        return n;
    }
    int sync() override { return flush_pending() ? 0 : -1; }

  private:
    bool flush_pending() {
        const char* data = pending_.data();
        size_t left = pending_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data += n;
            left -= static_cast<size_t>(n);
        }
        pending_.clear();
        return left == 0;
    }
    int fd_;
    std::string pending_;
};

LibraryLines::LibraryLines(bool shown) {
    if (shown) return;
    // FFmpeg and OpenCV are told to say nothing; libpng, libjpeg and ONNX Runtime write to the
    // descriptor directly, which is pointed at /dev/null after the program keeps its own copy.
    media::show_no_ffmpeg_lines();
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (own < 0 || null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        if (own >= 0) ::close(own);
        if (null >= 0) ::close(null);
        return;
    }
    ::close(null);
    std::cerr << std::flush;
    own_fd_ = own;
#ifdef MATTING_SANITIZED
    // A sanitizer's report is the program's own: it must not be dropped with the libraries'.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(own)));
#endif
    buffer_ = std::make_unique<Buffer>(own);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
}

LibraryLines::~LibraryLines() {
    if (!stream_) return;
    stream_->flush();
    ::dup2(own_fd_, STDERR_FILENO);
#ifdef MATTING_SANITIZED
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(STDERR_FILENO)));
#endif
    ::close(own_fd_);
}

std::ostream& LibraryLines::errors() {
    return stream_ ? *stream_ : std::cerr;
}
