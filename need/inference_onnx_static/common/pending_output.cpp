#include "common/pending_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace inference_onnx_static {

std::string temporary_name_for(const std::string& final_path, long pid, unsigned serial) {
    const size_t slash = final_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    return dir + "." + stem + ".part" + std::to_string(pid) + "-" + std::to_string(serial) + ext;
}

PendingOutput::PendingOutput(std::string final_path) : final_path_(std::move(final_path)) {
    static std::atomic<unsigned> serial{0};
    temp_path_ = temporary_name_for(final_path_, static_cast<long>(::getpid()), serial++);
}

PendingOutput::~PendingOutput() {
    if (!committed_) std::remove(temp_path_.c_str());
}

void PendingOutput::commit() {
    if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        throw std::runtime_error("cannot move " + temp_path_ + " to " + final_path_ + ": " +
                                 std::strerror(errno));
    committed_ = true;
}

}  // namespace inference_onnx_static
