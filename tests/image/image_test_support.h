#pragma once
// Small fixtures shared by the image tests: scratch folders, generated pictures, worker runs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace image_tests {

namespace fs = std::filesystem;

inline std::string test_model(const std::string& name) {
    return std::string(TEST_MODELS_DIR) + "/" + name;
}

inline fs::path scratch_root() {
    return fs::temp_directory_path() / ("image_" + std::to_string(::getpid()));
}

// Removes this process's scratch folders when the tests are done.
class ScratchCleanup : public ::testing::Environment {
    void TearDown() override { fs::remove_all(scratch_root()); }
};
inline ::testing::Environment* const kScratchCleanup =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);  // gtest takes ownership

// An empty scratch folder named after the running test.
inline fs::path fresh_dir(const std::string& tag = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + tag;
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path dir = scratch_root() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Left half red 0 (alpha 0 in both test models), right half red 255 (alpha exactly 1);
// green and blue vary so that unchanged pixels are told apart from a flat colour.
inline cv::Mat two_tone(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uint8_t>((x * 13 + y) % 256),
                          static_cast<uint8_t>((x * 7 + y * 3) % 256), x < w / 2 ? 0 : 255);
    return m;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool is_png(const fs::path& p) {
    return read_file(p).rfind("\x89PNG", 0) == 0;
}
inline bool is_jpeg(const fs::path& p) {
    return read_file(p).rfind("\xFF\xD8\xFF", 0) == 0;
}

inline std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// An encoded JPEG or PNG with an EXIF orientation tag added: an APP1 segment right after
// the JPEG's SOI, or an eXIf chunk right after the PNG's IHDR.
inline std::vector<uint8_t> with_orientation(std::vector<uint8_t> encoded, int orientation) {
    const std::vector<uint8_t> tiff = {'I',
                                       'I',
                                       42,
                                       0,
                                       8,
                                       0,
                                       0,
                                       0,
                                       1,
                                       0,
                                       0x12,
                                       0x01,
                                       3,
                                       0,
                                       1,
                                       0,
                                       0,
                                       0,
                                       static_cast<uint8_t>(orientation),
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0,
                                       0};
    std::vector<uint8_t> block;
    size_t at;
    if (encoded[0] == 0xFF) {  // JPEG
        const size_t length = tiff.size() + 8;
        block = {0xFF,
                 0xE1,
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length),
                 'E',
                 'x',
                 'i',
                 'f',
                 0,
                 0};
        block.insert(block.end(), tiff.begin(), tiff.end());
        at = 2;
    } else {  // PNG: signature (8) and IHDR (25)
        block = {0, 0, 0, static_cast<uint8_t>(tiff.size()), 'e', 'X', 'I', 'f'};
        block.insert(block.end(), tiff.begin(), tiff.end());
        const uint32_t crc = crc32(block.data() + 4, block.size() - 4);
        for (int shift : {24, 16, 8, 0}) block.push_back(static_cast<uint8_t>(crc >> shift));
        at = 33;
    }
    encoded.insert(encoded.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return encoded;
}

struct JobRun {
    std::string out;  // standard output, the console transcript
    std::string err;  // standard error, where a failed job's reason is
    int status = -1;
};

// Runs one image job in a worker process whose working directory is work (which holds
// weights/); paths are passed as given, so relative ones are relative to work.
inline JobRun run_image_job(const fs::path& work, const std::string& in, const std::string& out,
                            int color, int model) {
    const ProgramResult result = run_program({MATTING_TOOL_EXE, "--worker", in, "x", out, "0", "1",
                                              std::to_string(color), std::to_string(model)},
                                             work.string(), {"QT_QPA_PLATFORM=offscreen"});
    JobRun run;
    run.out = result.out;
    run.err = result.err;
    run.status = result.status;
    return run;
}

// A working directory with model one and model two where the program expects them.
inline fs::path work_dir_with_models(const std::string& model_one = "counting.onnx",
                                     const std::string& model_two = "single_image.onnx") {
    const fs::path work = fresh_dir("_work");
    fs::create_directories(work / "weights");
    if (!model_one.empty()) fs::copy_file(test_model(model_one), work / "weights/model0.onnx");
    fs::copy_file(test_model(model_two), work / "weights/model1.onnx");
    return work;
}

}  // namespace image_tests
