/*
 * File-system helpers on POSIX calls: creating folder chains, bounded reads, and replacing a file
 * by writing a temporary beside it and renaming that over the target, so readers see either the
 * old or the new content. ReplaceFileAtomically does this per file with one fsync each.
 * AtomicBatch stages many temporaries, through Stage or an Open/Append/Close sequence for streamed
 * content, and Commit syncs each file system once before renaming them all. CheckTarget and
 * FromErrno serve both paths and turn errno into ReplaceStatus. The rest answer free-space and
 * writability questions before writing.
 */
#include "platform/system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tw::sys {

// Worked: "a/b/c" recurses to "a/b" and then "a", which has no slash; the folders are created on
// the way back out.
bool CreateDirectories(const std::string& path, unsigned dir_mode) {
  if (path.empty()) return false;
  struct stat st {};
  // stat follows links, so an existing link to a folder counts, while an existing file gives
  // false.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!CreateDirectories(path.substr(0, slash), dir_mode)) return false;
  }
  // EEXIST is tolerated because another process may create the folder meanwhile; the stat below
  // confirms it is a folder.
  if (mkdir(path.c_str(), static_cast<mode_t>(dir_mode)) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat makes a dangling symlink count as existing.
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t max_bytes) {
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> data;
  struct stat st {};
  // An oversized file is refused before reading; the loop re-checks because the file can grow
  // after fstat.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (ok) data = std::move(bytes);
  }
  ::close(fd);
  return data;
}

bool WriteFileAtomically(const std::string& path, std::string_view data, int file_mode,
                         unsigned dir_mode) {
  std::size_t slash = path.find_last_of('/');
  // A bare name uses ".", "/x" uses "/", and otherwise everything before the last slash is used.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  if (!CreateDirectories(dir, dir_mode)) return false;

  // The mode is the explicit file_mode, else the existing file's permission bits, else 0644;
  // mkstemp creates files as 0600, so fchmod is needed.
  mode_t mode = 0644;
  struct stat st {};
  if (file_mode >= 0) {
    mode = static_cast<mode_t>(file_mode);
  } else if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  }
  // The temporary sits beside the target on the same file system, which rename requires to replace
  // it in one step.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  const char* p = data.data();
  std::size_t left = data.size();
  while (ok && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // fsync puts the content on disk before the name points at it.
  if (ok) ok = fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  // On any failure only the temporary is removed, and the target is left as it was.
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace tw::sys

namespace tw::sys {
namespace {

// Unlisted codes fall through to kFailed.
ReplaceStatus FromErrno(int err) {
  switch (err) {
    case ENAMETOOLONG:
      return ReplaceStatus::kNameTooLong;
    case EACCES:
    case EPERM:
    case EROFS:
      return ReplaceStatus::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return ReplaceStatus::kNoSpace;
    case ENXIO:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
      return ReplaceStatus::kNotRegularFile;
    default:
      return ReplaceStatus::kFailed;
  }
}

}  // namespace

const char* ToString(ReplaceStatus status) {
  switch (status) {
    case ReplaceStatus::kOk:
      return "ok";
    case ReplaceStatus::kNotRegularFile:
      return "not a regular file";
    case ReplaceStatus::kNameTooLong:
      return "name too long";
    case ReplaceStatus::kAccessDenied:
      return "access denied";
    case ReplaceStatus::kNoSpace:
      return "no space";
    case ReplaceStatus::kFailed:
      return "failed";
  }
  // Reached only for values outside the enumeration.
  return "?";
}

namespace {

// The process's file mode creation mask, read without changing it (umask() would set it
// for a moment, under the feet of other threads).
mode_t CurrentUmask() {
  // Worked: the line "Umask:\t0022" parses in base 8, with leading whitespace skipped, to 022; 7
  // is the length of "\nUmask:". Without the file or the line, 022 is assumed.
  std::optional<std::string> status = ReadRegularFile("/proc/self/status", 1 << 16);
  if (status) {
    const std::size_t at = status->find("\nUmask:");
    if (at != std::string::npos)
      return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

// Checks the target of a replacement: a regular file or nothing, names that fit. dir
// receives its folder and mode the mode the new file gets: an existing file's own, else
// 0666 less the umask, as a file created in place would get.
ReplaceStatus CheckTarget(const std::string& path, std::string& dir, mode_t& mode) {
  if (path.empty()) return ReplaceStatus::kFailed;
  // The limits are tested first so an overlong name reports kNameTooLong rather than a later
  // errno.
  if (path.size() >= PATH_MAX) return ReplaceStatus::kNameTooLong;
  const std::size_t slash = path.find_last_of('/');
  dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in "/" has an empty name and is refused as not a regular file.
  if (name.empty()) return ReplaceStatus::kNotRegularFile;
  if (name.size() > NAME_MAX) return ReplaceStatus::kNameTooLong;
  // Worked: umask 022 gives 0666 & ~022 = 0644.
  mode = 0666 & ~CurrentUmask();
  struct stat st {};
  // lstat makes a symlink at the target count as not regular, so a link is never replaced.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return ReplaceStatus::kNotRegularFile;
    // A file made read-only stays as it is, as a write into it would have failed.
    if (access(path.c_str(), W_OK) != 0) return ReplaceStatus::kAccessDenied;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return FromErrno(errno);
  }
  return ReplaceStatus::kOk;
}

// Writes all of data to fd; the errno of a failure, 0 on success.
int WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as ENOSPC so the loop cannot spin.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Checks the target and writes data to a new temporary file beside it; temp receives its
// name. sync flushes the temporary file to disk.
ReplaceStatus WriteTemporary(const std::string& path, std::string_view data, bool executable,
                             const std::int64_t* mtime, bool sync, std::string& temp) {
  std::string dir;
  mode_t mode = 0644;
  if (ReplaceStatus checked = CheckTarget(path, dir, mode); checked != ReplaceStatus::kOk) {
    return checked;
  }
  // Execute bits where the file may be read, as the umask allows reading.
  if (executable) mode |= (mode & 0444) >> 2;

  // A short temporary name, so that a target name near the limit still fits.
  temp = dir + "/.tw-XXXXXX";
  // mkstemp replaces the X's and creates the file with exclusive access.
  int fd = mkstemp(temp.data());
  if (fd < 0) return FromErrno(errno);
  ReplaceStatus status = ReplaceStatus::kOk;
  // Only the first error is kept, so a later close failure does not replace the reason.
  auto fail = [&status](int err) {
    if (status == ReplaceStatus::kOk) status = FromErrno(err);
  };
  if (fchmod(fd, mode) != 0) fail(errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (status == ReplaceStatus::kOk && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(n < 0 ? errno : ENOSPC);
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // UTIME_OMIT keeps the access time; only the modification time is set, in whole seconds.
  if (status == ReplaceStatus::kOk && mtime != nullptr) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*mtime);
    times[1].tv_nsec = 0;
    futimens(fd, times);  // a stamp the file system refuses is not worth the file
  }
  // Stage passes sync false because Commit syncs each file system once instead.
  if (status == ReplaceStatus::kOk && sync && fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) fail(errno);
  // On success the temporary stays and its name in temp belongs to the caller.
  if (status != ReplaceStatus::kOk) unlink(temp.c_str());
  return status;
}

}  // namespace

ReplaceStatus ReplaceFileAtomically(const std::string& path, std::string_view data, bool executable,
                                    const std::int64_t* mtime) {
  std::string temp;
  ReplaceStatus status = WriteTemporary(path, data, executable, mtime, /*sync=*/true, temp);
  if (status != ReplaceStatus::kOk) return status;
  // The rename swaps the target in one step; if it fails, the temporary is removed and the target
  // is unchanged.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    status = FromErrno(errno);
    unlink(temp.c_str());
  }
  return status;
}

// Removes the open temporary and every staged one not yet committed; Commit empties staged_, so
// committed files are left alone.
AtomicBatch::~AtomicBatch() {
  Drop();
  for (const Staged& s : staged_) unlink(s.temp.c_str());
}

ReplaceStatus AtomicBatch::Open(const std::string& path) {
  // Any earlier unclosed file is discarded, so only one streamed file is open at a time.
  Drop();
  std::string dir;
  mode_t mode = 0644;
  if (ReplaceStatus checked = CheckTarget(path, dir, mode); checked != ReplaceStatus::kOk) {
    return checked;
  }
  std::string temp = dir + "/.tw-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return FromErrno(errno);
  open_fd_ = fd;
  // Holds the temporary and target pair until Close moves it into staged_.
  open_ = {temp, path};
  open_mode_ = mode;
  open_bytes_ = 0;
  return ReplaceStatus::kOk;
}

ReplaceStatus AtomicBatch::Append(std::string_view data) {
  // Append needs a successful Open; a failed write drops the whole file, so the caller must Open
  // again.
  if (open_fd_ < 0) return ReplaceStatus::kFailed;
  if (const int err = WriteAll(open_fd_, data); err != 0) {
    Drop();
    return FromErrno(err);
  }
  open_bytes_ += data.size();
  return ReplaceStatus::kOk;
}

ReplaceStatus AtomicBatch::Close(bool executable, const std::int64_t* mtime) {
  if (open_fd_ < 0) return ReplaceStatus::kFailed;
  // Uses the same execute-bit rule as WriteTemporary.
  const mode_t mode = static_cast<mode_t>(open_mode_) | (executable ? (open_mode_ & 0444) >> 2 : 0);
  int err = fchmod(open_fd_, mode) == 0 ? 0 : errno;
  if (err == 0 && mtime != nullptr) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(*mtime);
    times[1].tv_nsec = 0;
    futimens(open_fd_, times);  // a stamp the file system refuses is not worth the file
  }
  // Start writing the file out now, as dpkg does, so that the one sync before the
  // renames finds little left to do.
  if (err == 0) sync_file_range(open_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  // A close error is reported only when nothing failed earlier.
  if (close(open_fd_) != 0 && err == 0) err = errno;
  open_fd_ = -1;
  if (err != 0) {
    unlink(open_.temp.c_str());
    return FromErrno(err);
  }
  // The file is staged only after a clean close, and its size is added to the batch total.
  staged_.push_back(open_);
  bytes_ += open_bytes_;
  return ReplaceStatus::kOk;
}

void AtomicBatch::Drop() {
  if (open_fd_ < 0) return;
  close(open_fd_);
  unlink(open_.temp.c_str());
  open_fd_ = -1;
}

// Lists the staged temporaries plus the open one, if any.
std::vector<std::string> AtomicBatch::temp_paths() const {
  std::vector<std::string> out;
  for (const Staged& s : staged_) out.push_back(s.temp);
  if (open_fd_ >= 0) out.push_back(open_.temp);
  return out;
}

ReplaceStatus AtomicBatch::Stage(const std::string& path, std::string_view data, bool executable,
                                 const std::int64_t* mtime) {
  std::string temp;
  ReplaceStatus status = WriteTemporary(path, data, executable, mtime, /*sync=*/false, temp);
  if (status == ReplaceStatus::kOk) {
    staged_.push_back({temp, path});
    bytes_ += data.size();
  }
  return status;
}

std::vector<AtomicBatch::Outcome> AtomicBatch::Commit() {
  // One sync per file system puts every staged file on disk before any rename, for the
  // price of one journal commit instead of one per file.
  std::vector<dev_t> synced;
  // Each entry's status: an entry whose stat or sync failed is not renamed.
  std::vector<ReplaceStatus> flushed(staged_.size(), ReplaceStatus::kOk);
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    struct stat st {};
    if (stat(staged_[i].temp.c_str(), &st) != 0) {
      flushed[i] = FromErrno(errno);
      continue;
    }
    bool done = false;
    // syncfs on any file's descriptor flushes its whole file system, so entries on an already
    // synced device are skipped.
    for (dev_t d : synced) done = done || d == st.st_dev;
    if (done) continue;
    int fd = open(staged_[i].temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && syncfs(fd) == 0) {
      synced.push_back(st.st_dev);
    } else {
      // Only this entry is marked failed; the next entry on the same device tries the sync again.
      flushed[i] = ReplaceStatus::kFailed;
    }
    if (fd >= 0) close(fd);
  }
  std::vector<Outcome> out;
  out.reserve(staged_.size());
  // Renames run in staging order, and each outcome is independent; failed temporaries are removed.
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    ReplaceStatus status = flushed[i];
    if (status == ReplaceStatus::kOk &&
        rename(staged_[i].temp.c_str(), staged_[i].path.c_str()) != 0) {
      status = FromErrno(errno);
    }
    if (status != ReplaceStatus::kOk) unlink(staged_[i].temp.c_str());
    out.push_back({staged_[i].path, status});
  }
  // The batch is emptied so it can be reused and the destructor leaves the renamed files alone.
  staged_.clear();
  bytes_ = 0;
  return out;
}

// Walks up to the nearest existing ancestor. Worked: "/data/new/sub" tries "/data/new" and then
// "/data". -1 comes only when "/" or "." itself fails. f_bavail excludes blocks reserved for root.
std::int64_t FreeSpaceBytes(const std::string& path) {
  std::string probe = path.empty() ? std::string(".") : path;
  struct statvfs vfs {};
  for (;;) {
    if (statvfs(probe.c_str(), &vfs) == 0) {
      return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
    }
    if (probe == "/" || probe == ".") return -1;
    const std::size_t slash = probe.find_last_of('/');
    // assign(1, c) rather than = "c": GCC 12 at -O3 reports a false -Wrestrict on the
    // latter (GCC bug 105329).
    if (slash == std::string::npos) {
      probe.assign(1, '.');
    } else if (slash == 0) {
      probe.assign(1, '/');
    } else {
      probe.resize(slash);
    }
  }
}

bool FolderWritable(const std::string& path) {
  // Creates the folder with the default mode, then requires write and search access.
  return CreateDirectories(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

bool FolderCreatable(const std::string& path, std::string* blocker, std::string* why) {
  auto refuse = [&](const std::string& at, const char* reason) {
    if (blocker) *blocker = at;
    if (why) *why = reason;
    return false;
  };
  // refuse fills whichever outputs were given and returns false.
  if (path.empty() || path.front() != '/') return refuse(path, "不是绝对路径");
  // The deepest part that exists decides; everything below it would be created.
  std::string probe = path;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  struct stat st {};
  for (;;) {
    if (stat(probe.c_str(), &st) == 0) break;
    if (errno != ENOENT) {
      // Errors other than a missing part, such as ENOTDIR, stop the walk at that part.
      return refuse(probe, errno == EACCES ? "没有写入权限" : "不是文件夹");
    }
    const std::size_t slash = probe.find_last_of('/');
    // Worked: a missing "/srv/a/b" tries "/srv/a" and then "/srv".
    probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
  }
  // The deepest existing part must be a folder with write and search access, since everything
  // below it would be created there.
  if (!S_ISDIR(st.st_mode)) return refuse(probe, "不是文件夹");
  if (access(probe.c_str(), W_OK | X_OK) != 0) {
    return refuse(probe, errno == EROFS ? "只读文件系统" : "没有写入权限");
  }
  return true;
}

// Creates the parts of rel under base one at a time and never follows a link.
ReplaceStatus CreateFoldersBelow(const std::string& base, const std::string& rel,
                                 unsigned dir_mode) {
  struct stat st {};
  if (stat(base.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return ReplaceStatus::kNotRegularFile;
  std::string cur = base;
  std::size_t pos = 0;
  while (pos < rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string::npos) end = rel.size();
    const std::string part = rel.substr(pos, end - pos);
    pos = end + 1;
    // Empty and "." parts are skipped so "a//b/." works, and ".." is refused so the result stays
    // under base.
    if (part.empty() || part == ".") continue;
    if (part == "..") return ReplaceStatus::kNotRegularFile;
    cur += "/" + part;
    if (lstat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ReplaceStatus::kNotRegularFile;  // a link included
      continue;
    }
    if (errno != ENOENT) return FromErrno(errno);
    if (mkdir(cur.c_str(), static_cast<mode_t>(dir_mode)) != 0) {
      // EEXIST from a concurrent creation is accepted if the part is now a real folder.
      if (errno != EEXIST) return FromErrno(errno);
      if (lstat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ReplaceStatus::kNotRegularFile;
      }
    }
  }
  return ReplaceStatus::kOk;
}

ReplaceStatus CopyFileAtomically(const std::string& from, const std::string& to) {
  struct stat st {};
  // stat follows links on the source, so a link to a regular file is copied as its content.
  if (stat(from.c_str(), &st) != 0) return FromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ReplaceStatus::kNotRegularFile;
  // Driver and certificate files: small, read whole.
  std::optional<std::string> data = ReadRegularFile(from, std::size_t{1} << 30);
  if (!data) return ReplaceStatus::kFailed;
  // Any execute bit on the source makes the copy executable; its other permission bits come from
  // CheckTarget, not from the source.
  return ReplaceFileAtomically(to, *data, (st.st_mode & 0111) != 0);
}

}  // namespace tw::sys
