/*
 * Finds memory that appeared in the process while a step ran and returns its all-zero pages to the
 * system. The ranges come from the process's memory map, read before and after the step and
 * subtracted; what is left is scanned page by page for long zero runs. A per-thread counter tells
 * whether the calling thread has declared that this may be done.
 */
#include "media/zero_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace media {

namespace {
// A depth rather than a flag, so that leaving an inner OpeningAlone does not end an outer one.
thread_local int t_opening_alone = 0;
}  // namespace

OpeningAlone::OpeningAlone() {
    ++t_opening_alone;
}
OpeningAlone::~OpeningAlone() {
    --t_opening_alone;
}
bool opening_alone() {
    return t_opening_alone > 0;
}

MemoryRange anonymous_range(const std::string& maps_line) {
    unsigned long begin = 0, end = 0, inode = 0;
    char permissions[5] = {};
    int path_at = 0;
    // "begin-end perms offset dev inode [path]"
    if (std::sscanf(maps_line.c_str(), "%lx-%lx %4s %*x %*x:%*x %lu %n", &begin, &end, permissions,
                    &inode, &path_at) < 4)
        return {};
    const bool private_writable =
        permissions[0] == 'r' && permissions[1] == 'w' && permissions[3] == 'p';
    // The %n position is where a path would start. The heap and the stack have inode 0 but carry a
    // name such as [heap], so they are left out here.
    const bool named = path_at > 0 && static_cast<size_t>(path_at) < maps_line.size();
    if (!private_writable || inode != 0 || named || end <= begin) return {};
    return {begin, end};
}

std::vector<MemoryRange> anonymous_ranges() {
    std::vector<MemoryRange> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const MemoryRange range = anonymous_range(line);
        if (range.end > range.begin) ranges.push_back(range);
    }
    return ranges;
}

// Before [10, 20) and [30, 40), after [5, 50) gives [5, 10), [20, 30) and [40, 50). The kernel can
// merge a new mapping with an old neighbour, so a grown range must yield just its new parts.
std::vector<MemoryRange> added_ranges(const std::vector<MemoryRange>& before,
                                      const std::vector<MemoryRange>& after) {
    std::vector<MemoryRange> added;
    size_t old = 0;
    for (const MemoryRange& range : after) {
        uintptr_t at = range.begin;
        while (old < before.size() && before[old].end <= at) ++old;
        for (size_t i = old; i < before.size() && before[i].begin < range.end && at < range.end;
             ++i) {
            if (before[i].begin > at) added.push_back({at, before[i].begin});
            at = std::max(at, before[i].end);
        }
        if (at < range.end) added.push_back({at, range.end});
    }
    return added;
}

namespace {

// Reads the page word by word, uninstrumented: a new range can hold an allocator's redzones and
// memory it has freed, which the sanitizers would report; only whether the words are zero counts.
__attribute__((no_sanitize_address, no_sanitize_thread)) bool zero_page(uintptr_t at,
                                                                        uintptr_t page) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the process's map
    const auto* words = reinterpret_cast<const uint64_t*>(at);
    uint64_t any = 0;
    for (uintptr_t i = 0; i < page / sizeof(uint64_t); ++i) any |= words[i];
    return any == 0;
}

}  // namespace

size_t give_back_zero_runs(const std::vector<MemoryRange>& ranges, size_t min_bytes) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    size_t given = 0;
    const auto release = [&](uintptr_t begin, uintptr_t end) {
        // The second test drops an empty run when min_bytes is 0.
        if (end - begin < min_bytes || end == begin) return;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the process's map
        if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0)
            given += end - begin;
    };
    for (const MemoryRange& range : ranges) {
        // Rounded up to a page boundary, as madvise requires: with 4096-byte pages, 5000 becomes
        // 8192.
        const uintptr_t first = (range.begin + page - 1) / page * page;
        uintptr_t run = first;
        uintptr_t at = first;
        for (; at + page <= range.end; at += page) {
            if (zero_page(at, page)) continue;
            release(run, at);
            // A page holding data ends the run, and the next run starts behind it.
            run = at + page;
        }
        // Releases the run that reaches the end of the range, which no later page closes.
        release(run, at);
    }
    return given;
}

}  // namespace media
