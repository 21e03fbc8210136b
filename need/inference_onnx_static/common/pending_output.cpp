/*
 * Writes a result under a hidden name beside its final one and renames it into place.
 * PendingOutput creates and locks the hidden file, a writer fills it, and commit() renames it;
 * without a commit the destructor cleans up. The device and inode noted at creation let both tell
 * that file from another under the same name. Names built by temporary_name_for() are read back by
 * hidden_part_owner(), so the two must change together: the cleanup functions find leftovers by
 * that pattern, then check the owner's pid and the lock.
 */
#include "common/pending_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>

namespace inference_onnx_static {

namespace {

constexpr int kCreateAttempts = 100;

std::mutex& source_mutex() {
    static std::mutex m;
    return m;
}
SuffixSource& installed_source() {
    static SuffixSource source;
    return source;
}

// Twelve decimal digits from the kernel's generator: about 2^40 names no one can guess.
std::string random_suffix() {
    uint64_t value = 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already in hand.
    while (got < sizeof value) {
        const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(std::string("no random numbers: ") + strerror(errno));
        got += static_cast<size_t>(n);
    }
    // Zeros in front keep the length at 12: 7 becomes 000000000007.
    std::string digits = std::to_string(value % 1000000000000ULL);
    return std::string(12 - digits.size(), '0') + digits;
}

// The installed source runs while the mutex is held, so it must not call set_suffix_source()
// itself.
std::string next_suffix() {
    std::lock_guard<std::mutex> hold(source_mutex());
    return installed_source() ? installed_source()() : random_suffix();
}

// out/a.png gives out, /a.png gives /, and a bare a.png gives the current folder.
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// pathconf returns -1 both on failure and where there is no limit; 255 stands in for either.
size_t name_limit(const std::string& dir) {
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// For out/a.png, pid 42 and suffix 000000000007 the result is out/.a.part42-000000000007.png: 21
// fixed bytes and 4 of extension leave the stem 230 of 255. A dot in first place starts no
// extension, so a file named .png is all stem.
std::string temporary_name_for(const std::string& final_path, long pid, const std::string& suffix,
                               size_t name_max) {
    const size_t slash = final_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const bool has_ext = dot != std::string::npos && dot > 0;
    std::string stem = has_ext ? name.substr(0, dot) : name;
    std::string ext = has_ext ? name.substr(dot) : "";
    const std::string tag = ".part" + std::to_string(pid) + "-" + suffix;
    const size_t fixed = 1 + tag.size();
    // Only a picture's name can carry an extension this long; its bytes are encoded already.
    if (fixed + ext.size() > name_max) ext.clear();
    const size_t room = name_max > fixed + ext.size() ? name_max - fixed - ext.size() : 0;
    if (stem.size() > room) {
        // stem[cut] is the first byte dropped. If it lies inside a character, cut steps back to
        // that character's first byte: with room 230 and a three-byte character starting at 229,
        // the stem ends at 229 and the character goes whole.
        size_t cut = room;
        while (cut > 0 && continuation_byte(stem[cut])) --cut;
        stem.resize(cut);
    }
    return dir + "." + stem + tag + ext;
}

// At most nine digits are taken as the pid, so std::stol cannot overflow even a 32-bit long.
std::optional<long> hidden_part_owner(const std::string& name) {
    static const std::regex pattern(R"(\..*\.part([0-9]{1,9})-[0-9]{1,12}(\.[^.]*)?)");
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) return std::nullopt;
    return std::stol(match[1].str());
}

void set_suffix_source(SuffixSource source) {
    std::lock_guard<std::mutex> hold(source_mutex());
    installed_source() = std::move(source);
}

namespace {

int kernel_no_replace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

int rename_no_replace(const std::string& from, const std::string& to, RenameCall no_replace_call) {
    const RenameCall call = no_replace_call != nullptr ? no_replace_call : kernel_no_replace;
    if (call(from.c_str(), to.c_str()) == 0) return 0;
    // EINVAL, ENOSYS, ENOTSUP: this file system or kernel has no such rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // lstat looks at the name itself, so a link that leads nowhere still counts as taken.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from.c_str(), to.c_str());
}

PendingOutput::PendingOutput(std::string final_path, ExistingFile existing)
    : final_path_(std::move(final_path)), existing_(existing) {
    const size_t name_max = name_limit(folder_of(final_path_));
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temp_path_ = temporary_name_for(final_path_, pid, next_suffix(), name_max);
        // O_EXCL: a name that exists, a planted link above all, is never opened.
        fd_ =
            ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) break;
        // Only a taken name is worth another suffix; any other error stays in error_ with fd_ at
        // -1, for the caller to see.
        error_ = errno;
        if (error_ != EEXIST) return;
    }
    if (fd_ < 0)
        throw std::runtime_error("cannot write " + final_path_ + ": no free hidden name beside it");
    // An earlier try that met a taken name left EEXIST here.
    error_ = 0;
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    ::flock(fd_, LOCK_EX | LOCK_NB);  // a file only this process ever locks
}

PendingOutput::~PendingOutput() {
    if (fd_ >= 0) ::close(fd_);
    // Only the file this object created: a name left to someone else is not removed.
    struct stat st {};
    if (committed_) return;
    if (error_ != 0 ||
        (::lstat(temp_path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_))
        std::remove(temp_path_.c_str());
}

bool PendingOutput::close_file() {
    const int fd = fd_;
    // Cleared before the close, so that commit() and the destructor find nothing to close a second
    // time.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

void PendingOutput::commit() {
    struct stat st {};
    // Compared only when this object created the file. If the hidden name is gone, lstat fails
    // here and the rename below reports the error.
    if (error_ == 0 && ::lstat(temp_path_.c_str(), &st) == 0 &&
        (st.st_dev != device_ || st.st_ino != inode_))
        throw std::runtime_error("cannot move " + temp_path_ + " to " + final_path_ +
                                 ": the hidden file was replaced by another");
    const int renamed = existing_ == ExistingFile::keep
                            ? rename_no_replace(temp_path_, final_path_)
                            : std::rename(temp_path_.c_str(), final_path_.c_str());
    // Tested before the general failure, so that a caller can catch a taken name by its type.
    if (renamed != 0 && existing_ == ExistingFile::keep && errno == EEXIST)
        throw ResultExists(final_path_);
    if (renamed != 0)
        throw std::runtime_error("cannot move " + temp_path_ + " to " + final_path_ + ": " +
                                 std::strerror(errno));
    // The hidden name is free again from here on, and the destructor must leave it alone.
    committed_ = true;
    close_file();
}

// Signal 0 delivers nothing and only checks the target; EPERM means the process exists but belongs
// to another user. Zero and negative ids address groups of processes, so they are ruled out first.
bool process_exists(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int remove_hidden_parts(const std::string& dir, const std::function<bool(long pid)>& removable) {
    const std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (!folder) return 0;
    // Opening and unlinking relative to this descriptor keeps both in the folder being listed,
    // even if its path is renamed meanwhile.
    const int dir_fd = ::dirfd(folder.get());
    int removed = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const std::optional<long> owner = hidden_part_owner(name);
        if (!owner || !removable(*owner)) continue;
        // O_NONBLOCK keeps the open from hanging on a pipe that bears a matching name.
        const int fd = ::openat(dir_fd, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A live writer holds its lock, even one in another process namespace.
        const bool leftover = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                              st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // The unlink comes before the close because closing gives up the lock just taken.
        if (leftover && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

// A leftover whose pid now belongs to a new live process is kept until a later call finds that pid
// free.
int remove_stale_parts(const std::string& dir) {
    const long self = static_cast<long>(::getpid());
    return remove_hidden_parts(dir,
                               [self](long pid) { return pid != self && !process_exists(pid); });
}

FolderLock::FolderLock(const std::string& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // A signal can end the wait early, so it is taken up again. The lock belongs to this one open:
    // a second FolderLock on the same folder in the same thread would wait for the first without
    // end.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace inference_onnx_static
