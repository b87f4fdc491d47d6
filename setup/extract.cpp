/*
 * Installs a loaded payload's files below an install folder and a roaming folder, either in one
 * pass with WritePayload, which stages whole files in batches and commits each batch, or in two
 * steps through PayloadInstall. PreparePayload reads the list and checks free space. Stage then
 * streams the compressed block through an inflater into temporary files beside their targets, and
 * Commit renames them into place and writes Install.log; ExtractPayload runs these three in that
 * order. Every list path passes SafeTargetPath, NamesFit and PrepareFolders before anything is
 * written, and a refused entry becomes a warning rather than stopping the run. Abandon, also run
 * by the destructor and on every early stop of Stage, drops the temporaries and removes the empty
 * folders Stage made.
 */
#include "setup/extract.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "platform/system/codepage.h"
#include "platform/system/files.h"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

// Only ASCII letters are folded, by adding 32 to 'A'..'Z'; every other byte, UTF-8 included, must
// match exactly, and strings of different byte length never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Splits on both '\' and '/' and drops empty pieces, so "a\b//c/" gives {"a","b","c"}; "." and
// ".." stay as pieces for the caller to judge.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Any error code not listed here, a zero code included, becomes kWriteFailed.
EntryFailure FromError(const std::error_code& ec) {
  if (ec == std::errc::filename_too_long) return EntryFailure::kNameTooLong;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
      ec == std::errc::read_only_file_system) {
    return EntryFailure::kAccessDenied;
  }
  if (ec == std::errc::no_space_on_device) return EntryFailure::kNoSpace;
  return EntryFailure::kWriteFailed;
}

// kOk and every unlisted status also fall to kWriteFailed, so callers pass only failing statuses.
EntryFailure FromReplace(tw::sys::ReplaceStatus status) {
  switch (status) {
    case tw::sys::ReplaceStatus::kNotRegularFile:
      return EntryFailure::kNotRegularFile;
    case tw::sys::ReplaceStatus::kNameTooLong:
      return EntryFailure::kNameTooLong;
    case tw::sys::ReplaceStatus::kAccessDenied:
      return EntryFailure::kAccessDenied;
    case tw::sys::ReplaceStatus::kNoSpace:
      return EntryFailure::kNoSpace;
    default:
      return EntryFailure::kWriteFailed;
  }
}

// Longest name and path the file systems here take (NAME_MAX, PATH_MAX - 1).
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxPathBytes = 4095;

// Lengths are counted in bytes of the UTF-8 path, so a name of 100 three-byte characters (300
// bytes) is refused.
bool NamesFit(const std::string& target) {
  if (target.size() > kMaxPathBytes) return false;
  for (const std::string& part : PathComponents(target)) {
    if (part.size() > kMaxNameBytes) return false;
  }
  return true;
}

// Creates the folders from base down to the target's folder, refusing to go through a
// symbolic link: whatever a link points at is outside what we may write. Folders checked
// or made once in this run (`known`) are not looked at again.
std::optional<EntryFailure> PrepareFolders(const fs::path& base, const fs::path& target,
                                           std::set<std::string>& known,
                                           std::vector<std::string>* made = nullptr) {
  std::error_code ec;
  // The base is tested with is_directory, which follows links, so a base that is a link to a
  // folder is accepted; only folders below it are refused as links.
  if (known.count(base.string()) == 0) {
    if (!fs::is_directory(base, ec)) return ec ? FromError(ec) : EntryFailure::kWriteFailed;
    known.insert(base.string());
  }
  // SafeTargetPath builds target by appending to base, so rel is normally the list path's pieces;
  // an empty rel means the two could not be related and the entry is refused.
  fs::path rel = target.lexically_relative(base);
  if (rel.empty()) return EntryFailure::kOutsideBase;
  fs::path cur = base;
  // The last piece is the file name, so only the folders before it are checked or made.
  auto last = std::prev(rel.end());
  for (auto it = rel.begin(); it != last; ++it) {
    cur /= *it;
    if (known.count(cur.string()) > 0) continue;
    // symlink_status does not follow a link, so a link shows as a link; no_such_file_or_directory
    // only means the folder has to be made.
    fs::file_status st = fs::symlink_status(cur, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return FromError(ec);
    if (fs::is_symlink(st)) return EntryFailure::kOutsideBase;
    if (!fs::exists(st)) {
      // create_directory returns false when the folder already exists, for example made by another
      // process after the check; the is_directory test accepts that case.
      if (!fs::create_directory(cur, ec) && !fs::is_directory(cur, ec)) {
        return ec ? FromError(ec) : EntryFailure::kWriteFailed;
      }
      // Only folders made by this call are noted, so Abandon never removes one that was there
      // before.
      if (made) made->push_back(cur.string());
    } else if (!fs::is_directory(st)) {
      return EntryFailure::kNotRegularFile;
    }
    // A folder is cached only after passing every check, so a failing one is looked at again for
    // the next entry.
    known.insert(cur.string());
  }
  return std::nullopt;
}

// The ELF magic or a "#!" line marks a file to get the executable mode; substr of shorter data
// yields a shorter view, so data under 4 bytes cannot match the first test.
bool LooksExecutable(std::string_view data) {
  return data.substr(0, 4) ==
             "\x7f"
             "ELF" ||
         data.substr(0, 2) == "#!";
}

// Checks and stages one file held whole in memory, for WritePayload; returns the reason when the
// entry is refused, nullopt once it is staged.
std::optional<EntryFailure> StageOne(tw::sys::AtomicBatch& batch, std::set<std::string>& known,
                                     const fs::path& base, const fs::path& target,
                                     std::string_view data, std::uint32_t dos_time) {
  if (!NamesFit(target.string())) return EntryFailure::kNameTooLong;
  if (auto failure = PrepareFolders(base, target, known)) return failure;
  // A stamp that is no valid date leaves the file's time as it is, as the system call that
  // sets it would.
  std::int64_t seconds = 0;
  const bool stamped = DosTimeToUnix(dos_time, seconds);
  auto status =
      batch.Stage(target.string(), data, LooksExecutable(data), stamped ? &seconds : nullptr);
  if (status != tw::sys::ReplaceStatus::kOk) return FromReplace(status);
  return std::nullopt;
}

// Files are replaced in batches: written beside their targets, flushed to disk with one
// sync, then renamed over them. A batch is committed at these sizes, before a cancel
// takes effect, and at the end.
constexpr std::uint64_t kBatchBytes = 64u << 20;
constexpr std::size_t kBatchFiles = 1024;

}  // namespace

// A value outside the enum gets an empty string.
const char* ReasonText(EntryFailure failure) {
  switch (failure) {
    case EntryFailure::kOutsideBase:
      return "路径越界";
    case EntryFailure::kNotRegularFile:
      return "不是普通文件";
    case EntryFailure::kNameTooLong:
      return "文件名过长";
    case EntryFailure::kAccessDenied:
      return "没有写入权限";
    case EntryFailure::kNoSpace:
      return "磁盘空间不足";
    case EntryFailure::kWriteFailed:
      return "写入失败";
  }
  return "";
}

// Example: 100 MiB declared (104857600) + 16 MiB (16777216) + 5 % (5242880) = 126877696 bytes,
// about 121 MiB; integer division drops any remainder of the 5 %.
std::int64_t RequiredSpace(std::int64_t declared) {
  return declared + (std::int64_t{16} << 20) + declared / 20;
}

std::string DescribeForUser(const ExtractResult& result) {
  if (result.outcome == ExtractOutcome::kNoSpace) {
    // Rounds up to whole MiB: 126877696 + 1048575, shifted right by 20, gives 121, and a single
    // byte over a MiB counts as one more.
    const std::int64_t mib = (result.needed + (1 << 20) - 1) >> 20;
    return "磁盘空间不足：安装需要约 " + std::to_string(mib) + " MB 可用空间（" +
           result.no_space_dir + "）。";
  }
  // Every other outcome is described by the payload status alone.
  return DescribeForUser(result.payload);
}

std::string SummariseFailures(const std::vector<std::string>& warnings, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < warnings.size() && i < shown; ++i) {
    if (!text.empty()) text += "\n";
    text += warnings[i];
  }
  // With shown 10 and 12 warnings, the first 10 are listed, then the count 2 followed by their
  // reasons.
  if (warnings.size() > shown) {
    text += "\n……另有 " + std::to_string(warnings.size() - shown) + " 个文件未能安装";
    // Every reason is named, with how many of the files not listed it stopped.
    std::vector<std::pair<std::string, std::size_t>> reasons;
    for (std::size_t i = shown; i < warnings.size(); ++i) {
      // The reason is whatever follows the last separator that fail() puts between the target and
      // ReasonText; a warning without it counts under the "other" label.
      const std::size_t at = warnings[i].rfind("覆盖失败：");
      const std::string reason =
          at == std::string::npos ? "其他" : warnings[i].substr(at + std::strlen("覆盖失败："));
      // Reasons keep the order in which they first appear, each with its count.
      auto it = std::find_if(reasons.begin(), reasons.end(),
                             [&](const auto& r) { return r.first == reason; });
      if (it == reasons.end()) {
        reasons.emplace_back(reason, 1);
      } else {
        ++it->second;
      }
    }
    std::string list;
    for (const auto& [reason, n] : reasons) {
      list += (list.empty() ? "" : "，") + reason + " " + std::to_string(n) + " 个";
    }
    text += "（" + list + "）";
  }
  return text;
}

const char* ToString(ExtractOutcome outcome) {
  switch (outcome) {
    case ExtractOutcome::kDone:
      return "done";
    case ExtractOutcome::kCancelled:
      return "cancelled";
    case ExtractOutcome::kPayloadError:
      return "payload error";
    case ExtractOutcome::kNoSpace:
      return "no space";
  }
  return "?";
}

// Rounds i*100/count to the nearest whole number with ties to even, in 64-bit integers: r2 is
// twice the remainder, compared with count. With count 8, i=1 gives 12.5, q 12 is even and stays;
// i=3 gives 37.5, q 37 is odd and becomes 38.
int ProgressPercent(std::size_t i, std::size_t count) {
  if (count == 0) return 0;
  const std::uint64_t num = static_cast<std::uint64_t>(i) * 100;
  std::uint64_t q = num / count;
  const std::uint64_t r2 = (num % count) * 2;
  if (r2 > count || (r2 == count && (q % 2) == 1)) ++q;
  return static_cast<int>(q);
}

bool DosTimeToUnix(std::uint32_t dos_time, std::int64_t& unix_seconds) {
  // The high 16 bits are the date (7-bit year from 1980, 4-bit month, 5-bit day), the low 16 the
  // time (5-bit hour, 6-bit minute, 5-bit count of two-second steps).
  const unsigned date = dos_time >> 16;
  const unsigned time = dos_time & 0xFFFF;
  std::tm tm{};
  // tm_year counts from 1900, so adding 80 turns years since 1980 into it.
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  // The field counts two-second steps, so 0..29 gives 0..58 seconds; 30 and 31 give 60 and 62 and
  // are refused below.
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  // -1 lets mktime decide whether daylight saving applies.
  tm.tm_isdst = -1;
  // Refused: a month field of 0 or 13..15, a day of 0, an hour of 24 or more, a minute of 60 or
  // more.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return false;
  }
  std::time_t t = std::mktime(&tm);
  // mktime returns -1 when the time cannot be represented.
  if (t == static_cast<std::time_t>(-1)) return false;
  unix_seconds = static_cast<std::int64_t>(t);
  return true;
}

std::string SafeTargetPath(const std::string& base, const std::string& list_path) {
  // Example with base "/opt/app": "bin\tool" gives "/opt/app/bin/tool", "./a" gives "/opt/app/a",
  // while "/x", "C:x" and "a/../b" give an empty string.
  if (base.empty() || list_path.empty()) return {};
  if (list_path.front() == '\\' || list_path.front() == '/') return {};
  if (list_path.size() >= 2 && list_path[1] == ':') return {};  // "C:..." drive letter
  if (list_path.find('\0') != std::string::npos) return {};
  std::string target = base;
  bool any = false;
  for (const std::string& part : PathComponents(list_path)) {
    if (part == "..") return {};
    if (part == ".") continue;
    // Pieces are joined with a single '/', and a base that already ends in '/' is not given a
    // second one.
    if (target.empty() || target.back() != '/') target += '/';
    target += part;
    any = true;
  }
  // any stays false when every piece was ".", and the base alone must never be taken as a file.
  return any ? target : std::string();
}

ExtractResult WritePayload(const Payload& payload, const ExtractTargets& targets,
                           ExtractObserver& observer) {
  ExtractResult result;
  const std::size_t count = payload.entries.size();
  std::string log;
  std::string last_base;
  std::size_t offset = 0;
  tw::sys::AtomicBatch batch;
  std::set<std::string> staged;  // targets written in this run, renamed or not yet
  std::set<std::string> known_folders;
  // Counts a refused entry, tells the observer and keeps the warning; the text is target,
  // separator, reason, which SummariseFailures later splits on.
  auto fail = [&](const std::string& shown, EntryFailure failure) {
    ++result.failed;
    std::string warning = shown + "覆盖失败：" + ReasonText(failure);
    observer.FileFailed(warning);
    result.warnings.push_back(std::move(warning));
  };
  // Files count as written only once the batch renames them; each failed rename becomes a warning.
  auto commit = [&] {
    for (const auto& outcome : batch.Commit()) {
      if (outcome.status == tw::sys::ReplaceStatus::kOk) {
        ++result.written;
      } else {
        fail(outcome.path, FromReplace(outcome.status));
      }
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const FileEntry& entry = payload.entries[i];
    if (observer.CancelRequested()) {
      commit();  // what is written so far is kept whole
      result.outcome = ExtractOutcome::kCancelled;
      return result;
    }
    int percent = ProgressPercent(i, count);
    observer.Progress(percent, "正在安装..." + std::to_string(percent) + "%");
    observer.ProcessMessages();

    const std::string& base = entry.appdata() ? targets.appdata_dir : targets.install_dir;
    last_base = base;
    std::error_code ec;
    // The roaming folder holds the user's settings: private, as its first creation made it.
    if (!base.empty() && known_folders.count(base) == 0) {
      // Runs until the base has passed PrepareFolders; its result is not checked here, so a base
      // that cannot be made fails there, entry by entry.
      tw::sys::CreateDirectories(base, entry.appdata() ? 0700 : 0755);
    }
    // Every entry's list path is logged, skipped and refused ones included, in the list's own
    // encoding with CRLF line ends.
    log += entry.path;
    log += "\r\n";

    // Entries lie back to back in payload.data; min keeps substr from throwing once offset passes
    // the end, and a short tail gives a short or empty view.
    const std::string_view data =
        std::string_view(payload.data).substr(std::min(offset, payload.data.size()), entry.size);
    offset += entry.size;

    const std::string name = tw::sys::AnsiToUtf8(entry.path, targets.code_page);
    const std::string target = SafeTargetPath(base, name);
    // Only a list path that is exactly config.ini or login.ini in any ASCII case matches, not one
    // in a subfolder; it is skipped when this run already staged it or when anything, a dangling
    // link included, stands at the target.
    if ((EqualsNoCase(entry.path, "config.ini") || EqualsNoCase(entry.path, "login.ini")) &&
        !target.empty() &&
        (staged.count(target) > 0 || fs::exists(fs::symlink_status(target, ec)))) {
      ++result.skipped;  // settings of an earlier install are never overwritten
      continue;
    }
    std::optional<EntryFailure> failure;
    if (target.empty()) {
      failure = EntryFailure::kOutsideBase;
    } else {
      failure = StageOne(batch, known_folders, base, target, data, entry.dos_time);
    }
    if (failure) {
      // The warning names the target when there is one; a refused path shows as base/name, or name
      // alone when there is no base.
      fail(target.empty() ? (base.empty() ? name : base + "/" + name) : target, *failure);
      continue;
    }
    staged.insert(target);
    // A batch is committed at 64 MiB or 1024 files, so 1500 small files give one commit at 1024
    // and one for the last 476 after the loop.
    if (batch.staged_bytes() >= kBatchBytes || batch.staged_files() >= kBatchFiles) commit();
  }
  commit();
  // last_base is the base of the last entry, so the log lands in the folder of whichever kind came
  // last; a failed log write only leaves log_path empty.
  if (!last_base.empty()) {
    const std::string log_path = last_base + (last_base.back() == '/' ? "" : "/") + "Install.log";
    if (tw::sys::ReplaceFileAtomically(log_path, log, false) == tw::sys::ReplaceStatus::kOk) {
      result.log_path = log_path;
    }
  }
  result.outcome = ExtractOutcome::kDone;
  return result;
}

ExtractResult PreparePayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             Payload& payload) {
  ExtractResult result;
  result.outcome = ExtractOutcome::kPayloadError;
  // The list first: what it declares decides whether inflating is worth starting.
  PayloadStatus status = LoadPayloadIndex(setup_file, targets.code_page, payload);
  if (status != PayloadStatus::kOk) {
    result.payload = status;
    return result;
  }
  std::int64_t declared = 0;
  // Only declared sizes are summed; nothing is inflated here.
  for (const FileEntry& e : payload.entries) declared += e.size;
  const std::int64_t needed = RequiredSpace(declared);
  for (const std::string& dir : {targets.install_dir, targets.appdata_dir}) {
    if (dir.empty()) continue;
    const std::int64_t free =
        targets.free_space ? targets.free_space(dir) : tw::sys::FreeSpaceBytes(dir);
    // Both folders may share one file system, so each must take the whole payload.
    if (free >= 0 && free < needed) {
      result.outcome = ExtractOutcome::kNoSpace;
      result.no_space_dir = dir;
      result.needed = needed;
      return result;
    }
  }
  // kDone here only means staging may start; written, skipped and failed are still zero.
  result.outcome = ExtractOutcome::kDone;
  return result;
}

// Holds what one Stage leaves for Commit or Abandon; state_ is set only while files are staged.
struct PayloadInstall::State {
  tw::sys::AtomicBatch batch;
  std::vector<std::string> made;  // folders made for the staged files, in the order made
  std::string log;
  std::string last_base;
  ExtractResult result;

  // observer is null when called from Commit, where warnings are only collected.
  void Fail(const std::string& shown, EntryFailure failure, ExtractObserver* observer) {
    ++result.failed;
    std::string warning = shown + "覆盖失败：" + ReasonText(failure);
    if (observer) observer->FileFailed(warning);
    result.warnings.push_back(std::move(warning));
  }
  // Makes base with its missing parents, noting each one made.
  bool MakeBase(const std::string& base, unsigned mode) {
    std::vector<std::string> missing;
    std::string probe = base;
    std::error_code ec;
    // Walks up from base to the first path that exists as anything, a link included, stopping at
    // "/" or an empty path; for base /a/b/c with only /a present it collects /a/b/c, then /a/b.
    while (!probe.empty() && probe != "/" && !fs::exists(fs::symlink_status(probe, ec))) {
      missing.push_back(probe);
      probe = fs::path(probe).parent_path().string();
    }
    const bool ok = tw::sys::CreateDirectories(base, mode);
    // Noted outermost first (/a/b, then /a/b/c), and only those that are now folders, so Abandon,
    // going backwards, removes children before parents.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (fs::is_directory(fs::symlink_status(*it, ec))) made.push_back(*it);
    }
    return ok;
  }
};

PayloadInstall::PayloadInstall() = default;
// An install dropped without Commit leaves no temporary file behind.
PayloadInstall::~PayloadInstall() { Abandon(); }

void PayloadInstall::Abandon() {
  if (!state_) return;
  // Taken out first because resetting state_ destroys the batch and its temporaries, and the
  // folders can be removed only once they are empty.
  std::vector<std::string> made = std::move(state_->made);
  state_.reset();  // the batch removes every temporary file
  std::error_code ec;
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);  // empty ones only
}

// Empty when nothing is staged.
std::vector<std::string> PayloadInstall::staged_files() const {
  return state_ ? state_->batch.temp_paths() : std::vector<std::string>();
}

ExtractResult PayloadInstall::Stage(const ByteSource& setup_file, const Payload& payload,
                                    const ExtractTargets& targets, ExtractObserver& observer) {
  // A second Stage first drops whatever an earlier one left.
  Abandon();
  state_ = std::make_unique<State>();
  State& st = *state_;
  // The result is copied before Abandon because Abandon resets state_, which owns st; st must not
  // be touched after stop.
  auto stop = [&](ExtractOutcome outcome, PayloadStatus status) {
    ExtractResult r = st.result;
    r.outcome = outcome;
    r.payload = status;
    Abandon();
    return r;
  };
  // The payload lies just before the trailer tags at the end of the setup file with its list
  // first, so the compressed block begins list_size bytes into it; its size leaves out the list
  // and the size header.
  const std::int64_t block_at =
      setup_file.Size() - payload.tags.length - payload.total + payload.list_size;
  const std::int64_t block_size =
      payload.total - payload.list_size - static_cast<std::int64_t>(kSizeHeaderSize);
  BlockInflater block(setup_file, block_at, block_size);
  if (block.Start() != PayloadStatus::kOk) {
    return stop(ExtractOutcome::kPayloadError, PayloadStatus::kBadDataBlock);
  }
  std::uint64_t total = 0;
  for (const FileEntry& e : payload.entries) total += e.size;
  // The list's sizes must add up to what the block claims to inflate to, or entries could not be
  // cut out of it in order.
  if (total != block.claimed()) {
    return stop(ExtractOutcome::kPayloadError, PayloadStatus::kSizeMismatch);
  }

  // Progress follows the bytes, so that one large file moves the bar too.
  const std::size_t count = payload.entries.size();
  std::uint64_t done = 0;
  // -1 makes the first call always report; later calls report only when the rounded percent
  // changes, which keeps ProcessMessages from running for every chunk.
  int shown = -1;
  auto progress = [&](std::size_t i) {
    // By bytes, done of total; a payload whose entries are all empty falls back to the entry
    // index.
    const int percent = total > 0 ? ProgressPercent(done, total) : ProgressPercent(i, count);
    if (percent == shown) return false;
    shown = percent;
    observer.Progress(percent, "正在安装..." + std::to_string(percent) + "%");
    return true;
  };
  // For data read but not kept: it only advances done and lets messages run when the bar moved.
  auto discard = [&](std::string_view chunk) {
    done += chunk.size();
    if (progress(0)) observer.ProcessMessages();
  };

  std::set<std::string> staged;  // targets of this run
  std::set<std::string> known_folders;
  for (std::size_t i = 0; i < count; ++i) {
    const FileEntry& entry = payload.entries[i];
    // A cancel between entries drops everything staged; no target has changed yet.
    if (observer.CancelRequested()) return stop(ExtractOutcome::kCancelled, PayloadStatus::kOk);
    progress(i);
    observer.ProcessMessages();

    const std::string& base = entry.appdata() ? targets.appdata_dir : targets.install_dir;
    st.last_base = base;
    // The roaming folder holds the user's settings: private, as its first creation made it.
    if (!base.empty() && known_folders.count(base) == 0) {
      st.MakeBase(base, entry.appdata() ? 0700 : 0755);
    }
    st.log += entry.path;
    st.log += "\r\n";

    const std::string name = tw::sys::AnsiToUtf8(entry.path, targets.code_page);
    const std::string target = SafeTargetPath(base, name);
    std::error_code ec;
    // When the roaming folder is emptied before Commit, its present files will not survive, so
    // only files staged in this run keep an appdata config.ini or login.ini from being written.
    const bool on_disk_counts = !(entry.appdata() && targets.appdata_emptied_before_commit);
    if ((EqualsNoCase(entry.path, "config.ini") || EqualsNoCase(entry.path, "login.ini")) &&
        !target.empty() &&
        (staged.count(target) > 0 ||
         (on_disk_counts && fs::exists(fs::symlink_status(target, ec))))) {
      ++st.result.skipped;  // settings of an earlier install are never overwritten
      // The skipped entry's bytes are still read off the block; otherwise the next entry would
      // start inside this one's data.
      if (!block.Read(entry.size, discard)) {
        return stop(ExtractOutcome::kPayloadError, PayloadStatus::kBadDataBlock);
      }
      continue;
    }
    std::optional<EntryFailure> failure;
    if (target.empty()) {
      failure = EntryFailure::kOutsideBase;
    } else if (!NamesFit(target)) {
      failure = EntryFailure::kNameTooLong;
    } else {
      failure = PrepareFolders(base, target, known_folders, &st.made);
    }
    tw::sys::ReplaceStatus status = tw::sys::ReplaceStatus::kOk;
    if (!failure) {
      status = st.batch.Open(target);
      if (status != tw::sys::ReplaceStatus::kOk) failure = FromReplace(status);
    }
    if (failure) {
      st.Fail(target.empty() ? (base.empty() ? name : base + "/" + name) : target, *failure,
              &observer);
      if (!block.Read(entry.size, discard)) {
        return stop(ExtractOutcome::kPayloadError, PayloadStatus::kBadDataBlock);
      }
      continue;
    }
    // The file's data goes straight from the inflater into its temporary file; after a
    // write failure the rest of its data is only passed over, so the next entry stays
    // aligned.
    bool first = true;
    bool executable = false;
    const bool read = block.Read(entry.size, [&](std::string_view chunk) {
      // The first chunk decides whether the file gets the executable mode.
      if (first) executable = LooksExecutable(chunk);
      first = false;
      if (status == tw::sys::ReplaceStatus::kOk) status = st.batch.Append(chunk);
      discard(chunk);
    });
    // A damaged block stops the whole Stage, even in the middle of a file.
    if (!read) return stop(ExtractOutcome::kPayloadError, PayloadStatus::kBadDataBlock);
    if (status == tw::sys::ReplaceStatus::kOk) {
      // A stamp that is no valid date leaves the file's time as it is, as the system call
      // that sets it would.
      std::int64_t seconds = 0;
      const bool stamped = DosTimeToUnix(entry.dos_time, seconds);
      // Mode and time are applied only when every chunk was written.
      status = st.batch.Close(executable, stamped ? &seconds : nullptr);
    }
    // The entry's data was already read in full, so the block stays aligned for the next entry.
    if (status != tw::sys::ReplaceStatus::kOk) {
      st.Fail(target, FromReplace(status), &observer);
      continue;
    }
    staged.insert(target);
  }
  // Nothing is renamed into place before the whole block has proved whole.
  if (!block.Finish()) return stop(ExtractOutcome::kPayloadError, PayloadStatus::kBadDataBlock);
  st.result.outcome = ExtractOutcome::kDone;
  // state_ stays set so Commit or Abandon can follow.
  return st.result;
}

ExtractResult PayloadInstall::Commit() {
  // Without a Stage, or after Abandon, the default result comes back with outcome kPayloadError.
  if (!state_) return ExtractResult{};
  State& st = *state_;
  for (const auto& outcome : st.batch.Commit()) {
    if (outcome.status == tw::sys::ReplaceStatus::kOk) {
      ++st.result.written;
    } else {
      st.Fail(outcome.path, FromReplace(outcome.status), nullptr);
    }
  }
  // The log goes to the last entry's base, as in WritePayload.
  if (!st.last_base.empty()) {
    const std::string log_path =
        st.last_base + (st.last_base.back() == '/' ? "" : "/") + "Install.log";
    if (tw::sys::ReplaceFileAtomically(log_path, st.log, false) == tw::sys::ReplaceStatus::kOk) {
      st.result.log_path = log_path;
    }
  }
  ExtractResult result = st.result;
  result.outcome = ExtractOutcome::kDone;
  // After the renames the folders hold installed files and must stay; with state_ reset, the
  // destructor's Abandon then does nothing.
  st.made.clear();  // the folders are in use now
  state_.reset();
  return result;
}

ExtractResult ExtractPayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             ExtractObserver& observer) {
  // Lets the window repaint before the list is read.
  observer.ProcessMessages();
  Payload payload;
  ExtractResult prepared = PreparePayload(setup_file, targets, payload);
  if (prepared.outcome != ExtractOutcome::kDone) return prepared;
  observer.ProcessMessages();
  // The destructor abandons on every early return, so a failed or cancelled Stage leaves no
  // temporary file.
  PayloadInstall install;
  ExtractResult staged = install.Stage(setup_file, payload, targets, observer);
  if (staged.outcome != ExtractOutcome::kDone) return staged;
  return install.Commit();
}

}  // namespace tw::setup
