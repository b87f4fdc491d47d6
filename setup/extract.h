// Writing the payload's files into the install directory and the roaming folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  // One file could not be written: its warning (target + "覆盖失败").
  virtual void FileFailed(const std::string& message) { (void)message; }
};

struct ExtractTargets {
  std::string install_dir;  // base of every entry whose field 2 is not "appdata"
  std::string appdata_dir;  // base of "appdata" entries (the roaming folder)
  int code_page = 65001;
};

enum class ExtractOutcome { kDone, kCancelled, kPayloadError };
const char* ToString(ExtractOutcome outcome);

struct ExtractResult {
  ExtractOutcome outcome = ExtractOutcome::kPayloadError;
  PayloadStatus payload = PayloadStatus::kOk;  // why, for kPayloadError
  int written = 0;
  int skipped = 0;       // existing config.ini / login.ini
  int failed = 0;        // warned and passed over
  std::string log_path;  // where "Install.log" went; empty when none was written
};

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

// The whole step: find, check and inflate the payload of the setup file, then write it.
ExtractResult ExtractPayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             ExtractObserver& observer);

}  // namespace tw::setup
