// An XSETTINGS manager of a test's own on the display named by DISPLAY: a child process
// that holds the _XSETTINGS_S0 selection and announces Gdk/WindowScalingFactor, as a
// desktop's settings daemon does when the user picks a scale for the screen. GTK reads it
// when it opens the display (start the manager first) and follows every change. Ended with
// the object.
#pragma once

#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/child_process.h"

namespace tw::test {

class XSettingsManager {
 public:
  explicit XSettingsManager(int scale) {
    int commands[2], ready[2];
    if (pipe(commands) != 0) return;
    if (pipe(ready) != 0) {
      close(commands[0]);
      close(commands[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(commands[1]);
      close(ready[0]);
      Serve(commands[0], ready[1], scale);
      _exit(0);
    }
    close(commands[0]);
    close(ready[1]);
    commands_ = commands[1];
    char byte = 0;
    ok_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~XSettingsManager() {
    if (commands_ >= 0) close(commands_);
    StopChild(pid_);
  }
  XSettingsManager(const XSettingsManager&) = delete;
  XSettingsManager& operator=(const XSettingsManager&) = delete;

  bool ok() const { return ok_; }
  // Announces a new scale; GTK hears of it through a property change.
  void SetScale(int scale) {
    const std::int32_t value = scale;
    if (commands_ >= 0 && write(commands_, &value, sizeof value) != sizeof value) ok_ = false;
  }

 private:
  // The settings property: byte order, serial, one integer setting.
  static std::string Settings(std::uint32_t serial, std::int32_t scale) {
    std::string out;
    auto u8 = [&](std::uint8_t v) { out.push_back(static_cast<char>(v)); };
    auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    const std::string name = "Gdk/WindowScalingFactor";
    u8(0);  // LSBFirst: the values below are in this machine's (little-endian) order
    out.append(3, '\0');
    u32(serial);
    u32(1);
    u8(0);  // an integer
    u8(0);
    u16(static_cast<std::uint16_t>(name.size()));
    out += name;
    out.append((4 - name.size() % 4) % 4, '\0');
    u32(serial);
    u32(static_cast<std::uint32_t>(scale));
    return out;
  }

  static void Serve(int commands, int ready, std::int32_t scale) {
    if (!gdk_init_check(nullptr, nullptr)) return;
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.width = attributes.height = 1;
    GdkWindow* owner = gdk_window_new(nullptr, &attributes, 0);
    const GdkAtom property = gdk_atom_intern_static_string("_XSETTINGS_SETTINGS");
    std::uint32_t serial = 0;
    auto announce = [&](std::int32_t value) {
      const std::string data = Settings(++serial, value);
      gdk_property_change(owner, property, property, 8, GDK_PROP_MODE_REPLACE,
                          reinterpret_cast<const guchar*>(data.data()),
                          static_cast<gint>(data.size()));
      gdk_display_flush(gdk_display_get_default());
    };
    announce(scale);
    gdk_selection_owner_set(owner, gdk_atom_intern_static_string("_XSETTINGS_S0"),
                            GDK_CURRENT_TIME, FALSE);
    gdk_display_sync(gdk_display_get_default());
    const char byte = 1;
    if (write(ready, &byte, 1) != 1) return;
    close(ready);
    while (read(commands, &scale, sizeof scale) == sizeof scale) announce(scale);
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  bool ok_ = false;
};

}  // namespace tw::test
