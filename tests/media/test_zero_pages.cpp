// Zero pages given back: which lines of the process's map count, which ranges are new, and that
// only long runs of zero pages leave memory while every written byte stays; then libvpx's
// encoders, which otherwise hold their zero-filled token buffers whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>

#include <fstream>
#include <string>
#include <vector>

#include "media/vp9_alpha_encoder.h"
#include "media/zero_pages.h"

using namespace inference_onnx_static;
using media::MemoryRange;

namespace {

TEST(ZeroPages, AnonymousRangeOfMapsLine) {
    struct Case {
        const char* line;
        MemoryRange expected;
    };
    const Case cases[] = {
        {"7f00a000-7f00c000 rw-p 00000000 00:00 0 ", {0x7f00a000, 0x7f00c000}},
        {"7f00a000-7f00c000 rw-p 00000000 00:00 0", {0x7f00a000, 0x7f00c000}},
        {"55d0c000-55d2d000 rw-p 00000000 00:00 0                          [heap]", {}},
        {"7ffd1000-7ffd2000 rw-p 00000000 00:00 0                          [stack]", {}},
        {"7f00a000-7f00c000 r--p 00000000 00:00 0 ", {}},                         // read-only
        {"7f00a000-7f00c000 ---p 00000000 00:00 0 ", {}},                         // a guard
        {"7f00a000-7f00c000 rw-s 00000000 00:01 1027 /dev/zero (deleted)", {}},   // shared
        {"7f00a000-7f00c000 rw-p 00001000 08:01 4242 /usr/lib/libvpx.so.7", {}},  // a file's
        {"garbage", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(media::anonymous_range(c.line), c.expected) << c.line;
}

TEST(ZeroPages, AddedRangesAreThoseNoEarlierRangeCovered) {
    struct Case {
        std::vector<MemoryRange> before, after, expected;
    };
    const Case cases[] = {
        {{}, {{10, 20}}, {{10, 20}}},
        {{{10, 20}}, {{10, 20}}, {}},
        {{{10, 20}}, {{10, 30}}, {{20, 30}}},                              // grown upwards
        {{{10, 20}}, {{0, 20}}, {{0, 10}}},                                // grown downwards
        {{{10, 20}, {30, 40}}, {{0, 50}}, {{0, 10}, {20, 30}, {40, 50}}},  // merged
        {{{10, 20}}, {{30, 40}}, {{30, 40}}},                              // the old one gone
        {{{10, 20}, {30, 40}}, {{12, 18}, {35, 45}}, {{40, 45}}},
    };
    for (const Case& c : cases) EXPECT_EQ(media::added_ranges(c.before, c.after), c.expected);
}

size_t resident_pages(const unsigned char* at, size_t pages) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(pages);
    if (mincore(const_cast<unsigned char*>(at), pages * page, resident.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char r : resident) count += r & 1;
    return count;
}

TEST(ZeroPages, LongZeroRunsLeaveAndWrittenBytesStay) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    constexpr size_t kPages = 64;
    void* mapped =
        mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    std::fill_n(bytes, kPages * page, 0);  // every page resident, as a zero-fill leaves them
    // Pages 0, 20 and 63 written (one byte each, at their ends and starts); a run of 3 zero
    // pages (17-19) is shorter than the least asked, the runs 1-16 and 21-62 are not.
    bytes[0] = 1;
    bytes[21 * page - 1] = 2;
    bytes[63 * page] = 3;
    const auto begin = reinterpret_cast<uintptr_t>(bytes);
    ASSERT_EQ(resident_pages(bytes, kPages), kPages);
    std::vector<MemoryRange> ranges = {{begin, begin + 17 * page},
                                       {begin + 17 * page, begin + kPages * page}};
    const size_t given = media::give_back_zero_runs(ranges, 4 * page);
    EXPECT_EQ(given, (16 + 42) * page);
    EXPECT_EQ(resident_pages(bytes, kPages), kPages - 16 - 42);
    EXPECT_EQ(resident_pages(bytes + 17 * page, 4), 4u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[21 * page - 1], 2);
    EXPECT_EQ(bytes[63 * page], 3);
    for (size_t i = 1; i < kPages * page; ++i) {
        if (i == 21 * page - 1 || i == 63 * page) continue;
        ASSERT_EQ(bytes[i], 0) << i;
    }
    munmap(mapped, kPages * page);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(ZeroPages, Vp9AlphaEncoderHoldsNeitherTokenBuffer) {
    const cv::Size size(1920, 1080);
    const size_t tokens = alpha::vp9_token_buffer_bytes(size);
    ASSERT_EQ(tokens, 120u * 68u * 772u * 16u);
    const alpha::VideoEncoder chosen = alpha::kWebm.encoder(size, 2);
    long one = 0;  // bytes one encoder opened plainly holds, its token buffer with it
    {
        const long before = resident_kib();
        const media::Codec plain = alpha::open_video_encoder(chosen, AV_PIX_FMT_YUV420P, size,
                                                             AVRational{25, 1}, false, "test");
        one = (resident_kib() - before) * 1024;
    }
    ASSERT_GT(one, static_cast<long>(tokens)) << "libvpx no longer fills its token buffer";
    const long before = resident_kib();
    long both = 0;
    {
        const media::OpeningAlone alone;
        const alpha::Vp9AlphaEncoder encoder(chosen, size, AVRational{25, 1}, false, "test webm");
        both = (resident_kib() - before) * 1024;
    }
    // Held whole, the two buffers make the pair twice one encoder.
    EXPECT_LT(both, one) << "the pair grew by " << both << " bytes, one encoder by " << one;
}

// Outside an OpeningAlone another thread may be filling fresh pages (segments open their
// encoders beside running sessions), so nothing is given back.
TEST(ZeroPages, NothingIsGivenBackUnlessTheJobOpensAlone) {
    EXPECT_FALSE(media::opening_alone());
    size_t mapped = 0;
    void* block = nullptr;
    const auto map_zeros = [&] {
        mapped = size_t{64} << 20;
        block = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        std::memset(block, 0, mapped);  // resident zero pages, as a library's zero-fill leaves
    };
    EXPECT_EQ(media::giving_back_zero_runs(size_t{1} << 20, map_zeros), 0u);
    ::munmap(block, mapped);
    {
        const media::OpeningAlone alone;
        EXPECT_TRUE(media::opening_alone());
        EXPECT_GE(media::giving_back_zero_runs(size_t{1} << 20, map_zeros), mapped / 2);
        ::munmap(block, mapped);
    }
    EXPECT_FALSE(media::opening_alone());
}

}  // namespace
