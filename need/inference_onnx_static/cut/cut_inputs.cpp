/*
 * Turns the command line's arguments into a list of jobs and gives each job the names of its
 * output files. expand_inputs sorts each path into missing, folder, file or other and records what
 * cannot run as an entry with a problem text, so one bad argument does not end the run.
 * result_names then walks that same list and returns one entry per input at the same index, so the
 * two vectors can be read side by side. The file system is reached only through the three
 * functions passed to expand_inputs, and the last overload fills in the real ones.
 */
#include "cut/cut_inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "image/image_entries.h"
#include "image/result_file.h"
#include "image/result_mark.h"
#include "media/video_result_mark.h"

namespace inference_onnx_static::cut {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char of a non-ASCII name can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Extensions OpenCV decodes as still pictures, and containers FFmpeg reads as video.
const std::set<std::string> kPictureExtensions = {
    ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".bmp", ".dib", ".tif", ".tiff", ".webp", ".jp2",
    ".pbm", ".pgm", ".ppm",  ".pnm", ".pam",  ".pfm", ".sr",  ".ras", ".hdr",  ".pic"};
const std::set<std::string> kVideoExtensions = {".mp4", ".m4v", ".mov", ".mkv",  ".webm", ".avi",
                                                ".flv", ".ts",  ".mts", ".m2ts", ".mpg",  ".mpeg",
                                                ".wmv", ".3gp", ".ogv", ".mxf",  ".y4m"};

PathKind real_path_kind(const std::string& path) {
    // With an error_code, a path that cannot be queried counts as missing instead of throwing.
    // status follows links, so a link to a file is a file and a dangling link is missing.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return PathKind::missing;
    if (std::filesystem::is_directory(status)) return PathKind::folder;
    if (std::filesystem::is_regular_file(status)) return PathKind::file;
    return PathKind::other;
}

std::vector<std::string> real_folder(const std::string& path) {
    return list_image_paths(path);
}

bool marked_result(const std::string& path) {
    // The extension picks which mark is looked for; whatever is not a video is read as a picture.
    return media_kind_of(path) == MediaKind::video ? media::has_video_result_mark_of(path)
                                                   : has_result_mark_of(path);
}

}  // namespace

MediaKind media_kind_of(const std::string& file_name) {
    // Both sets hold lower-case extensions with their dot, so the extension is lowered before the
    // lookup: "Clip.MP4" gives ".mp4" and counts as a video.
    const std::string extension = lower(split_image_name(file_name_of(file_name)).extension);
    if (kPictureExtensions.count(extension)) return MediaKind::picture;
    if (kVideoExtensions.count(extension)) return MediaKind::video;
    return MediaKind::none;
}

std::vector<CutInput> expand_inputs(const std::vector<std::string>& arguments,
                                    PathKind (*path_kind)(const std::string&),
                                    std::vector<std::string> (*list_folder)(const std::string&),
                                    bool (*is_result)(const std::string&)) {
    std::vector<CutInput> inputs;
    for (const std::string& argument : arguments) {
        const PathKind kind = path_kind(argument);
        if (kind == PathKind::missing) {
            inputs.push_back({argument, MediaKind::none, "no such file or folder"});
        } else if (kind == PathKind::folder) {
            // If the size is unchanged after the loop, the folder gave nothing and gets a problem
            // entry of its own. Entries flagged as earlier results count too, so a folder holding
            // only those is not reported as empty.
            const size_t before = inputs.size();
            for (const std::string& entry : list_folder(argument)) {
                const MediaKind media = media_kind_of(entry);
                // The cheap extension test comes first, so the file system is asked only about
                // candidates. A subfolder named "a.mp4" is dropped here, and is_result is called
                // only for entries that pass both tests.
                if (media != MediaKind::none && path_kind(entry) == PathKind::file)
                    inputs.push_back({entry, media, "", is_result != nullptr && is_result(entry)});
            }
            if (inputs.size() == before)
                inputs.push_back(
                    {argument, MediaKind::none, "the folder holds no picture or video"});
        } else if (kind == PathKind::other) {
            inputs.push_back({argument, MediaKind::none, "not a regular file or a folder"});
        } else {
            const MediaKind media = media_kind_of(argument);
            inputs.push_back(
                {argument, media,
                 media == MediaKind::none ? "not a picture or video file (by its extension)" : ""});
        }
    }
    return inputs;
}

std::vector<CutInput> expand_inputs(const std::vector<std::string>& arguments) {
    return expand_inputs(arguments, real_path_kind, real_folder, marked_result);
}

std::string earlier_result_text(const std::string& path) {
    return path + " is a result of an earlier run: it is not matted again";
}

std::string background_tag(const Background& background) {
    switch (background.kind) {
        case BackgroundKind::green:
            return "green";
        case BackgroundKind::blue:
            return "blue";
        case BackgroundKind::alpha:
            return "alpha";
        case BackgroundKind::colour:
            return background.rgb_hex;
        case BackgroundKind::blur:
            return "blur";
        case BackgroundKind::picture:
        case BackgroundKind::video:
            break;
    }
    // Picture and video backgrounds leave the switch and take their file's stem: sky.jpg behind
    // clip.mp4 gives clip_sky.mp4.
    return split_image_name(file_name_of(background.path)).imgname;
}

std::vector<ResultNames> result_names(const std::vector<CutInput>& inputs,
                                      const Background& background,
                                      bool (*has_writer)(const std::string& extension)) {
    const std::string tag = background_tag(background);
    const bool alpha = background.kind == BackgroundKind::alpha;
    std::set<std::string> taken;  // lower case: some file systems ignore case
    std::vector<ResultNames> all;
    for (const CutInput& input : inputs) {
        ResultNames names;
        // An input that cannot run still gets an empty entry, which keeps the indexes of the
        // result in step with those of inputs.
        if (!input.problem.empty()) {
            all.push_back(names);
            continue;
        }
        const ImageName name = split_image_name(file_name_of(input.path));
        std::vector<std::string> extensions;
        if (input.kind == MediaKind::video) {
            extensions = alpha ? std::vector<std::string>{".mov", ".webm"}
                               : std::vector<std::string>{".mp4"};
        } else {
            extensions = {alpha || !has_writer(name.extension) ? ".png" : name.extension};
        }
        // The whole set of names must be free before a number is accepted, so a transparent
        // video's .mov and .webm share one stem. A numbered name can itself be met later:
        // a/clip.mp4, b/clip.mp4 and c/clip-2.mp4 on green give clip_green.mp4, clip-2_green.mp4
        // and clip-2-2_green.mp4. Only names of this run are compared, not files on disk.
        for (int n = 1;; ++n) {
            const std::string stem = n == 1 ? name.imgname : name.imgname + "-" + std::to_string(n);
            names.files.clear();
            for (const std::string& extension : extensions)
                names.files.push_back(stem + "_" + tag + extension);
            if (std::none_of(names.files.begin(), names.files.end(),
                             [&taken](const std::string& f) { return taken.count(lower(f)); }))
                break;
        }
        for (const std::string& file : names.files) taken.insert(lower(file));
        all.push_back(names);
    }
    return all;
}

ExistingDecision existing_decision(bool any_exists, ExistingResults policy) {
    // Past this test a result exists and may not be replaced, so any policy other than skip
    // refuses.
    if (!any_exists || policy == ExistingResults::overwrite) return ExistingDecision::run;
    return policy == ExistingResults::skip ? ExistingDecision::skip : ExistingDecision::refuse;
}

}  // namespace inference_onnx_static::cut
