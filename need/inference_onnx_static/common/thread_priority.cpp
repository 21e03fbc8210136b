#include "common/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace inference_onnx_static {

namespace {

// On Linux a thread's nice value is set through its thread id.
id_t this_thread_id() {
    return static_cast<id_t>(syscall(SYS_gettid));
}

}  // namespace

int this_thread_niceness() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, this_thread_id());
    if (nice == -1 && errno != 0)
        throw std::runtime_error(std::string("cannot read the thread's priority: ") +
                                 std::strerror(errno));
    return nice;
}

bool lower_this_thread_priority() noexcept {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, this_thread_id());
    if (nice == -1 && errno != 0) return false;
    // Raising the nice value is allowed without privileges; at the ceiling it stays there.
    return setpriority(PRIO_PROCESS, this_thread_id(), nice + kHelperNiceness) == 0;
}

}  // namespace inference_onnx_static
