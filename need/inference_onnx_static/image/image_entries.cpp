/*
 * Lists the entries of a folder in byte order and derives the names of the results from the names
 * of the inputs. A path from list_image_paths goes through file_name_of and split_image_name, and
 * the resulting ImageName then feeds the console lines and the output names. Apart from the
 * directory listing, everything here works on strings alone and keeps no state between calls.
 */
#include "image/image_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/console_texts.h"

namespace inference_onnx_static {

ImageName split_image_name(const std::string& file_name) {
    const size_t dot = file_name.find_last_of('.');
    const size_t first_other = file_name.find_first_not_of('.');
    // Leading dots belong to the name: ".profile" and "..x" have no extension.
    if (dot == std::string::npos || first_other == std::string::npos || dot < first_other)
        return {file_name, ""};
    // The dot stays with the extension, so the two parts joined give the file name again:
    // "photo.jpg" becomes "photo" and ".jpg", and "photo." becomes "photo" and ".".
    return {file_name.substr(0, dot), file_name.substr(dot)};
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join_path(const std::string& dir, const std::string& name) {
    // An empty dir gives the bare name; adding a slash would turn it into a path from the root.
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::vector<std::string> visible_sorted_paths(const std::string& dir,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& name : names)
        if (!name.empty() && name[0] != '.') paths.push_back(join_path(dir, name));
    // Digits are not read as numbers, so "10.jpg" comes before "2.jpg".
    std::sort(paths.begin(), paths.end());  // std::string compares bytes as unsigned chars
    return paths;
}

std::vector<std::string> list_image_paths(const std::string& img_path) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // A missing or unreadable directory lists as empty, like a pattern that matches nothing.
    for (fs::directory_iterator it(img_path.empty() ? "." : img_path, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    // img_path goes in as given, so an empty one yields bare names and not "./name".
    return visible_sorted_paths(img_path, names);
}

namespace {

// The extension without its first character, the dot.
std::string extension_letters(const ImageName& name) {
    return name.extension.empty() ? "" : name.extension.substr(1);
}

}  // namespace

std::string progress_line(size_t idx, size_t total, const ImageName& name) {
    return picture_line(idx, total, name.imgname, extension_letters(name));
}

std::string failure_line(const ImageName& name) {
    return not_a_picture_line(name.imgname, extension_letters(name));
}

bool has_format_extension(const ImageName& name) {
    return name.extension.size() > 1;
}

std::string composite_file_name(const ImageName& name) {
    if (!has_format_extension(name)) return alpha_file_name(name.imgname);  // no format to keep
    return name.imgname + "_out." + extension_letters(name);
}

std::string alpha_file_name(const std::string& imgname) {
    return imgname + "_out.png";
}

}  // namespace inference_onnx_static
