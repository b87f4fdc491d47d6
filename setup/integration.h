// Making the installed client usable: launchers, the uninstall entry and autostart, the
// driver package copy, and the small settings files setup leaves for the client. Every
// place comes from the Roots, so tests keep all of it inside a temporary folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/roots.h"
#include "setup/host.h"
#include "setup/reporting.h"
#include "setup/trailer.h"

namespace tw::setup {

inline constexpr char kProductName[] = "塔沃WiFi";
inline constexpr char kClientExe[] = "tavolowifi.exe";
inline constexpr char kUninstallExe[] = "UnInstall.exe";
inline constexpr char kUninstallKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tavolowifi";
inline constexpr char kShellFoldersKey[] =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr char kAutostartName[] = "tavolowifi";

// What the install's steps could not do, one line each naming the place, gathered for
// the report at the end of the install.
using StepFailures = std::vector<std::string>;

// dir + "/" + name without doubling the separator.
std::string JoinDir(const std::string& dir, const std::string& name);
// The install directory's client executable.
std::string ClientPath(const std::string& install_dir);

// The client's roaming folder (data_home/tavolowifi), created with its parents; empty when
// it neither exists nor can be created.
std::string GetAppDataDir(const tw::sys::Roots& roots);
// The client's per-user settings folder (config_home/tavolowifi), created private.
std::string GetLowDataDir(const tw::sys::Roots& roots);

// Compares two "a.b.c.d" versions as four numbers (missing parts and "0" are zeros):
// negative, zero or positive.
int CompareVersions(const std::string& a, const std::string& b);

// A launcher at link_path that starts target in target's folder.
bool CreateShellLink(const std::string& link_path, const std::string& target);
// desktop/塔沃WiFi.desktop -> the client (an existing one is replaced).
bool CreateDesktopShortcut(const tw::sys::Roots& roots, const std::string& install_dir);
// The programs menu folder (the "Programs" shell folder of the user's registry, else the
// applications folder) + "/塔沃WiFi", created; empty when it cannot be made.
std::string GetProgramsGroupDir(const tw::sys::Roots& roots);
// The same folder without creating anything.
std::string ProgramsGroupPath(const tw::sys::Roots& roots);
bool CreateStartMenuClientShortcut(const tw::sys::Roots& roots, const std::string& install_dir);
bool CreateStartMenuUninstallShortcut(const tw::sys::Roots& roots, const std::string& install_dir);
// The quick-launch folder; none exists on this system, so the pin does nothing.
std::string QuickLaunchDir(const tw::sys::Roots& roots);
void PinQuickLaunch(const tw::sys::Roots& roots, const std::string& install_dir);
// There is no taskbar pin verb here: nothing to undo.
void UnpinFromTaskbar(const tw::sys::Roots& roots, SetupHost& host);

// Registers the browser control (fire and forget), writes the uninstall entry into the
// machine registry and, when autostart is set, the autostart launcher. Failures are
// noted in failures (when given): the install goes on.
void WriteUninstallEntries(const tw::sys::Roots& roots, SetupHost& host,
                           const std::string& install_dir, bool autostart,
                           StepFailures* failures = nullptr);

// Copies the "lanvex" driver package into the system folder (SysWow64 on 64-bit machines,
// System32 otherwise). Each file is written beside its target and renamed over it; a link
// at the destination, file or folder, is refused and never followed. Each failed copy is
// one warning box and one line in failures; nothing runs.
void CopyDriverPackage(const tw::sys::Roots& roots, SetupHost& host, const std::string& install_dir,
                       StepFailures* failures = nullptr);

// install_dir/downloadgame.ini, section "game": AZFS, AreaID, vqldAddr, gameID. In mode
// "KVORAMST:1" without a link the web service is asked for one first.
void WriteGameIni(const std::string& install_dir, TGameJXInfo& info, InstallReporting& reporting,
                  int code_page, StepFailures* failures = nullptr);

// The roaming config.ini: when it has no TempUserName, a new one is made and written with
// the area and "up"=0, and the installation is reported. temp_user_name receives the
// name found or made. True when a new name was made.
bool WriteUserConfig(const tw::sys::Roots& roots, const std::string& install_dir, TGameJXInfo& info,
                     std::string& temp_user_name, InstallReporting& reporting, SetupHost& host,
                     int code_page, StepFailures* failures = nullptr);

// A new GUID in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (RFC 4122 v4).
std::string MakeGuid();
// RFC 1321 MD5 of bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);
// The "yyyymmhhHHMMSS" text of a local time: year, month, hour, hour, minute, second.
std::string FormatTempUserTime(const std::tm& local);
// MD5 of a new GUID followed by the local time text.
std::string MakeTempUserName();

// Milliseconds since 1970 with both ends in local time, "-", and a GUID's 32 upper-case
// digits: the client identifier format the client makes too.
std::string MakeClientId();
// Writes "clientid" into the low folder's tavolowifi.ini only when it is missing or empty.
void WriteClientId(const tw::sys::Roots& roots, StepFailures* failures = nullptr);

}  // namespace tw::setup
