#include "setup/extract.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/system/codepage.h"
#include "platform/system/files.h"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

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

// Creates the folders from base down to the target's folder, refusing to go through a
// symbolic link: whatever a link points at is outside what we may write.
bool PrepareFolders(const fs::path& base, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(base, ec);
  if (!fs::is_directory(base, ec)) return false;
  fs::path rel = target.lexically_relative(base);
  fs::path cur = base;
  auto last = std::prev(rel.end());
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    cur /= *it;
    fs::file_status st = fs::symlink_status(cur, ec);
    if (fs::is_symlink(st)) return false;
    if (it == last) break;
    if (!fs::exists(st)) {
      if (!fs::create_directory(cur, ec) && !fs::is_directory(cur)) return false;
    } else if (!fs::is_directory(st)) {
      return false;
    }
  }
  return true;
}

bool LooksExecutable(std::string_view data) {
  return data.substr(0, 4) ==
             "\x7f"
             "ELF" ||
         data.substr(0, 2) == "#!";
}

bool WriteOne(const fs::path& base, const fs::path& target, std::string_view data,
              std::uint32_t dos_time) {
  if (!PrepareFolders(base, target)) return false;
  // Through a temporary file and a rename: setup killed at any moment leaves the earlier
  // version or the new one, never a cut or empty file. No disk flush per file: it made
  // installing thousands of files several times slower than unzip (bench_payload).
  if (!tw::sys::WriteFileAtomically(target.string(), data, -1, 0755, /*sync_to_disk=*/false)) {
    return false;
  }
  std::error_code ec;
  if (LooksExecutable(data)) {
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
  }
  // A stamp that is no valid date leaves the file's time as it is, as the system call that
  // sets it would.
  std::int64_t seconds = 0;
  if (DosTimeToUnix(dos_time, seconds)) {
    auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(target, std::chrono::file_clock::from_sys(sys), ec);
  }
  return true;
}

}  // namespace

const char* ToString(ExtractOutcome outcome) {
  switch (outcome) {
    case ExtractOutcome::kDone:
      return "done";
    case ExtractOutcome::kCancelled:
      return "cancelled";
    case ExtractOutcome::kPayloadError:
      return "payload error";
  }
  return "?";
}

int ProgressPercent(std::size_t i, std::size_t count) {
  if (count == 0) return 0;
  const std::uint64_t num = static_cast<std::uint64_t>(i) * 100;
  std::uint64_t q = num / count;
  const std::uint64_t r2 = (num % count) * 2;
  if (r2 > count || (r2 == count && (q % 2) == 1)) ++q;
  return static_cast<int>(q);
}

bool DosTimeToUnix(std::uint32_t dos_time, std::int64_t& unix_seconds) {
  const unsigned date = dos_time >> 16;
  const unsigned time = dos_time & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
  tm.tm_isdst = -1;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return false;
  }
  std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  unix_seconds = static_cast<std::int64_t>(t);
  return true;
}

std::string SafeTargetPath(const std::string& base, const std::string& list_path) {
  if (base.empty() || list_path.empty()) return {};
  if (list_path.front() == '\\' || list_path.front() == '/') return {};
  if (list_path.size() >= 2 && list_path[1] == ':') return {};  // "C:..." drive letter
  if (list_path.find('\0') != std::string::npos) return {};
  std::string target = base;
  bool any = false;
  for (const std::string& part : PathComponents(list_path)) {
    if (part == "..") return {};
    if (part == ".") continue;
    if (target.empty() || target.back() != '/') target += '/';
    target += part;
    any = true;
  }
  return any ? target : std::string();
}

ExtractResult WritePayload(const Payload& payload, const ExtractTargets& targets,
                           ExtractObserver& observer) {
  ExtractResult result;
  const std::size_t count = payload.entries.size();
  std::string log;
  std::string last_base;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const FileEntry& entry = payload.entries[i];
    if (observer.CancelRequested()) {
      result.outcome = ExtractOutcome::kCancelled;
      return result;
    }
    int percent = ProgressPercent(i, count);
    observer.Progress(percent, "正在安装..." + std::to_string(percent) + "%");
    observer.ProcessMessages();

    const std::string& base = entry.appdata() ? targets.appdata_dir : targets.install_dir;
    last_base = base;
    std::error_code ec;
    if (!base.empty()) fs::create_directories(base, ec);
    log += entry.path;
    log += "\r\n";

    const std::string_view data =
        std::string_view(payload.data).substr(std::min(offset, payload.data.size()), entry.size);
    offset += entry.size;

    const std::string name = tw::sys::AnsiToUtf8(entry.path, targets.code_page);
    const std::string target = SafeTargetPath(base, name);
    if ((EqualsNoCase(entry.path, "config.ini") || EqualsNoCase(entry.path, "login.ini")) &&
        !target.empty() && fs::exists(fs::symlink_status(target, ec))) {
      ++result.skipped;  // settings of an earlier install are never overwritten
      continue;
    }
    if (target.empty() || !WriteOne(base, target, data, entry.dos_time)) {
      ++result.failed;
      std::string shown = target.empty() ? (base.empty() ? name : base + "/" + name) : target;
      observer.FileFailed(shown + "覆盖失败");
      continue;
    }
    ++result.written;
  }
  if (!last_base.empty()) {
    const std::string log_path = last_base + (last_base.back() == '/' ? "" : "/") + "Install.log";
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(log_path, ec))) {
      if (tw::sys::WriteFileAtomically(log_path, log, -1, 0755, /*sync_to_disk=*/false)) {
        result.log_path = log_path;
      }
    }
  }
  result.outcome = ExtractOutcome::kDone;
  return result;
}

ExtractResult ExtractPayload(const ByteSource& setup_file, const ExtractTargets& targets,
                             ExtractObserver& observer) {
  observer.ProcessMessages();
  Payload payload;
  PayloadStatus status = LoadPayload(setup_file, targets.code_page, payload);
  if (status != PayloadStatus::kOk) {
    ExtractResult result;
    result.outcome = ExtractOutcome::kPayloadError;
    result.payload = status;
    return result;
  }
  observer.ProcessMessages();
  return WritePayload(payload, targets, observer);
}

}  // namespace tw::setup
