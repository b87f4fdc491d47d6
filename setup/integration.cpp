/*
 * Carries out the install steps around the payload's files: shortcuts written as .desktop files,
 * uninstall values in the platform registry, an autostart entry, a driver package copied into the
 * system folder, INI files for the game and the user, and the random identifiers the install
 * reports. Values are UTF-8 in memory and converted to the configured code page before going into
 * INI files. Steps that can fail in part take an optional StepFailures list, into which
 * NoteFailure puts each failing place once, and carry on with their next write instead of
 * stopping. Randomness and MD5 come from OpenSSL.
 */
#include "setup/integration.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/system/codepage.h"
#include "platform/system/files.h"
#include "platform/system/profile.h"
#include "platform/system/registry.h"
#include "platform/system/shell_link.h"

namespace tw::setup {
namespace {

namespace fs = std::filesystem;

// Converts the UTF-8 value to the code page before writing and returns whether the write worked.
bool WriteAnsiProfile(const std::string& path, std::string_view section, std::string_view key,
                      const std::string& utf8_value, int code_page, tw::sys::FileMode mode) {
  return tw::sys::WriteProfileString(path, section, key, tw::sys::Utf8ToAnsi(utf8_value, code_page),
                                     mode);
}

// One line per place that could not be written, once.
void NoteFailure(StepFailures* failures, const std::string& line) {
  // A null list means the caller does not collect failures; a linear search keeps each line once,
  // in the order first seen.
  if (failures == nullptr) return;
  for (const std::string& f : *failures) {
    if (f == line) return;
  }
  failures->push_back(line);
}

std::string WriteFailed(const std::string& path) { return "无法写入：" + path; }

// Only ASCII letters are lowered; UTF-8 bytes pass unchanged.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The uninstaller's real file name in the install directory: the launcher names it in
// lower case, the payload and the uninstall entry as "UnInstall.exe", and this file
// system tells them apart.
std::string UninstallerPath(const std::string& install_dir) {
  std::error_code ec;
  // The first entry matching in any ASCII case wins, and directory order is unspecified; an
  // unreadable folder sets ec and yields no entries, so the default name under install_dir comes
  // back, as when nothing matches.
  for (const auto& e : fs::directory_iterator(install_dir, ec)) {
    if (LowerAscii(e.path().filename().string()) == "uninstall.exe") return e.path().string();
  }
  return JoinDir(install_dir, kUninstallExe);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that the leap day falls at the end of a year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days, also for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: the month is shifted so March is 0, then mapped through
  // (153*m+2)/5.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01: for (1970,1,1), y=1969, era 4, yoe 369,
  // doy 306, doe 135080, and 4*146097+135080-719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::array<unsigned char, 16> RandomGuidBytes() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes returns 1 on success.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The generator cannot fail on a running system; fall back to the clock all the same.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(now >> (i % 8));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

// Two upper-case hex digits per byte, high nibble first: 0x4F gives "4F".
std::string HexUpper(const unsigned char* p, std::size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

}  // namespace

// An empty dir gives the bare name, and a trailing '/' is not doubled: ("/opt/app/","x") and
// ("/opt/app","x") both give "/opt/app/x".
std::string JoinDir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string ClientPath(const std::string& install_dir) { return JoinDir(install_dir, kClientExe); }

std::string GetAppDataDir(const tw::sys::Roots& roots) {
  std::string dir = roots.AppDataDir();
  // Empty when the folder cannot be made; GetLowDataDir, by contrast, returns its path whether
  // creation worked or not.
  return tw::sys::CreateDirectories(dir, 0700) ? dir : std::string();
}

std::string GetLowDataDir(const tw::sys::Roots& roots) {
  std::string dir = roots.LowDataDir();
  tw::sys::CreateDirectories(dir, 0700);
  return dir;
}

int CompareVersions(const std::string& a, const std::string& b) {
  // Up to four dot-separated numbers: other characters are ignored, missing parts count as 0,
  // parts after the fourth are dropped, and a part stops growing at 2^40 so it cannot overflow.
  // "1.10" against "1.9.5" compares {1,10,0,0} with {1,9,5,0} and returns 1.
  auto parse = [](const std::string& s) {
    std::array<std::uint64_t, 4> v{};
    std::size_t part = 0;
    for (char c : s) {
      if (c == '.') {
        if (++part == v.size()) break;
      } else if (c >= '0' && c <= '9') {
        if (v[part] < (1ull << 40)) v[part] = v[part] * 10 + static_cast<unsigned>(c - '0');
      }
    }
    return v;
  };
  auto x = parse(a);
  auto y = parse(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

bool CreateShellLink(const std::string& link_path, const std::string& target) {
  tw::sys::ShellLink link;
  link.target = target;
  std::size_t slash = target.find_last_of('/');
  // The working folder is the target's folder with its trailing slash; a target without '/' gets
  // none.
  if (slash != std::string::npos) link.working_dir = target.substr(0, slash + 1);
  return tw::sys::CreateShellLink(link_path, link);
}

bool CreateDesktopShortcut(const tw::sys::Roots& roots, const std::string& install_dir) {
  std::string link = JoinDir(roots.DesktopDir(), std::string(kProductName) + ".desktop");
  std::error_code ec;
  // Any old link is removed first; that error is ignored and only the new link's result counts.
  fs::remove(link, ec);
  return CreateShellLink(link, ClientPath(install_dir));
}

std::string ProgramsGroupPath(const tw::sys::Roots& roots) {
  tw::sys::Registry registry(roots);
  // The user's registered Programs folder, else the default from roots.
  std::string programs =
      registry.ReadValue(tw::sys::Hive::kCurrentUser, kShellFoldersKey, "Programs").value_or("");
  if (programs.empty()) programs = roots.ProgramsDir();
  return JoinDir(programs, kProductName);
}

std::string GetProgramsGroupDir(const tw::sys::Roots& roots) {
  std::string group = ProgramsGroupPath(roots);
  return tw::sys::CreateDirectories(group) ? group : std::string();
}

bool CreateStartMenuClientShortcut(const tw::sys::Roots& roots, const std::string& install_dir) {
  std::string group = GetProgramsGroupDir(roots);
  if (group.empty()) return false;  // never a launcher in the current folder
  return CreateShellLink(JoinDir(group, "启动塔沃WiFi.desktop"), ClientPath(install_dir));
}

bool CreateStartMenuUninstallShortcut(const tw::sys::Roots& roots, const std::string& install_dir) {
  std::string group = GetProgramsGroupDir(roots);
  if (group.empty()) return false;
  // The uninstaller is found by its real file name, whatever its case.
  return CreateShellLink(JoinDir(group, "卸载.desktop"), UninstallerPath(install_dir));
}

std::string QuickLaunchDir(const tw::sys::Roots&) { return {}; }

void PinQuickLaunch(const tw::sys::Roots& roots, const std::string& install_dir) {
  std::string dir = QuickLaunchDir(roots);
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return;
  std::string link = JoinDir(dir, std::string(kProductName) + ".desktop");
  fs::remove(link, ec);
  CreateShellLink(link, ClientPath(install_dir));
}

void UnpinFromTaskbar(const tw::sys::Roots&, SetupHost&) {}

void WriteUninstallEntries(const tw::sys::Roots& roots, SetupHost& host,
                           const std::string& install_dir, bool autostart, StepFailures* failures) {
  std::string dir = install_dir;
  // The trailing '/' is dropped only for the logged path.
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // A browser control registered with regsvr32 has no meaning on this system: say so and
  // go on (and never start a "regsvr32" found in the working folder).
  host.LogLine("跳过控件注册：" + dir + "/ZoVuvAzuz.dll（regsvr32）");

  const std::string client = ClientPath(install_dir);
  const std::string version = host.GetFileVersionString(client);
  tw::sys::Registry registry(roots);
  using tw::sys::Hive;
  // Each later write comes before "&& ok", so it runs even after an earlier one failed; ok ends
  // false if any failed. DisplayName is the product name with the version appended directly.
  bool ok = registry.WriteValue(Hive::kLocalMachine, kUninstallKey, "DisplayName",
                                kProductName + version);
  ok = registry.WriteValue(Hive::kLocalMachine, kUninstallKey, "UninstallString",
                           JoinDir(install_dir, kUninstallExe)) &&
       ok;
  ok = registry.WriteValue(Hive::kLocalMachine, kUninstallKey, "DisplayIcon", client) && ok;
  ok = registry.WriteValue(Hive::kLocalMachine, kUninstallKey, "DisplayVersion", version) && ok;
  // One failure line, naming the registry file, covers all four values.
  if (!ok) NoteFailure(failures, WriteFailed(roots.RegistryFile(true)) + "（卸载信息）");

  if (autostart) {
    // The machine-wide Run value is the system autostart folder; a per-user install that
    // may not write there starts the client for its own user instead.
    tw::sys::ShellLink link;
    link.target = client;
    link.name = kProductName;
    link.autostart = true;
    const std::string name = std::string(kAutostartName) + ".desktop";
    // The machine-wide autostart folder is tried first, then the user's; a failure is reported
    // with the per-user path, the last one tried.
    if (!tw::sys::CreateShellLink(JoinDir(roots.AutostartDir(true), name), link) &&
        !tw::sys::CreateShellLink(JoinDir(roots.AutostartDir(false), name), link)) {
      NoteFailure(failures, WriteFailed(JoinDir(roots.AutostartDir(false), name)));
    }
  }
}

void CopyDriverPackage(const tw::sys::Roots& roots, SetupHost& host, const std::string& install_dir,
                       StepFailures* failures) {
  const bool wow64 = host.Is64BitWindows();
  const std::string source = JoinDir(install_dir, "lanvex");
  std::error_code ec;
  // Without a package folder there is nothing to copy and nothing is noted.
  if (!fs::is_directory(source, ec)) return;
  // The system folder is the administrator's; below it, everything of ours is made and
  // written without following a link that someone else may have placed there.
  const std::string system = roots.SystemDir(wow64);
  struct Group {
    std::string from;
    std::string to;  // below system
    std::vector<const char*> files;
  };
  // The folder's own files, the driver files from the subfolder matching the system's bitness, and
  // the certificate files, each to its own place below the system folder.
  const Group groups[] = {
      {source, "lanvex", {"lanvexd.exe", "lanvexdu.exe"}},
      {JoinDir(source, wow64 ? "driver/64" : "driver/32"),
       "lanvex/driver",
       {"drv_install.exe", "lanvex.cat", "lanvex.inf", "lanvex.sys", "lanvex_dft.vbs"}},
      {JoinDir(source, "cert"), "lanvex/cert", {"ca.crt", "lanvex.crt", "lanvex.key"}},
  };
  for (const Group& g : groups) {
    for (const char* file : g.files) {
      const std::string to = JoinDir(JoinDir(system, g.to), file);
      tw::sys::ReplaceStatus status = tw::sys::ReplaceStatus::kFailed;
      // Per file: the system folder, the folders below it, then an atomic copy; the status of the
      // first failing step is what gets reported.
      if (tw::sys::CreateDirectories(system)) status = tw::sys::CreateFoldersBelow(system, g.to);
      if (status == tw::sys::ReplaceStatus::kOk) {
        status = tw::sys::CopyFileAtomically(JoinDir(g.from, file), to);
      }
      if (status != tw::sys::ReplaceStatus::kOk) {
        // Each failing file gets its own warning box and one line with the status text, and
        // copying goes on with the next file.
        host.MessageBox(std::string("复制文件失败") + file, "错误信息", BoxButtons::kOk,
                        BoxIcon::kWarning);
        NoteFailure(failures,
                    std::string("复制文件失败：") + to + "（" + tw::sys::ToString(status) + "）");
      }
    }
  }
}

void WriteGameIni(const std::string& install_dir, TGameJXInfo& info, InstallReporting& reporting,
                  int code_page, StepFailures* failures) {
  // The download link is built only in that install mode and only when not already set; info is
  // changed in place.
  if (info.InstallMode == "KVORAMST:1" && info.DownloadLink.empty()) {
    reporting.BuildDownloadLink(info);
  }
  const std::string path = JoinDir(install_dir, "downloadgame.ini");
  const auto mode = tw::sys::FileMode::kShared;
  // All four keys are attempted even if one fails, in shared mode.
  bool ok = WriteAnsiProfile(path, "game", "AZFS", info.InstallMode, code_page, mode);
  ok = WriteAnsiProfile(path, "game", "AreaID", info.AreaID, code_page, mode) && ok;
  ok = WriteAnsiProfile(path, "game", "vqldAddr", info.DownloadLink, code_page, mode) && ok;
  ok = WriteAnsiProfile(path, "game", "gameID", info.GameID, code_page, mode) && ok;
  if (!ok) NoteFailure(failures, WriteFailed(path));
}

bool WriteUserConfig(const tw::sys::Roots& roots, const std::string& install_dir, TGameJXInfo& info,
                     std::string& temp_user_name, InstallReporting& reporting, SetupHost& host,
                     int code_page, StepFailures* failures) {
  const std::string path = JoinDir(roots.AppDataDir(), "config.ini");
  const auto mode = tw::sys::FileMode::kPrivate;
  temp_user_name = tw::sys::AnsiToUtf8(
      tw::sys::GetProfileString(path, "UserConfig", "TempUserName", ""), code_page);
  // An existing TempUserName marks an earlier install: nothing is written or reported, false is
  // returned and temp_user_name keeps the stored name.
  if (!temp_user_name.empty()) return false;
  temp_user_name = MakeTempUserName();
  bool ok = WriteAnsiProfile(path, "UserConfig", "TempUserName", temp_user_name, code_page, mode);
  // A known area is written; otherwise info.AreaID takes whatever the file holds, possibly empty.
  if (!info.AreaID.empty()) {
    ok = WriteAnsiProfile(path, "Area", "AreaID", info.AreaID, code_page, mode) && ok;
  } else {
    info.AreaID =
        tw::sys::AnsiToUtf8(tw::sys::GetProfileString(path, "Area", "AreaID", ""), code_page);
  }
  ok = WriteAnsiProfile(path, "Area", "up", "0", code_page, mode) && ok;
  if (!ok) NoteFailure(failures, WriteFailed(path));
  ReportValues values;
  values.install_dir = install_dir;
  values.temp_user_name = temp_user_name;
  values.area_id = info.AreaID;
  values.client_version = host.GetFileVersionString(ClientPath(install_dir));
  // Reported even when a write failed; that failure is only noted.
  reporting.ReportInstall(values);
  return true;
}

std::string MakeGuid() {
  auto b = RandomGuidBytes();
  std::string hex = HexUpper(b.data(), b.size());
  // The 32 hex digits are grouped 8-4-4-4-12 inside braces.
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20) + "}";
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The 16-byte MD5 digest gives 32 lower-case hex digits; an empty string when the digest fails.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += kDigits[digest[i] >> 4];
    s += kDigits[digest[i] & 15];
  }
  return s;
}

std::string FormatTempUserTime(const std::tm& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_hour, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string MakeTempUserName() {
  std::time_t now = std::time(nullptr);
  // localtime returns a pointer to shared storage, so the value is copied at once.
  std::tm local = *std::localtime(&now);
  // An MD5 hex of a fresh GUID plus the local time text, always 32 characters when the digest
  // works.
  return Md5Hex(MakeGuid() + FormatTempUserTime(local));
}

std::string MakeClientId() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local = *std::localtime(&secs);
  // Local wall-clock milliseconds since 1970, counted as if local time were UTC: day 1 at 00:00:00
  // with 250 ms gives 1*86400000 + 250 = 86400250.
  const std::int64_t local_ms =
      ((DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) *
            24 +
        local.tm_hour) *
           60 +
       local.tm_min) *
          60000 +
      static_cast<std::int64_t>(local.tm_sec) * 1000 + ms % 1000;
  auto b = RandomGuidBytes();
  // Then '-' and 32 upper-case hex digits of fresh random bytes, with version and variant bits
  // set.
  return std::to_string(local_ms) + "-" + HexUpper(b.data(), b.size());
}

void WriteClientId(const tw::sys::Roots& roots, StepFailures* failures) {
  const std::string path = JoinDir(GetLowDataDir(roots), "tavolowifi.ini");
  const std::string candidate = MakeClientId();
  // The candidate is used only when no id is stored yet; an existing id is never replaced.
  if (!tw::sys::GetProfileString(path, "tavolowifi", "clientid", "").empty()) return;
  if (!tw::sys::WriteProfileString(path, "tavolowifi", "clientid", candidate,
                                   tw::sys::FileMode::kPrivate)) {
    NoteFailure(failures, WriteFailed(path));
  }
}

}  // namespace tw::setup
