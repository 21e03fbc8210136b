#pragma once
// Runs a function on a thread narrowed to the first n cores of this process's affinity, as
// taskset would narrow a whole job: threads it starts inherit the narrower affinity.
#include <sched.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace test_support {

// How many cores this process may use.
inline int cores_here() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
}

template <class F>
void on_cores(int n, F&& work) {
    std::exception_ptr error;
    std::thread runner([&] {
        try {
            cpu_set_t all, chosen;
            CPU_ZERO(&all);
            CPU_ZERO(&chosen);
            if (sched_getaffinity(0, sizeof all, &all) != 0)
                throw std::runtime_error("cannot read the affinity");
            int taken = 0;
            for (size_t cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &chosen);
                    ++taken;
                }
            if (taken < n || sched_setaffinity(0, sizeof chosen, &chosen) != 0)
                throw std::runtime_error("cannot narrow the affinity");
            work();
        } catch (...) {
            error = std::current_exception();
        }
    });
    runner.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace test_support
