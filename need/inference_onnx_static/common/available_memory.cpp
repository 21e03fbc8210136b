/*
 * Works out a memory ceiling in bytes as the smallest of up to three figures, read afresh on each
 * call. The parsing functions take plain text and return nothing when a limit is missing or not a
 * number, so an absent source drops out instead of counting as zero.
 */
#include "common/available_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace inference_onnx_static {

namespace {

std::string read_text(const std::string& path) {
    // A file that cannot be opened gives empty text, which number_of turns into nothing.
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<uint64_t> number_of(const std::string& text) {
    std::istringstream in(text);
    uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// The cgroup v2 folder of this process, from the "0::/path" line of /proc/self/cgroup.
std::string own_cgroup() {
    std::istringstream lines(read_text("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    return "";
}

}  // namespace

std::optional<uint64_t> mem_available_of(const std::string& meminfo) {
    const std::string key = "MemAvailable:";
    const size_t at = meminfo.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto kib = number_of(meminfo.substr(at + key.size()));
    if (!kib) return std::nullopt;
    // The file counts in units of 1024 bytes: "MemAvailable: 2048 kB" gives 2097152. Reading the
    // number skips the spaces and stops before the unit.
    return *kib * 1024;
}

std::optional<uint64_t> cgroup_room_of(const std::string& max, const std::string& current) {
    const auto limit = number_of(max);  // "max" reads as no number: no limit
    if (!limit) return std::nullopt;
    const uint64_t used = number_of(current).value_or(0);
    // Usage can exceed the limit, and the unsigned difference would then wrap to a huge value:
    // limit 100 with 120 used gives 0.
    return used < *limit ? *limit - used : 0;
}

std::optional<uint64_t> available_memory() {
    std::optional<uint64_t> room = mem_available_of(read_text("/proc/meminfo"));
    auto narrow = [&room](std::optional<uint64_t> other) {
        if (other) room = room ? std::min(*room, *other) : *other;
    };
    const std::string cgroup = own_cgroup();
    if (!cgroup.empty())
        narrow(cgroup_room_of(read_text(cgroup + "/memory.max"),
                              read_text(cgroup + "/memory.current")));
    rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        narrow(static_cast<uint64_t>(as.rlim_cur));
    return room;
}

}  // namespace inference_onnx_static
