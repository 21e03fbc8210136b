#pragma once
#include <string>
#include <vector>

namespace inference_onnx_static {

// A file name split at its last extension: "archive.tar.gz" -> {"archive.tar", ".gz"}.
struct ImageName {
    std::string imgname;
    std::string extension;  // from the last dot, dot included; empty when there is none
};

// Splits at the last dot that is not one of the name's leading dots.
ImageName split_image_name(const std::string& file_name);

// The part of an entry path after its last separator.
std::string file_name_of(const std::string& path);

// Joins like the platform's path join: no separator is added after one already there.
std::string join_path(const std::string& dir, const std::string& name);

// The entries of dir in processing order: dot-names left out, the joined paths sorted by
// byte comparison.
std::vector<std::string> visible_sorted_paths(const std::string& dir,
                                              const std::vector<std::string>& names);

// Every entry of the images directory (files and directories alike) in processing order;
// a directory that cannot be listed gives none.
std::vector<std::string> list_image_paths(const std::string& img_path);

// "[3/12] cat.jpg"
std::string progress_line(size_t idx, size_t total, const ImageName& name);
// "*cattxt* 处理失败。文件夹内必须全部为图片!!!" (no dot between name and extension)
std::string failure_line(const ImageName& name);

// True when the extension names a format ("." alone or nothing does not).
bool has_format_extension(const ImageName& name);
// "photo_out.JPG" for photo.JPG; "scan_out.png" when the input has no usable extension.
std::string composite_file_name(const ImageName& name);
// "photo_out.png"
std::string alpha_file_name(const std::string& imgname);

}  // namespace inference_onnx_static
