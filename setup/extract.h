// Writing the payload's files into the install directory and the roaming folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/trailer.h"

namespace tw::setup {

// What extraction asks of the window around it.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // Lets pending window messages run (repaint, close buttons).
  virtual void ProcessMessages() {}
  virtual bool CancelRequested() { return false; }
  // Bar position and the label text ("正在安装...N%").
  virtual void Progress(int percent, const std::string& label) {
    (void)percent;
    (void)label;
  }
  // One file could not be written: its warning (target + "覆盖失败：" + why).
  virtual void FileFailed(const std::string& message) { (void)message; }
};

// Free bytes on the file system of a folder (or of its nearest existing parent); -1 when
// unknown.
using FreeSpaceFn = std::function<std::int64_t(const std::string& dir)>;

struct ExtractTargets {
  std::string install_dir;  // base of every entry whose field 2 is not "appdata"
  std::string appdata_dir;  // base of "appdata" entries (the roaming folder, kept private)
  int code_page = 65001;
  FreeSpaceFn free_space;  // null: the real file systems
  // The roaming folder is emptied between staging and commit: what is in it now does not
  // count for the rule that keeps an existing config.ini or login.ini.
  bool appdata_emptied_before_commit = false;
};

enum class ExtractOutcome { kDone, kCancelled, kPayloadError, kNoSpace };
const char* ToString(ExtractOutcome outcome);

// Why one entry was not written.
enum class EntryFailure {
  kOutsideBase,     // the path leaves its base folder or runs through a link
  kNotRegularFile,  // a FIFO, device, folder or link stands at the target
  kNameTooLong,     // a name over 255 bytes or a path over 4095
  kAccessDenied,    // a folder on the way may not be entered or written
  kNoSpace,         // the disk filled up
  kWriteFailed,     // anything else
};
// The short text shown after the file name ("路径越界", "不是普通文件", ...).
const char* ReasonText(EntryFailure failure);

struct ExtractResult {
  ExtractOutcome outcome = ExtractOutcome::kPayloadError;
  PayloadStatus payload = PayloadStatus::kOk;  // why, for kPayloadError
  std::string no_space_dir;                    // the folder that lacks room, for kNoSpace
  std::int64_t needed = 0;                     // bytes asked for, for kNoSpace
  int written = 0;
  int skipped = 0;                    // existing config.ini / login.ini
  int failed = 0;                     // warned and passed over
  std::vector<std::string> warnings;  // one per failed entry, in order
  std::string log_path;               // where "Install.log" went; empty when none was written
};

// Room kept free beyond what the payload declares: 16 MiB plus 5 %.
std::int64_t RequiredSpace(std::int64_t declared);

// The user's text for a result that is not kDone (a damaged payload or a full disk).
std::string DescribeForUser(const ExtractResult& result);

// The one box shown for the failed entries of an install: every warning up to `shown`,
// then how many more there were.
std::string SummariseFailures(const std::vector<std::string>& warnings, std::size_t shown = 10);

// The rounded percentage of entry i of count, ties to the even neighbour.
int ProgressPercent(std::size_t i, std::size_t count);

// Converts a DOS date and time (local time) to seconds since 1970; false when the fields
// are out of range.
bool DosTimeToUnix(std::uint32_t dos_time, std::int64_t& unix_seconds);

// The target below base for a list path, or empty when the path must not be written:
// absolute, with a drive letter, climbing out with "..", or with no name at all.
std::string SafeTargetPath(const std::string& base, const std::string& list_path_utf8);

// Writes every entry of a loaded payload. Stops before an entry when a cancel is asked
// for (and then writes no log). Never writes outside the two base folders: a path that
// would leave them, or that runs through a symbolic link, is warned about and passed over.
ExtractResult WritePayload(const Payload& payload, const ExtractTargets& targets,
                           ExtractObserver& observer);

// Everything that can be known before the first change on disk without inflating: the
// payload is found, its list read, the list's total checked against U and against the
// free space of both targets. outcome is kDone when payload's list is ready to stage.
ExtractResult PreparePayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             Payload& payload);

// The streamed install of a payload, in two steps as a package manager unpacks: Stage
// inflates every entry straight into a temporary file beside its target (the compressed
// block read in bounded chunks, memory the same whatever the payload's size) and checks
// the whole block, its checksum included; only then does Commit rename the files into
// place. A damaged block or a cancel during Stage drops every temporary file and every
// folder made for them: no target has changed.
class PayloadInstall {
 public:
  PayloadInstall();
  PayloadInstall(const PayloadInstall&) = delete;
  PayloadInstall& operator=(const PayloadInstall&) = delete;
  ~PayloadInstall();

  // payload holds the checked list (PreparePayload). outcome kDone when every entry is
  // staged or refused (warnings) and the block is whole; kPayloadError or kCancelled
  // after everything staged was dropped.
  ExtractResult Stage(const ByteSource& setup_file, const Payload& payload,
                      const ExtractTargets& targets, ExtractObserver& observer);
  // The temporary files that Commit will rename (to be kept while their folders change).
  std::vector<std::string> staged_files() const;
  // Renames the staged files over their targets and writes "Install.log"; the result of
  // the whole extraction.
  ExtractResult Commit();
  // Drops everything staged.
  void Abandon();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole step: PreparePayload, PayloadInstall's Stage and Commit.
ExtractResult ExtractPayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             ExtractObserver& observer);

}  // namespace tw::setup
