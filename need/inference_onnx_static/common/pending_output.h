#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace inference_onnx_static {

// What committing a result does with a file that holds its final name by then.
enum class ExistingFile { replace, keep };

// A commit that found its final name taken by a file that came after the job's own check.
class ResultExists : public std::runtime_error {
  public:
    explicit ResultExists(const std::string& path)
        : std::runtime_error("cannot move a result to " + path + ": the name is taken"),
          final_path(path) {}
    std::string final_path;
};

// Renames from to to unless to exists (errno EEXIST then; -1 and errno on any failure, else 0).
// Where the file system refuses the kernel's no-replace rename, the check is made before a
// plain rename: callers hold the folder's lock, under which every such rename happens.
using RenameCall = int (*)(const char* from, const char* to);
int rename_no_replace(const std::string& from, const std::string& to,
                      RenameCall no_replace_call = nullptr);

// A result file that is written under a hidden temporary name in its own directory and
// renamed into place only when complete, so the final name only ever holds a whole file.
// The temporary name starts with a dot (image jobs never list it) and keeps the extension,
// so writers that choose the format by extension still do. Its suffix is random and the file
// is created exclusively (never through a link someone planted under that name); it stays
// open and locked until committed, so a starting job can tell it from a dead one's leftover.
class PendingOutput {
  public:
    // Creates the hidden file. When the folder cannot take it (missing, read-only), nothing is
    // thrown: the writer that opens temp_path() then reports the failure as it always did.
    // With ExistingFile::keep the commit never replaces a file under the final name.
    explicit PendingOutput(std::string final_path, ExistingFile existing = ExistingFile::replace);
    ~PendingOutput();  // removes the temporary file unless committed
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& temp_path() const { return temp_path_; }
    const std::string& final_path() const { return final_path_; }

    // The created file, open for writing; -1 when it could not be created (see error()).
    int fd() const { return fd_; }
    // errno of the failed creation, 0 when the file was created.
    int error() const { return error_; }
    // Closes the file and returns false with errno set when the close reports a failed write.
    bool close_file();

    // Renames the temporary file over the final name; throws naming both paths on failure, or
    // when the hidden name no longer holds the file this object created; ResultExists when
    // the final name is taken and the file was made to keep it.
    void commit();

  private:
    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    int error_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool committed_ = false;
    ExistingFile existing_ = ExistingFile::replace;
};

// The hidden temporary name used for final_path (pure): ".<stem>.part<pid>-<suffix><ext>", the
// stem shortened (at a UTF-8 character's start) so the name takes at most name_max bytes.
std::string temporary_name_for(const std::string& final_path, long pid, const std::string& suffix,
                               size_t name_max = 255);

// The process a name of the hidden pattern belongs to, or none when the name is not one.
std::optional<long> hidden_part_owner(const std::string& name);

// Where hidden names take their random suffix from; a test may plant links under known names.
using SuffixSource = std::function<std::string()>;
void set_suffix_source(SuffixSource source);  // an empty function restores the random one

// Removes from dir the hidden parts that removable(pid) allows, if each is a regular file of
// this user that no living process holds (pattern, type and lock all checked, so a user's file
// is never taken). Returns how many were removed; a folder that cannot be read gives 0.
int remove_hidden_parts(const std::string& dir, const std::function<bool(long pid)>& removable);

// The leftovers of dead processes in dir, removed when a job starts there.
int remove_stale_parts(const std::string& dir);

// True while a process with this id exists (one of another user's counts).
bool process_exists(long pid);

// An advisory lock on a folder, held while one job renames its set of results there, so two
// jobs into one folder never leave their final names mixed. Waits for another holder; a folder
// that cannot be opened is not locked (the renames then report their own errors).
class FolderLock {
  public:
    explicit FolderLock(const std::string& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace inference_onnx_static
