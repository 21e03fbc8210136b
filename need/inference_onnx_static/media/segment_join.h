#pragma once
// Segment files joined into one without re-encoding.
#include <string>
#include <vector>

namespace media {

// Writes result_file (its container chosen by its name) with the pictures of parts, in order,
// copied packet by packet and timed one after another: each part's times follow on from the
// end of the part before. Every part must hold pictures of one codec, size and time base, and
// begin on a key frame. With sound_of_first, the first part's sound (which each part holds
// whole, placed against its pictures) is copied beside them. Write errors name result_name.
// Returns the pictures written.
long join_picture_parts(const std::vector<std::string>& parts, const std::string& result_file,
                        const std::string& result_name, bool sound_of_first = false);

}  // namespace media
