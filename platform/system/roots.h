// The folders the programs read and write, taken once from the environment and handed to
// whoever needs them, so tests point every one of them at a temporary folder:
//   HOME, XDG_CONFIG_HOME (~/.config), XDG_DATA_HOME (~/.local/share),
//   XDG_RUNTIME_DIR (/tmp), TAVOLOWIFI_SYSROOT (/: the root of system-wide places).
// Paths are returned without a trailing '/'.
#pragma once

#include <string>

namespace tw::sys {

struct Roots {
  std::string home;
  std::string config_home;
  std::string data_home;
  std::string runtime_dir;
  std::string sysroot;
  // When set, the machine-wide registry store (registry.ini) and the system folders
  // (System32, SysWow64) live in this folder instead of below sysroot: the places a
  // per-user install uses when it may not write the machine's.
  std::string machine_fallback;

  static Roots FromEnvironment();
  // Every folder below one root: home/.config, home/.local/share, home/.run, root/sysroot.
  static Roots Under(const std::string& root);

  // config_home/tavolowifi: the client's per-user settings (the "low" folder).
  std::string LowDataDir() const;
  // data_home/tavolowifi: the client's roaming folder that setup clears and refills.
  std::string AppDataDir() const;
  // XDG_DESKTOP_DIR of config_home/user-dirs.dirs, else home/Desktop.
  std::string DesktopDir() const;
  // data_home/applications: where launchers of the programs menu live.
  std::string ProgramsDir() const;
  // config_home/autostart, or sysroot/etc/xdg/autostart for every user.
  std::string AutostartDir(bool system_wide) const;
  // The registry store: sysroot/var/lib/tavolowifi/registry.ini for the machine-wide
  // hives, config_home/tavolowifi/registry.ini for the current user's.
  std::string RegistryFile(bool machine) const;
  // sysroot/opt/tavolowifi-system/System32 (or SysWow64): the system folder the
  // driver package is copied to.
  std::string SystemDir(bool wow64) const;
  // home/.local/opt/TavoloWiFi: setup's default install directory (a per-user install).
  std::string DefaultInstallDir() const;
};

// a + "/" + b without doubling the separator; b may be empty.
std::string JoinPath(const std::string& a, const std::string& b);

}  // namespace tw::sys
