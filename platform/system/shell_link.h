// Shell links realised as freedesktop launchers (Desktop Entry Specification 1.5):
// a "Type=Application" entry whose Exec runs the target in its working directory.
#pragma once

#include <string>

namespace tw::sys {

struct ShellLink {
  std::string target;       // the program the link starts (absolute path)
  std::string working_dir;  // empty: the target's folder
  std::string name;         // shown name; empty: the link file's base name
  std::string icon;         // empty: none
  bool autostart = false;   // adds X-GNOME-Autostart-enabled=true for autostart folders
};

// Writes link_path (a ".desktop" file, mode 0755 so desktops treat it as trusted),
// replacing an existing file. Missing folders are created. False when it cannot be written
// or the target is empty.
bool CreateShellLink(const std::string& link_path, const ShellLink& link);

// The Exec value that runs target: the path quoted and escaped as the specification asks.
std::string DesktopExecFor(const std::string& target);

}  // namespace tw::sys
