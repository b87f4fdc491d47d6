// Small file helpers shared by the profile reader, the registry store and setup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::sys {

// Creates path and every missing parent with dir_mode. True when path is a folder afterwards.
bool CreateDirectories(const std::string& path, unsigned dir_mode = 0755);

// Replaces path with data through a temporary file in the same folder and a rename, so a
// reader sees the old or the new content, never a part. file_mode < 0 keeps the mode of an
// existing file (0644 for a new one). Missing folders are created with dir_mode.
bool WriteFileAtomically(const std::string& path, std::string_view data, int file_mode = -1,
                         unsigned dir_mode = 0755);

// True when something (of any kind, a dangling symbolic link included) is at path.
bool PathExists(const std::string& path);

// True when path names a regular file (after symbolic links).
bool IsRegularFile(const std::string& path);

// The whole content of a regular file of at most max_bytes. nullopt when it is missing,
// unreadable, larger, or not a regular file: it is opened without blocking and checked
// before it is read, so a FIFO, a device or a folder in its place never holds the caller.
std::optional<std::string> ReadRegularFile(const std::string& path,
                                           std::size_t max_bytes = std::size_t{64} << 20);

}  // namespace tw::sys

namespace tw::sys {

enum class ReplaceStatus {
  kOk,
  kNotRegularFile,  // something other than a regular file (FIFO, device, folder, link) is there
  kNameTooLong,     // a name or the whole path is beyond what the file system takes
  kAccessDenied,    // the folder may not be written
  kNoSpace,         // the disk or the quota is full
  kFailed,          // any other failure
};
const char* ToString(ReplaceStatus status);

// Replaces the regular file at path (or creates it) with data: the bytes go to a temporary
// file in the same folder, are flushed to disk, and the temporary file is renamed over
// path. A crash, a full disk or a signal therefore leaves either the old file or the new
// one, never a part. Whatever is at path that is not a regular file is left alone and
// refused. executable adds the execute bits; mtime (seconds since 1970), when given,
// becomes the file's modification time. The folder must exist.
ReplaceStatus ReplaceFileAtomically(const std::string& path, std::string_view data, bool executable,
                                    const std::int64_t* mtime = nullptr);

// Many files replaced at once, each atomically, with one flush to disk for all of them:
// Stage writes a file's new bytes to a temporary file beside it (the same checks as
// ReplaceFileAtomically), Commit flushes every staged file with one sync per file system
// and then renames each over its target. Until Commit, no target has changed; files still
// staged when the batch is destroyed are removed.
class AtomicBatch {
 public:
  struct Outcome {
    std::string path;
    ReplaceStatus status;
  };
  AtomicBatch() = default;
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;
  ~AtomicBatch();

  ReplaceStatus Stage(const std::string& path, std::string_view data, bool executable,
                      const std::int64_t* mtime = nullptr);

  // Stage, piece by piece, for content that is never whole in memory: Open checks the
  // target as Stage does and makes the temporary file, Append adds bytes, Close sets the
  // mode and time and stages the file. After a failure (or Drop) the temporary file is
  // gone and nothing is staged. One file is open at a time.
  ReplaceStatus Open(const std::string& path);
  ReplaceStatus Append(std::string_view data);
  ReplaceStatus Close(bool executable, const std::int64_t* mtime = nullptr);
  void Drop();
  // The temporary files staged so far (and the open one).
  std::vector<std::string> temp_paths() const;
  // The outcome of each staged file, in staging order; the batch is empty afterwards.
  std::vector<Outcome> Commit();
  std::size_t staged_files() const { return staged_.size(); }
  std::uint64_t staged_bytes() const { return bytes_; }

 private:
  struct Staged {
    std::string temp;
    std::string path;
  };
  std::vector<Staged> staged_;
  std::uint64_t bytes_ = 0;
  int open_fd_ = -1;
  Staged open_;
  unsigned open_mode_ = 0644;
  std::uint64_t open_bytes_ = 0;
};

// The bytes free for an unprivileged writer on the file system of path, or of its nearest
// existing parent; -1 when it cannot be told.
std::int64_t FreeSpaceBytes(const std::string& path);

// True when the folder exists (it is created with its parents when missing) and this
// process may create files in it.
bool FolderWritable(const std::string& path);

// Whether path could be made a folder this process writes into, answered without changing
// anything: every part of it that exists is a folder (links to folders count) and the
// deepest existing one, when path itself is missing, may be written. On false, blocker
// receives the part at fault and why ("不是文件夹", "没有写入权限", "只读文件系统").
bool FolderCreatable(const std::string& path, std::string* blocker = nullptr,
                     std::string* why = nullptr);

// Creates the folders of rel below the existing folder base, one at a time with dir_mode,
// never through a symbolic link: a link or anything but a folder on the way is refused
// (kNotRegularFile). kOk when base/rel is a folder afterwards.
ReplaceStatus CreateFoldersBelow(const std::string& base, const std::string& rel,
                                 unsigned dir_mode = 0755);

// Copies the regular file from over to as ReplaceFileAtomically writes: through a
// temporary file beside it and a rename, so a link at to is refused and never followed, a
// hard link elsewhere keeps the old bytes, and a full disk leaves the old file whole. The
// execute bits follow the source.
ReplaceStatus CopyFileAtomically(const std::string& from, const std::string& to);

}  // namespace tw::sys
