/*
 * Carries a byte vector to disk through a PendingOutput; each failed step throws through fail, so
 * commit runs only after the writes, fsync and close have succeeded.
 */
#include "common/whole_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace inference_onnx_static {

namespace {

[[noreturn]] void fail(const std::string& final_path, int error_number) {
    throw std::runtime_error("cannot write " + final_path + ": " + error_cause(error_number));
}

}  // namespace

std::string error_cause(int error_number) {
    std::string text = std::strerror(error_number);
    // tolower is undefined for a negative char, hence the unsigned cast.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void write_whole_file(const std::string& final_path, const std::vector<uint8_t>& bytes,
                      ExistingFile existing) {
    PendingOutput out(final_path, existing);
    if (out.fd() < 0) fail(final_path, out.error());
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part: if 4 of 10 bytes went out, the next call asks for 6 from
        // offset 4. An empty vector skips the loop and still commits an empty file.
        const ssize_t n = ::write(out.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(final_path, errno);
        if (n == 0) fail(final_path, ENOSPC);  // a regular file that takes nothing is full
        done += static_cast<size_t>(n);
    }
    if (::fsync(out.fd()) != 0) fail(final_path, errno);
    if (!out.close_file()) fail(final_path, errno);
    out.commit();
}

}  // namespace inference_onnx_static
