// The GTK backend with a desktop around it: a window manager (openbox), a compositing
// manager (xcompmgr) and a session bus with a StatusNotifierWatcher, each started by the
// test. Every test of this program runs on a display of its own (see tests/CMakeLists.txt),
// so starting them disturbs no other test. Without a display the tests skip.

#include <gtest/gtest.h>
// After gtest: Xlib defines None, which gtest uses as a name.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/shadow_bitmap.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/xsettings_manager.h"

namespace tw::desktop {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{10000};

class Recorder : public MessageHandler {
 public:
  struct Received {
    Msg msg;
    WParam wparam;
    LParam lparam;
  };
  std::vector<Received> received;
  LResult HandleMessage(Hwnd, Msg msg, WParam wparam, LParam lparam, bool&) override {
    received.push_back({msg, wparam, lparam});
    return 0;
  }
  std::vector<Received> Of(Msg msg) const {
    std::vector<Received> out;
    for (const auto& r : received) {
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
};

// The shown popup window of ours (the shadow's), or null.
GtkWidget* ShadowWindow() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* shadow = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    if (gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
      shadow = GTK_WIDGET(it->data);
    }
  }
  g_list_free(all);
  return shadow;
}

// A helper program on our display, ended with the test.
class Helper {
 public:
  explicit Helper(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execvp(args[0], args.data());
      _exit(127);
    }
  }
  ~Helper() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool OnPath(const char* program) {
  gchar* path = g_find_program_in_path(program);
  const bool found = path != nullptr;
  g_free(path);
  return found;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = CreateGtkDesktop();
    if (!desktop_) GTEST_SKIP() << "no display";
  }

  Hwnd Show(Recorder& handler, const char* title, Rect rect) {
    Hwnd hwnd = desktop_->CreateWindow(WindowSpec{"Test", title, rect, 0}, &handler);
    EXPECT_NE(hwnd, 0u);
    desktop_->ShowWindow(hwnd, true);
    EXPECT_TRUE(desktop_->RunUntil([&] { return !handler.Of(WM_PAINT).empty(); }, kPatience));
    return hwnd;
  }

  static GtkWindow* Toplevel(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t != nullptr && std::string(t) == title) found = GTK_WINDOW(it->data);
    }
    g_list_free(all);
    return found;
  }

  // Index of the window in the window manager's stacking order (bottom first), or -1.
  static int StackIndex(const char* title) {
    GtkWindow* window = Toplevel(title);
    if (window == nullptr) return -1;
    const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
    GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
    int index = -1, i = 0;
    for (GList* it = stack; it != nullptr; it = it->next, ++i) {
      if (GDK_WINDOW_XID(GDK_WINDOW(it->data)) == xid) index = i;
      g_object_unref(it->data);
    }
    g_list_free(stack);
    return index;
  }

  bool StartWindowManager() {
    if (!OnPath("openbox")) return false;
    wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"});
    return desktop_->RunUntil(
        [] {
          // openbox names its theme on the root window once it has read its configuration,
          // just before it starts managing windows; a window mapped earlier may be left
          // mapped but never exposed.
          if (!gdk_x11_screen_supports_net_wm_hint(
                  gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN")))
            return false;
          GdkAtom type = nullptr;
          gint format = 0, length = 0;
          guchar* data = nullptr;
          const bool themed = gdk_property_get(gdk_get_default_root_window(),
                                               gdk_atom_intern_static_string("_OB_THEME"), GDK_NONE,
                                               0, 1024, FALSE, &type, &format, &length, &data);
          g_free(data);
          return themed;
        },
        kPatience);
  }

  std::unique_ptr<Desktop> desktop_;
  std::optional<Helper> wm_;
};

TEST_F(FrameTest, MinimiseIconifiesAndBringToFrontRestoresAndRaises) {
  if (!StartWindowManager()) GTEST_SKIP() << "no openbox";
  Recorder a_handler, b_handler;
  Hwnd a = Show(a_handler, "frame-a", {100, 100, 500, 400});
  Hwnd b = Show(b_handler, "frame-b", {150, 150, 550, 450});
  ASSERT_TRUE(
      desktop_->RunUntil([&] { return StackIndex("frame-b") > StackIndex("frame-a"); }, kPatience));

  // The system command's default processing asks the window manager to iconify.
  desktop_->SendMessage(a, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(desktop_->RunUntil([&] { return desktop_->IsMinimized(a); }, kPatience));
  EXPECT_FALSE(desktop_->IsMinimized(b));

  // A second start: de-iconified, above the other window, with the keyboard.
  desktop_->BringToFront(a);
  EXPECT_TRUE(desktop_->RunUntil(
      [&] { return !desktop_->IsMinimized(a) && StackIndex("frame-a") > StackIndex("frame-b"); },
      kPatience));
  EXPECT_EQ(desktop_->GetFocus(), a);

  // Also from hidden (closed to the tray).
  desktop_->ShowWindow(a, false);
  desktop_->BringToFront(a);
  EXPECT_TRUE(desktop_->IsVisible(a));
  EXPECT_TRUE(desktop_->RunUntil(
      [&] { return gtk_widget_get_mapped(GTK_WIDGET(Toplevel("frame-a"))); }, kPatience));
}

TEST_F(FrameTest, ShadowFollowsItsParentWhileTheScreenIsComposited) {
  if (!OnPath("xcompmgr")) GTEST_SKIP() << "no xcompmgr";
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_FALSE(gdk_screen_is_composited(screen)) << "this display has a compositor already";

  Recorder handler;
  Hwnd hwnd = Show(handler, "shadowed", {200, 150, 600, 450});
  desktop_->AttachShadow(hwnd, ClientShadowParams());
  desktop_->Pump();
  EXPECT_EQ(desktop_->ShadowRect(hwnd).Width(), 0) << "an RGBA window needs a compositor";

  Helper compositor({"xcompmgr"});
  ASSERT_TRUE(desktop_->RunUntil([&] { return gdk_screen_is_composited(screen); }, kPatience));
  const Rect expected{196, 146, 604, 454};
  auto placed = [&](const Rect& r) {
    const Rect now = desktop_->ShadowRect(hwnd);
    return now.left == r.left && now.top == r.top && now.right == r.right && now.bottom == r.bottom;
  };
  EXPECT_TRUE(desktop_->RunUntil([&] { return placed(expected); }, kPatience));

  // The shadow window is where it says, on the X server.
  GtkWidget* shadow = ShadowWindow();
  ASSERT_NE(shadow, nullptr);
  int x = 0, y = 0;
  EXPECT_TRUE(desktop_->RunUntil(
      [&] {
        gdk_window_get_origin(gtk_widget_get_window(shadow), &x, &y);
        return x == 196 && y == 146;
      },
      kPatience))
      << x << "," << y;

  // Moves are followed; a bigger window gets a bigger shadow.
  desktop_->MoveWindow(hwnd, {300, 200, 700, 500});
  EXPECT_TRUE(desktop_->RunUntil([&] { return placed({296, 196, 704, 504}); }, kPatience));
  desktop_->MoveWindow(hwnd, {300, 200, 800, 560});
  EXPECT_TRUE(desktop_->RunUntil([&] { return placed({296, 196, 804, 564}); }, kPatience));

  // Hidden with its parent, back with it.
  desktop_->ShowWindow(hwnd, false);
  EXPECT_TRUE(
      desktop_->RunUntil([&] { return desktop_->ShadowRect(hwnd).Width() == 0; }, kPatience));
  desktop_->ShowWindow(hwnd, true);
  EXPECT_TRUE(desktop_->RunUntil([&] { return placed({296, 196, 804, 564}); }, kPatience));

  // The compositor goes: so does the shadow.
  compositor.Stop();
  EXPECT_TRUE(
      desktop_->RunUntil([&] { return desktop_->ShadowRect(hwnd).Width() == 0; }, kPatience));
}

TEST_F(FrameTest, TrayItemRegistersWithTheWatcherAndForwardsItsRequests) {
  // A private session bus for this test only.
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    Recorder owner;
    constexpr Msg kTrayNotify = WM_USER + 2;
    Hwnd hwnd = Show(owner, "tray-owner", {10, 10, 210, 110});
    ASSERT_TRUE(desktop_->AddTrayIcon(hwnd, kTrayNotify, "塔沃WiFi", ""));
    // No watcher yet, and Xvfb has no system tray: the icon is nowhere, which the client
    // must know (closing then minimises instead of hiding).
    desktop_->RunUntil([] { return false; }, milliseconds(200));
    EXPECT_EQ(desktop_->GetTrayHost(), TrayHost::kNone);

    // A panel starts: the item registers with its watcher.
    tw::test::StatusNotifierWatcher watcher(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(watcher.ok());
    watcher.Start();
    ASSERT_TRUE(desktop_->RunUntil(
        [&] { return desktop_->GetTrayHost() == TrayHost::kStatusNotifier; }, kPatience));
    ASSERT_FALSE(watcher.service.empty());
    auto run_until = [&](const std::function<bool()>& done) {
      desktop_->RunUntil(done, kPatience);
    };
    EXPECT_EQ(watcher.ItemText("ToolTip", run_until), "塔沃WiFi");
    EXPECT_EQ(watcher.ItemText("Status", run_until), "Active");

    // The right button and the activation reach the owner with their screen points.
    watcher.CallItem("ContextMenu", 1200, 1000);
    watcher.CallItem("Activate", 30, 40);
    ASSERT_TRUE(desktop_->RunUntil([&] { return owner.Of(kTrayNotify).size() == 2; }, kPatience));
    const auto requests = owner.Of(kTrayNotify);
    EXPECT_EQ(requests[0].lparam, static_cast<LParam>(WM_RBUTTONDOWN));
    EXPECT_EQ(PointX(static_cast<LParam>(requests[0].wparam)), 1200);
    EXPECT_EQ(PointY(static_cast<LParam>(requests[0].wparam)), 1000);
    EXPECT_EQ(requests[1].lparam, static_cast<LParam>(WM_LBUTTONDBLCLK));
    EXPECT_EQ(PointX(static_cast<LParam>(requests[1].wparam)), 30);

    // Removing the icon takes the item off the bus, which is how the watcher learns it.
    desktop_->RemoveTrayIcon(hwnd);
    EXPECT_TRUE(desktop_->RunUntil([&] { return !watcher.ItemOnBus(); }, kPatience));
    EXPECT_EQ(desktop_->GetTrayHost(), TrayHost::kNone);
    desktop_->DestroyWindow(hwnd);
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// The tray item's picture comes at the sizes panels draw it (16 to 64 pixels: 22 at scale
// 1 is 44 at scale 2), each the whole picture in the protocol's ARGB order; once the
// package's icon is in the theme, the item names it (the panel then draws it at any scale).
TEST_F(FrameTest, TrayItemOffersItsIconAtEverySizeAndByNameOnceInstalled) {
  constexpr char kAppIcon[] = "com.tavolowifi.TavoloWiFi";
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (gtk_icon_theme_has_icon(theme, kAppIcon)) GTEST_SKIP() << "the package is installed";
  // 64 x 64: the left half opaque red, the right half transparent.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  for (int y = 0; y < 64; ++y) {
    guchar* row = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture);
    for (int x = 0; x < 64; ++x) {
      const guchar pixel[4] = {255, 0, 0, static_cast<guchar>(x < 32 ? 255 : 0)};
      std::memcpy(row + x * 4, pixel, 4);
    }
  }
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &png, &png_size, "png", nullptr, nullptr));
  g_object_unref(picture);
  const std::string png_bytes(png, png_size);
  g_free(png);

  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  {
    Recorder owner;
    Hwnd hwnd = Show(owner, "tray-owner", {10, 10, 210, 110});
    tw::test::StatusNotifierWatcher watcher(g_test_dbus_get_bus_address(bus));
    ASSERT_TRUE(watcher.ok());
    watcher.Start();
    auto run_until = [&](const std::function<bool()>& done) {
      desktop_->RunUntil(done, kPatience);
    };
    ASSERT_TRUE(desktop_->AddTrayIcon(hwnd, WM_USER + 2, "塔沃WiFi", png_bytes));
    ASSERT_TRUE(desktop_->RunUntil(
        [&] { return desktop_->GetTrayHost() == TrayHost::kStatusNotifier; }, kPatience));
    EXPECT_EQ(watcher.ItemText("IconName", run_until), "") << "the pictures are the icon";

    GVariant* pixmaps = watcher.ItemProperty("IconPixmap", run_until);
    ASSERT_NE(pixmaps, nullptr);
    std::vector<int> sizes;
    GVariantIter iter;
    g_variant_iter_init(&iter, pixmaps);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
      sizes.push_back(width);
      gsize n = 0;
      const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
      EXPECT_EQ(height, width);
      ASSERT_EQ(n, static_cast<gsize>(width * height * 4)) << width;
      // A pixel a quarter of the way across the middle row, and one three quarters across.
      const guchar* left = argb + (height / 2 * width + width / 4) * 4;
      const guchar* right = argb + (height / 2 * width + width * 3 / 4) * 4;
      EXPECT_EQ(left[0], 255) << width << ": alpha first";
      EXPECT_EQ(left[1], 255) << width << ": then red";
      EXPECT_EQ(left[2], 0) << width;
      EXPECT_EQ(left[3], 0) << width;
      EXPECT_EQ(right[0], 0) << width << ": the transparent half";
      g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    desktop_->RemoveTrayIcon(hwnd);

    // The package installs its icon into the hicolor theme: a fresh item names it.
    char pattern[] = "/tmp/tw_icons_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string icons = pattern;
    const std::string apps = icons + "/hicolor/48x48/apps";
    ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
    ASSERT_TRUE(g_file_set_contents((apps + "/" + kAppIcon + ".png").c_str(), png_bytes.data(),
                                    static_cast<gssize>(png_bytes.size()), nullptr));
    const char index[] =
        "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
        "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n";
    ASSERT_TRUE(g_file_set_contents((icons + "/hicolor/index.theme").c_str(), index, -1, nullptr));
    gtk_icon_theme_prepend_search_path(theme, icons.c_str());
    ASSERT_TRUE(gtk_icon_theme_has_icon(theme, kAppIcon));
    ASSERT_TRUE(desktop_->AddTrayIcon(hwnd, WM_USER + 2, "塔沃WiFi", png_bytes));
    ASSERT_TRUE(desktop_->RunUntil(
        [&] { return desktop_->GetTrayHost() == TrayHost::kStatusNotifier; }, kPatience));
    EXPECT_EQ(watcher.ItemText("IconName", run_until), kAppIcon);
    desktop_->RemoveTrayIcon(hwnd);
    desktop_->DestroyWindow(hwnd);
    std::filesystem::remove_all(icons);
  }
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

// A menu popup holds the pointer while it runs: real clicks (the X server's, through
// xdotool) inside reach it; one outside it, here on its owner, takes the keyboard away from
// it (on which menus close), also with no window manager to move the focus.
TEST_F(FrameTest, MenuPopupClosesOnARealClickOutsideIt) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  struct Menu : Recorder {
    Desktop* desktop = nullptr;
    LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& h) override {
      Recorder::HandleMessage(hwnd, msg, wparam, lparam, h);
      if (msg == WM_KILLFOCUS) desktop->PostMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
  };
  struct Owner : Recorder {
    std::function<void()> on_tick;
    LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& h) override {
      Recorder::HandleMessage(hwnd, msg, wparam, lparam, h);
      if (msg == WM_TIMER && on_tick) on_tick();
      return 0;
    }
  };
  Owner owner;
  Menu menu;
  menu.desktop = desktop_.get();
  const Hwnd hwnd = Show(owner, "menu-owner", Rect{0, 0, 400, 400});
  const Hwnd menu_hwnd = desktop_->CreateWindow(
      WindowSpec{"Menu", "menu", Rect{100, 100, 200, 160}, hwnd, true, true}, &menu);
  ASSERT_NE(menu_hwnd, 0u);
  // The clicks come from another process while the menu's loop runs: one inside, then,
  // once the loop has handled it, one outside.
  std::thread clicks;
  std::atomic<int> step{0};
  std::atomic<bool> inside_seen{false};
  std::size_t presses_before_outside = 0;
  bool killed_before_outside = false;
  owner.on_tick = [&] {
    GtkWindow* window = Toplevel("menu");
    if (step == 1 && !inside_seen) {
      presses_before_outside = menu.Of(WM_LBUTTONDOWN).size();
      killed_before_outside = !menu.Of(WM_KILLFOCUS).empty();
      if (presses_before_outside > 0 || killed_before_outside) inside_seen = true;
    }
    if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window)) || clicks.joinable()) {
      return;
    }
    clicks = std::thread([&] {
      std::this_thread::sleep_for(milliseconds(100));  // the grab follows the mapping
      std::system("xdotool mousemove 150 130 click 1");
      step = 1;
      for (int i = 0; i < 100 && !inside_seen; ++i) std::this_thread::sleep_for(milliseconds(20));
      std::system("xdotool mousemove 30 300 click 1");
      step = 2;
    });
  };
  desktop_->SetTimer(hwnd, 1, 20);
  std::atomic<bool> returned{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(milliseconds(50));
    if (!returned) desktop_->PostQuitMessage(1);
  });
  desktop_->RunModal(hwnd, menu_hwnd);
  returned = true;
  watchdog.join();
  if (clicks.joinable()) clicks.join();
  EXPECT_FALSE(killed_before_outside) << "the click inside closed the menu";
  EXPECT_EQ(presses_before_outside, 1u) << "the click inside did not reach the menu";
  EXPECT_FALSE(desktop_->IsWindow(menu_hwnd)) << "the click outside left the menu open";
  EXPECT_EQ(menu.Of(WM_LBUTTONDOWN).size(), 1u) << "the click outside counted as one inside";
  EXPECT_TRUE(owner.Of(WM_LBUTTONDOWN).empty()) << "the click outside reached the owner";
}

// The screen's scale changes under a shown window, as a settings daemon changes it when the
// user picks another scale (or the window moves to a screen of another scale): the window
// is painted again at the new scale with its place and size kept in units, and its shadow
// is rebuilt in device pixels, as sharp as the window, not the old picture enlarged.
TEST(FrameScaleTest, WindowAndShadowFollowTheScreensScale) {
  if (!OnPath("xcompmgr")) GTEST_SKIP() << "no xcompmgr";
  if (g_getenv("GDK_SCALE") != nullptr) GTEST_SKIP() << "GDK_SCALE fixes the scale";
  test::XSettingsManager settings(1);  // before GTK opens the display
  ASSERT_TRUE(settings.ok());
  std::unique_ptr<Desktop> desktop = CreateGtkDesktop();
  if (!desktop) GTEST_SKIP() << "no display";
  Helper compositor({"xcompmgr"});
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_TRUE(desktop->RunUntil([&] { return gdk_screen_is_composited(screen); }, kPatience));

  // The device scale of the surface of each paint.
  struct Painter : MessageHandler {
    std::vector<double> scales;
    LResult HandleMessage(Hwnd, Msg msg, WParam, LParam lparam, bool& handled) override {
      if (msg != WM_PAINT || lparam == 0) return 0;
      auto* cr = reinterpret_cast<cairo_t*>(lparam);
      double x = 0, y = 0;
      cairo_surface_get_device_scale(cairo_get_target(cr), &x, &y);
      scales.push_back(x);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      handled = true;
      return 0;
    }
  } painter;
  const Rect rect{200, 150, 600, 450};
  const Hwnd hwnd = desktop->CreateWindow(WindowSpec{"Test", "scaled", rect, 0}, &painter);
  ASSERT_NE(hwnd, 0u);
  desktop->ShowWindow(hwnd, true);
  const ShadowParams params = ClientShadowParams();
  desktop->AttachShadow(hwnd, params);

  // The shadow window lies around the window (in units: GTK keeps an X window's place in
  // device pixels as the scale changes, so its place in units changes with it) and shows
  // BuildShadowBitmap of the window at `scale`, pixel for pixel.
  auto shows_shadow_at = [&](int scale) {
    GtkWidget* shadow = ShadowWindow();
    if (shadow == nullptr || gtk_widget_get_scale_factor(shadow) != scale) return false;
    const Rect window = desktop->GetWindowRect(hwnd);
    const Rect shadow_rect{window.left - params.size, window.top - params.size,
                           window.right + params.size, window.bottom + params.size};
    const Rect placed = desktop->ShadowRect(hwnd);
    if (placed.left != shadow_rect.left || placed.top != shadow_rect.top ||
        placed.Width() != shadow_rect.Width() || placed.Height() != shadow_rect.Height()) {
      return false;
    }
    ShadowParams device = params;
    device.size *= scale;
    device.sharpness *= scale;
    const ShadowImage expected =
        BuildShadowBitmap({rect.Width() * scale, rect.Height() * scale, {}}, device);
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(gtk_widget_get_window(shadow), 0, 0,
                                                  shadow_rect.Width(), shadow_rect.Height());
    if (shown == nullptr) return false;
    bool same = gdk_pixbuf_get_width(shown) == expected.width &&
                gdk_pixbuf_get_height(shown) == expected.height &&
                gdk_pixbuf_get_has_alpha(shown);
    for (int y = 0; same && y < expected.height; ++y) {
      const guchar* row = gdk_pixbuf_read_pixels(shown) + y * gdk_pixbuf_get_rowstride(shown);
      for (int x = 0; same && x < expected.width; ++x) {
        same = std::abs(row[x * 4 + 3] - expected.AlphaAt(x, y)) <= 1;
      }
    }
    g_object_unref(shown);
    return same;
  };
  EXPECT_TRUE(desktop->RunUntil([&] { return shows_shadow_at(1); }, kPatience))
      << "the shadow at scale 1";
  ASSERT_FALSE(painter.scales.empty());
  EXPECT_EQ(painter.scales.back(), 1);

  for (int scale : {2, 1}) {
    settings.SetScale(scale);
    EXPECT_TRUE(desktop->RunUntil(
        [&] { return !painter.scales.empty() && painter.scales.back() == scale; }, kPatience))
        << "the window was not painted again at scale " << scale;
    EXPECT_TRUE(desktop->RunUntil([&] { return shows_shadow_at(scale); }, kPatience))
        << "the shadow at scale " << scale;
    const Rect now = desktop->GetWindowRect(hwnd);
    EXPECT_EQ(now.Width(), rect.Width()) << "at scale " << scale;
    EXPECT_EQ(now.Height(), rect.Height()) << "at scale " << scale;
  }
  desktop->DestroyWindow(hwnd);
}

}  // namespace
}  // namespace tw::desktop
