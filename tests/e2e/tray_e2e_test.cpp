// The windowed client with its tray: the real program on a virtual display of its own
// (Xvfb) and a private session bus on which this test is the panel's
// StatusNotifierWatcher. The item registers; its ContextMenu opens the tray menu at the
// pointer; a click on "退出" ends the process with 0 and takes the item off the bus.
// Skips where Xvfb, xdotool or dbus-daemon is missing.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cairo.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/harness.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/xvfb_display.h"

namespace tw::e2e {
namespace {

using Clock = std::chrono::steady_clock;

bool Installed(const char* program) {
  gchar* path = g_find_program_in_path(program);
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

// Iterates GLib's default context (the watcher's D-Bus calls) until `done` or 10 s.
template <typename Pred>
bool SpinUntil(Pred done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

std::string XRun(const std::string& display, const std::string& command) {
  std::string out;
  FILE* pipe = popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

TEST(TrayE2e, ContextMenuOpensTheTrayMenuAtThePointerAndQuitEndsTheProcess) {
  for (const char* program : {"Xvfb", "xdotool", "dbus-daemon"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());

  tw::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  const std::string display = xvfb.display();

  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    tw::test::StatusNotifierWatcher watcher(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(watcher.ok());
    watcher.Start();
    std::map<std::string, std::string> env = sandbox.Environment();
    env["DISPLAY"] = display;
    env["DBUS_SESSION_BUS_ADDRESS"] = g_test_dbus_get_bus_address(bus);
    env["TAVOLOWIFI_SERVICE_INI"] = sandbox.Path("no-service.ini");
    env["NO_AT_BRIDGE"] = "1";  // no accessibility bus on the private one
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    const pid_t client = fork();
    if (client == 0) {
      for (const std::string& e : env_strings) putenv(const_cast<char*>(e.c_str()));
      const std::string path = BinaryPath("tavolowifi");
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(SpinUntil([&] { return !watcher.service.empty(); }))
        << "the client's item never registered";
    // The embedded browser is loaded on the first navigation only: an idle client has no
    // WebKit in its memory.
    {
      std::ifstream maps("/proc/" + std::to_string(client) + "/maps");
      const std::string mapped((std::istreambuf_iterator<char>(maps)),
                               std::istreambuf_iterator<char>());
      EXPECT_FALSE(mapped.empty());
      EXPECT_EQ(mapped.find("libwebkit2gtk"), std::string::npos) << "WebKit loaded at start-up";
    }

    if (Installed("xcompmgr") && Installed("import")) {
      // The main window with its shadow on a composited screen, for a person to look at:
      // the pixels just outside the window's left edge darken once the compositor runs.
      const pid_t compositor = fork();
      if (compositor == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
      }
      const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "views";
      std::filesystem::create_directories(dir);
      const std::string png = (dir / "main-window-shadow.png").string();
      std::cout << "main window with its shadow: " << png << "\n";
      // Centred on 1280 x 1024: the window's left edge is x 128, its top y 162.
      auto brightness = [&](int x, int y) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
        int sum = -1;
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
          cairo_surface_flush(image);
          const auto* row =
              cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
          const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
          sum = static_cast<int>((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF));
        }
        cairo_surface_destroy(image);
        return sum;
      };
      bool shadowed = false;
      for (int i = 0; i < 50 && !shadowed; ++i) {
        XRun(display, "import -window root " + png);
        shadowed = brightness(126, 400) >= 0 && brightness(126, 400) < brightness(100, 400) - 10;
        if (!shadowed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(shadowed) << "no shadow beside the main window on a composited screen";
      kill(compositor, SIGTERM);
      waitpid(compositor, nullptr, 0);
    }

    ASSERT_TRUE(watcher.CallItemAndWait("ContextMenu", 1200, 1000));
    const std::string id = XRun(display, "xdotool search --sync --name 右键菜单");
    ASSERT_FALSE(id.empty()) << "no tray menu window";
    const std::string geometry =
        XRun(display, "xdotool getwindowgeometry " + id.substr(0, id.find('\n')));
    EXPECT_NE(geometry.find("Position: 1064,925"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 131x70"), std::string::npos) << geometry;

    // "退出", the menu's second item.
    XRun(display, "xdotool mousemove 1100 965 click 1");
    int status = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(client, &status, WNOHANG) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status)) {
      kill(client, SIGKILL);
      waitpid(client, &status, 0);
      ADD_FAILURE() << "the quit item did not end the client";
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_FALSE(watcher.ItemOnBus()) << "the tray item is gone";
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// Panels that show an item's menu themselves (most Wayland panels, GNOME's AppIndicator
// extension) read its com.canonical.dbusmenu object: the tray menu document's two items,
// in its words; "clicked" on 退出 ends the client with 0, as the document's item does.
TEST(TrayE2e, ItsMenuIsExportedForPanelsThatShowMenusThemselves) {
  for (const char* program : {"Xvfb", "dbus-daemon"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  tw::test::XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    tw::test::StatusNotifierWatcher watcher(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(watcher.ok());
    watcher.Start();
    std::map<std::string, std::string> env = sandbox.Environment();
    env["DISPLAY"] = xvfb.display();
    env["DBUS_SESSION_BUS_ADDRESS"] = g_test_dbus_get_bus_address(bus);
    env["TAVOLOWIFI_SERVICE_INI"] = sandbox.Path("no-service.ini");
    env["NO_AT_BRIDGE"] = "1";
    auto client = ChildProcess::Start({BinaryPath("tavolowifi")}, env, sandbox.Path("c.stderr"));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return !watcher.service.empty(); }))
        << "the client's item never registered";

    GVariant* menu = watcher.CallAndWait("/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                         "Get",
                                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(menu, nullptr);
    GVariant* path = nullptr;
    g_variant_get(menu, "(v)", &path);
    const std::string menu_path = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    g_variant_unref(menu);
    ASSERT_EQ(menu_path, "/MenuBar");

    GVariant* layout =
        watcher.CallAndWait(menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    std::map<std::string, int> ids;  // label -> id
    {
      guint revision = 0;
      GVariant* root = nullptr;
      g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) ids[label] = id;
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_EQ(ids.count("显示主界面"), 1u);
    ASSERT_EQ(ids.count("退出"), 1u);

    GVariant* done = watcher.CallAndWait(
        menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", ids["退出"], "clicked", g_variant_new_int32(0), 0u));
    if (done != nullptr) g_variant_unref(done);
    int status = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(client->pid(), &status, WNOHANG) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "退出 in the exported menu did not end the client";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace tw::e2e
