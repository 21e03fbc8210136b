#pragma once
// Memory a library zero-fills at its largest possible need and then mostly never writes (libvpx's
// token buffer: 16 bytes for every coefficient of every block, 400 MB at 3840 x 2160) given back
// to the system; it reads as zeros again, so nothing the library sees changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Addresses [begin, end).
struct MemoryRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    bool operator==(const MemoryRange& other) const {
        return begin == other.begin && end == other.end;
    }
};

// A line of /proc/self/maps: its range if it is private writable memory of no file, else none
// (begin == end).
MemoryRange anonymous_range(const std::string& maps_line);

// The process's private writable memory of no file, in address order.
std::vector<MemoryRange> anonymous_ranges();

// The parts of after's ranges that no range of before covered; both in address order.
std::vector<MemoryRange> added_ranges(const std::vector<MemoryRange>& before,
                                      const std::vector<MemoryRange>& after);

// Gives back the pages of each run of at least min_bytes of zero pages within ranges; the
// bytes given back. Only for memory no other thread writes meanwhile (a write between a page's
// check and its release would be lost): the runs a library's open has just mapped, before any
// other thread is given work.
size_t give_back_zero_runs(const std::vector<MemoryRange>& ranges, size_t min_bytes);

// Said by a job on the thread that opens its encoders, for as long as none of its other threads
// runs work that maps and fills memory (before its frames start): only then may an encoder's
// open give pages back. Jobs that open encoders beside running work (segments) never say it.
class OpeningAlone {
  public:
    OpeningAlone();
    ~OpeningAlone();
    OpeningAlone(const OpeningAlone&) = delete;
    OpeningAlone& operator=(const OpeningAlone&) = delete;
};
// Whether this thread is inside an OpeningAlone.
bool opening_alone();

// Runs step and, inside an OpeningAlone, gives back the runs of at least min_bytes of zero pages
// mapped meanwhile; elsewhere only runs it, since another thread could be filling such pages.
template <typename Step>
size_t giving_back_zero_runs(size_t min_bytes, Step&& step) {
    if (!opening_alone()) {
        step();
        return 0;
    }
    const std::vector<MemoryRange> before = anonymous_ranges();
    step();
    return give_back_zero_runs(added_ranges(before, anonymous_ranges()), min_bytes);
}

}  // namespace media
