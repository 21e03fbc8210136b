#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace inference_onnx_static {

// The bytes this process may still take: the kernel's estimate of memory available without
// swapping ("MemAvailable" of /proc/meminfo), narrowed by a cgroup's limit and the address-space
// limit where they are lower. Nothing when none of them can be read.
std::optional<uint64_t> available_memory();

// The value of "MemAvailable:" in a /proc/meminfo text, in bytes.
std::optional<uint64_t> mem_available_of(const std::string& meminfo);

// What a cgroup v2 limit leaves: memory.max ("max" for none) less memory.current.
std::optional<uint64_t> cgroup_room_of(const std::string& max, const std::string& current);

}  // namespace inference_onnx_static
