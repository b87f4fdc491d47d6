/*
 * Writes freedesktop launchers. CreateShellLink assembles the [Desktop Entry] text, quoting the
 * target for Exec with DesktopExecFor and then escaping every value with EscapeValue. It hands the
 * result to WriteFileAtomically with mode 0755.
 */
#include "platform/system/shell_link.h"

#include "platform/system/files.h"

namespace tw::sys {
namespace {

// Escapes of a string value in a desktop entry (freedesktop Desktop Entry Specification, "Possible value types").
std::string EscapeValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind(".desktop");
  // Only a trailing ".desktop" (8 characters) is cut: "/x/TavoloWiFi.desktop" gives "TavoloWiFi".
  if (dot != std::string::npos && dot + 8 == name.size()) name.resize(dot);
  return name;
}

}  // namespace

std::string DesktopExecFor(const std::string& target) {
  // Inside a quoted argument ", `, $ and \ take a backslash; % is a field code and doubles.
  std::string arg = "\"";
  for (char c : target) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  return arg;
}

bool CreateShellLink(const std::string& link_path, const ShellLink& link) {
  if (link_path.empty() || link.target.empty()) return false;
  std::string dir = link.working_dir;
  if (dir.empty()) {
    std::size_t slash = link.target.find_last_of('/');
    // The folder keeps its trailing slash ("/opt/app/run" gives "/opt/app/"), and a target without
    // '/' gives no Path line.
    dir = slash == std::string::npos ? std::string() : link.target.substr(0, slash + 1);
  }
  std::string name = link.name.empty() ? BaseName(link_path) : link.name;
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.5\n";
  text += "Name=" + EscapeValue(name) + "\n";
  // Two escaping layers apply: a backslash in the target becomes two in the Exec argument and four
  // in the file, because the value escape doubles each one again.
  text += "Exec=" + EscapeValue(DesktopExecFor(link.target)) + "\n";
  if (!dir.empty()) text += "Path=" + EscapeValue(dir) + "\n";
  if (!link.icon.empty()) text += "Icon=" + EscapeValue(link.icon) + "\n";
  text += "Terminal=false\n";
  if (link.autostart) text += "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(link_path, text, 0755);
}

}  // namespace tw::sys
