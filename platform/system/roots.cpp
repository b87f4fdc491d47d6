/*
 * Builds the base folders either from the environment or below one test root. From the
 * environment, HOME falls back to the password database and then to "/", and the XDG and sysroot
 * variables are read. Every program-specific path is then derived from those bases with JoinPath.
 * The fields are plain data, so a caller may set machine_fallback afterwards to redirect the
 * machine registry file and the system folders.
 */
#include "platform/system/roots.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/system/files.h"

namespace tw::sys {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty, which the callers treat like a variable set to an empty
  // value.
  return v ? std::string(v) : std::string();
}

// XDG base directories must be absolute; a relative value is ignored (XDG Base Directory
// Specification 0.8).
std::string AbsoluteOr(const std::string& value, const std::string& fallback) {
  return !value.empty() && value.front() == '/' ? value : fallback;
}

std::string StripSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string JoinPath(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  // Example: ("/home/u/", "/.config") gives "/home/u/.config". With a = "/", the left side strips
  // to empty, giving "/.config". An empty b returns a untouched, trailing slash included.
  std::string left = a;
  while (!left.empty() && left.back() == '/') left.pop_back();
  std::size_t start = 0;
  while (start < b.size() && b[start] == '/') ++start;
  return left + "/" + b.substr(start);
}

Roots Roots::FromEnvironment() {
  Roots r;
  r.home = Env("HOME");
  if (r.home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) r.home = pw->pw_dir;
  }
  if (r.home.empty()) r.home = "/";
  r.home = StripSlash(r.home);
  r.config_home = StripSlash(AbsoluteOr(Env("XDG_CONFIG_HOME"), JoinPath(r.home, ".config")));
  r.data_home = StripSlash(AbsoluteOr(Env("XDG_DATA_HOME"), JoinPath(r.home, ".local/share")));
  // runtime_dir falls back to "/tmp" itself, not to a folder below home.
  r.runtime_dir = StripSlash(AbsoluteOr(Env("XDG_RUNTIME_DIR"), "/tmp"));
  r.sysroot = StripSlash(AbsoluteOr(Env("TAVOLOWIFI_SYSROOT"), "/"));
  return r;
}

Roots Roots::Under(const std::string& root) {
  Roots r;
  r.home = StripSlash(root);
  r.config_home = JoinPath(r.home, ".config");
  r.data_home = JoinPath(r.home, ".local/share");
  // No variable is read here, unlike FromEnvironment. runtime_dir lies under the root and
  // machine_fallback stays empty.
  r.runtime_dir = JoinPath(r.home, ".run");
  r.sysroot = JoinPath(r.home, "sysroot");
  return r;
}

std::string Roots::LowDataDir() const { return JoinPath(config_home, "tavolowifi"); }
std::string Roots::AppDataDir() const { return JoinPath(data_home, "tavolowifi"); }
std::string Roots::ProgramsDir() const { return JoinPath(data_home, "applications"); }

std::string Roots::DesktopDir() const {
  // xdg-user-dirs writes lines such as XDG_DESKTOP_DIR="$HOME/Desktop".
  // Read without blocking and only when it is a regular file: a FIFO there must not hold
  // whoever asks for the desktop.
  std::istringstream in(
      ReadRegularFile(JoinPath(config_home, "user-dirs.dirs"), 1 << 20).value_or(std::string()));
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(prefix, 0) != 0) continue;
    std::size_t close = line.find('"', prefix.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), close - prefix.size());
    // The first line with a closing quote and a usable value wins. "$HOME/Desktop" takes substr(5)
    // = "/Desktop", which is joined to home. A value that is neither $HOME-based nor absolute is
    // skipped, and a missing or unreadable file gives an empty stream and so the home/Desktop
    // fallback.
    if (value.rfind("$HOME", 0) == 0) return StripSlash(JoinPath(home, value.substr(5)));
    if (!value.empty() && value.front() == '/') return StripSlash(value);
  }
  return JoinPath(home, "Desktop");
}

std::string Roots::AutostartDir(bool system_wide) const {
  return system_wide ? JoinPath(sysroot, "etc/xdg/autostart") : JoinPath(config_home, "autostart");
}

std::string Roots::RegistryFile(bool machine) const {
  // machine_fallback redirects only the machine file; the user's file always stays under
  // config_home.
  if (machine && !machine_fallback.empty()) return JoinPath(machine_fallback, "registry.ini");
  return machine ? JoinPath(sysroot, "var/lib/tavolowifi/registry.ini")
                 : JoinPath(config_home, "tavolowifi/registry.ini");
}

std::string Roots::SystemDir(bool wow64) const {
  if (!machine_fallback.empty()) {
    return JoinPath(machine_fallback, wow64 ? "SysWow64" : "System32");
  }
  return JoinPath(sysroot,
                  wow64 ? "opt/tavolowifi-system/SysWow64" : "opt/tavolowifi-system/System32");
}

std::string Roots::DefaultInstallDir() const { return JoinPath(home, ".local/opt/TavoloWiFi"); }

}  // namespace tw::sys
