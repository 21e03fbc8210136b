/*
 * Keeps the finished segments of one result on disk under hidden names, listed in a manifest that
 * a later run can check. A SegmentStore first tries for a lock file; holding it, it reads the old
 * manifest if asked, drops what no longer matches, deletes stray segment files and writes the
 * manifest anew. Each segment then goes from write_path through finish, which renames and lists
 * it, until remove_all clears the set. A store without the lock writes its segments as temporary
 * parts and keeps no manifest.
 */
#include "video/segment_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace inference_onnx_static {

namespace {

constexpr char kManifestFirstLine[] = "matting_tool segments 1";

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string name_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string extension_of(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

std::string manifest_text(const std::string& identity,
                          const std::vector<std::optional<KeptSegment>>& kept) {
    std::ostringstream out;
    out << kManifestFirstLine << '\n' << identity << '\n' << "segments " << kept.size() << '\n';
    for (size_t k = 0; k < kept.size(); ++k) {
        if (!kept[k]) continue;
        const KeptSegment& s = *kept[k];
        // The checksum comes last and in hex; dec is restored because the next segment's numbers
        // go to the same stream.
        out << "segment " << k << ' ' << s.range.warm_start << ' ' << s.range.first << ' '
            << s.range.end << ' ' << s.outcome.written << ' ' << s.outcome.first_step << ' '
            << s.outcome.end_step << ' ' << (s.outcome.read_failed ? 1 : 0) << ' '
            << s.outcome.unreadable << ' ' << s.outcome.damaged_sound << ' ' << std::hex
            << s.checksum << std::dec << '\n';
    }
    out << "end\n";
    return out.str();
}

std::vector<std::optional<KeptSegment>> parse_manifest(const std::string& text,
                                                       const std::string& identity,
                                                       const std::vector<SegmentRange>& ranges) {
    std::vector<std::optional<KeptSegment>> kept(ranges.size());
    // Compared as exact text, so another identity or segment count discards the manifest before a
    // segment line is parsed.
    const std::string head = std::string(kManifestFirstLine) + '\n' + identity + '\n' +
                             "segments " + std::to_string(ranges.size()) + '\n';
    // Only a whole manifest counts: one cut short by a crash is not trusted.
    if (text.compare(0, head.size(), head) != 0 || text.size() < 4 ||
        text.compare(text.size() - 4, 4, "end\n") != 0)
        return kept;
    std::istringstream lines(text.substr(head.size()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "end") return kept;
        std::istringstream fields(line);
        std::string word;
        size_t k = 0;
        KeptSegment s;
        int failed = 0;
        fields >> word >> k >> s.range.warm_start >> s.range.first >> s.range.end >>
            s.outcome.written >> s.outcome.first_step >> s.outcome.end_step >> failed >>
            s.outcome.unreadable >> s.outcome.damaged_sound >> std::hex >> s.checksum;
        // One bad line discards every segment, not just its own, and a range that differs from the
        // plan counts as bad: a segment listed as [0, 300) does not fit a plan with [0, 250).
        if (!fields || word != "segment" || k >= ranges.size() || !(s.range == ranges[k]) ||
            s.outcome.written < 0 || s.outcome.end_step < s.outcome.first_step)
            return std::vector<std::optional<KeptSegment>>(ranges.size());
        s.outcome.read_failed = failed != 0;
        kept[k] = s;
    }
    return std::vector<std::optional<KeptSegment>>(ranges.size());  // no "end": cut short
}

std::optional<uint64_t> file_checksum(const std::string& path, uint64_t hash) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    char buffer[1 << 16];
    // The last block is usually short: read() fails but gcount() is above 0, so those bytes are
    // still hashed before the break. An empty file returns the hash it was given.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ULL;
        }
        if (!in) break;
    }
    if (in.bad()) return std::nullopt;
    return hash;
}

std::string manifest_path_for(const std::string& result_path) {
    return folder_of(result_path) + "." + name_of(result_path) + ".resume";
}

// For "out/clip.mp4" and k = 3 this gives "out/.clip.mp4.segment-3.mp4", the result's extension
// repeated at the end.
std::string segment_path_for(const std::string& result_path, size_t k) {
    const std::string name = name_of(result_path);
    return folder_of(result_path) + "." + name + ".segment-" + std::to_string(k) +
           extension_of(name);
}

bool is_resume_name(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    const auto ends_with = [&name](const std::string& tail) {
        return name.size() > tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    return ends_with(".resume") || ends_with(".resume-lock") ||
           name.find(".segment-") != std::string::npos;
}

namespace {

// Every segment of the result's set, whatever split made them.
void remove_segments(const std::string& result_path,
                     const std::vector<std::optional<KeptSegment>>& keep) {
    const std::string folder = folder_of(result_path);
    const std::string prefix = "." + name_of(result_path) + ".segment-";
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    // Names are collected first, so the folder is not changed while it is being read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // A kept segment's files all share its first file's name up to the extension.
        bool kept = false;
        for (size_t k = 0; k < keep.size(); ++k) {
            const std::string first = segment_path_for(result_path, k);
            // The stem keeps its dot, so segment 1 does not match "segment-10.mp4". A name with a
            // further dot after the stem, such as "segment-1.part77.mov", does not count as kept.
            const std::string stem = first.substr(0, first.find_last_of('.') + 1);
            const std::string path = folder + name;
            kept = kept || (keep[k] && path.compare(0, stem.size(), stem) == 0 &&
                            path.find('.', stem.size()) == std::string::npos);
        }
        if (!kept) std::remove((folder + name).c_str());
    }
}

}  // namespace

bool remove_resume_set(const std::string& result_path) {
    const std::string lock = manifest_path_for(result_path) + "-lock";
    // Opened without O_CREAT: where no lock file exists the descriptor is -1 and the set counts as
    // free.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::remove(manifest_path_for(result_path).c_str());
    std::remove((manifest_path_for(result_path) + "-next").c_str());
    remove_segments(result_path, {});
    if (fd >= 0) {
        std::remove(lock.c_str());
        ::close(fd);
    }
    return true;
}

// The resume flag only decides whether the old manifest is read. Without it the text stays empty,
// so no segment is reused and the old files are deleted, yet while the lock is held new segments
// are still kept and listed. kept_ and pending_ are sized from ranges_, so they must stay declared
// after it.
SegmentStore::SegmentStore(std::string result_path, std::string identity,
                           std::vector<SegmentRange> ranges, bool resume,
                           std::vector<std::string> extra_extensions)
    : result_path_(std::move(result_path)),
      identity_(std::move(identity)),
      ranges_(std::move(ranges)),
      extras_(std::move(extra_extensions)),
      kept_(ranges_.size()),
      pending_(ranges_.size()) {
    // One live job at a time keeps a result's set; another one beside it keeps nothing.
    const std::string lock = manifest_path_for(result_path_) + "-lock";
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const bool own = lock_fd_ >= 0 && ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!own) return;
    // Set before any path is asked for, since done_path and extra_path can give other names while
    // it is false.
    keep_ = true;
    std::string text;
    if (resume) {
        std::ifstream in(manifest_path_for(result_path_), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    kept_ = parse_manifest(text, identity_, ranges_);
    // A segment is reused only as it was finished: the same bytes.
    for (size_t k = 0; k < kept_.size(); ++k)
        if (kept_[k] && checksum(k, done_path(k)) != kept_[k]->checksum) kept_[k].reset();
    remove_segments(result_path_, kept_);
    write_manifest();
}

// Extra files of an unkept run are removed for every segment, whether written or not; those of a
// kept set stay for the next run. Closing the descriptor releases the lock.
SegmentStore::~SegmentStore() {
    if (!keep_)
        for (size_t k = 0; k < ranges_.size(); ++k)
            for (size_t i = 0; i < extras_.size(); ++i) std::remove(extra_path(k, i).c_str());
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::vector<bool> SegmentStore::finished() const {
    std::vector<bool> done(kept_.size());
    for (size_t k = 0; k < kept_.size(); ++k) done[k] = kept_[k].has_value();
    return done;
}

std::string SegmentStore::write_path(size_t k) {
    pending_[k] = std::make_unique<PendingOutput>(segment_path_for(result_path_, k));
    return pending_[k]->temp_path();
}

// For "clip.mp4", segment 3 and ".mov" this is ".clip.mp4.segment-3.mov" in a kept set, and
// ".clip.mp4.segment-3.part77.mov" in process 77 otherwise.
std::string SegmentStore::extra_path(size_t k, size_t i) const {
    const std::string first = segment_path_for(result_path_, k);
    const std::string stem = first.substr(0, first.find_last_of('.'));
    // Without a kept set, a name of this process's own, never another job's.
    return keep_ ? stem + extras_.at(i)
                 : stem + ".part" + std::to_string(::getpid()) + extras_.at(i);
}

// One hash runs through the first file and then the extras in order, each going on from the last
// sum. A file that cannot be read gives none, which never equals a stored checksum, so the
// constructor drops that segment.
std::optional<uint64_t> SegmentStore::checksum(size_t k, const std::string& first) const {
    std::optional<uint64_t> sum = file_checksum(first);
    for (size_t i = 0; sum && i < extras_.size(); ++i) sum = file_checksum(extra_path(k, i), *sum);
    return sum;
}

std::string SegmentStore::done_path(size_t k) const {
    // Without a kept set finish renames nothing, so the part itself is the finished file.
    if (!keep_ && pending_[k]) return pending_[k]->temp_path();
    return segment_path_for(result_path_, k);
}

// In a kept set write_path(k) must have come first, as the part is taken from pending_[k]. kept_
// and the manifest are changed without a lock, so calls must not overlap.
void SegmentStore::finish(size_t k, const SegmentOutcome& outcome) {
    if (!keep_) {
        kept_[k] = KeptSegment{ranges_[k], outcome, 0};
        return;
    }
    const std::optional<uint64_t> sum = checksum(k, pending_[k]->temp_path());
    if (!sum) throw std::runtime_error("cannot read " + pending_[k]->temp_path());
    // The file is in place before the manifest names it. A crash in between leaves an unlisted
    // segment, which the next store to get the lock deletes as it starts.
    pending_[k]->commit();
    pending_[k].reset();
    kept_[k] = KeptSegment{ranges_[k], outcome, *sum};
    write_manifest();
}

void SegmentStore::write_manifest() {
    const std::string path = manifest_path_for(result_path_);
    const std::string next = path + "-next";
    {
        std::ofstream out(next, std::ios::binary | std::ios::trunc);
        out << manifest_text(identity_, kept_);
        // Flushed so that a failed write shows in the check below; the inner block then closes the
        // file before the rename.
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + next);
    }
    // Renamed over the last, so a crash leaves the old manifest or the new one, never half.
    if (std::rename(next.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

void SegmentStore::remove_all() {
    if (!keep_) return;
    // The manifest goes first: segments without it are never reused.
    std::remove(manifest_path_for(result_path_).c_str());
    remove_segments(result_path_, {});
    // The lock file's name goes last, while lock_fd_ still holds the lock until the destructor.
    std::remove((manifest_path_for(result_path_) + "-lock").c_str());
}

}  // namespace inference_onnx_static
