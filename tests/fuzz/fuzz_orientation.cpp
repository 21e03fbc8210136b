// orientation_from_matrix over any nine values: a quarter-turn count from 0 to 3; the
// translation and projective values change nothing; a scale changes nothing; a quarter turn
// after the matrix adds one turn; mirroring before it flips mirrored and keeps the turns.
#include <climits>
#include <cmath>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "video/display_orientation.h"

using namespace inference_onnx_static;

namespace {

using Matrix = std::array<int32_t, 9>;
const DisplayOrientation kAsStored{};
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// How far the matrix's angle is from the 1 degree that decides whether it is a quarter turn
// (in degrees); the checks that compare two matrices leave out those too near to call.
double margin(const Matrix& m) {
    const double a = m[0] / 65536.0, b = m[1] / 65536.0, c = m[3] / 65536.0, d = m[4] / 65536.0;
    const double sign = a * d - b * c < 0 ? -1.0 : 1.0;
    const double degrees =
        std::atan2(sign * b / std::hypot(b, d), sign * a / std::hypot(a, c)) * kDegreesPerRadian;
    const double off = std::abs(degrees - std::round(degrees / 90.0) * 90.0);
    return std::abs(off - 1.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Matrix m{};
    std::memcpy(m.data(), data, std::min(size, sizeof m));
    const DisplayOrientation o = orientation_from_matrix(m);
    fuzz::check(o.clockwise_quarter_turns >= 0 && o.clockwise_quarter_turns <= 3,
                "from 0 to 3 quarter turns");
    fuzz::check(orientation_from_matrix(std::optional<Matrix>(m)) == o, "the same when given");

    Matrix other = m;  // the translation and the projective column are not an orientation
    for (const size_t i : {2u, 5u, 6u, 7u, 8u}) other[i] = ~m[i];
    fuzz::check(orientation_from_matrix(other) == o, "only the 2 x 2 part counts");

    for (const size_t i : {0u, 1u, 3u, 4u})
        if (m[i] == INT_MIN || std::abs(m[i]) >= (1 << 30)) return 0;
    if (margin(m) < 1e-6) return 0;
    Matrix twice = m;
    for (const size_t i : {0u, 1u, 3u, 4u}) twice[i] = 2 * m[i];
    fuzz::check(orientation_from_matrix(twice) == o, "a scale changes nothing");

    // Shown (x, y) turned a quarter clockwise is (-y, x).
    DisplayOrientation turned[4] = {o};
    Matrix r = m;
    int as_stored = o == kAsStored;
    for (int k = 1; k < 4; ++k) {
        r = {-r[1], r[0], r[2], -r[4], r[3], r[5], r[6], r[7], r[8]};
        turned[k] = orientation_from_matrix(r);
        as_stored += turned[k] == kAsStored;
    }
    if (as_stored < 4)  // a quarter turn each time, of which one may be as stored
        for (int k = 1; k < 4; ++k)
            fuzz::check(turned[k].clockwise_quarter_turns == (o.clockwise_quarter_turns + k) % 4 &&
                            turned[k].mirrored == o.mirrored,
                        "a quarter turn after the matrix adds one turn");

    // Stored (p, q) mirrored is (-p, q): the first row negated.
    const Matrix mirror = {-m[0], -m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    const DisplayOrientation flipped = orientation_from_matrix(mirror);
    const DisplayOrientation plain_mirror{0, true};
    if (o == kAsStored || flipped == kAsStored)
        fuzz::check(o == flipped || (o == kAsStored && flipped == plain_mirror) ||
                        (flipped == kAsStored && o == plain_mirror),
                    "a matrix refused is refused mirrored too");
    else
        fuzz::check(flipped.clockwise_quarter_turns == o.clockwise_quarter_turns &&
                        flipped.mirrored != o.mirrored,
                    "mirroring first flips mirrored and keeps the turns");
    return 0;
}
