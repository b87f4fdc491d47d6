// The GTK backend under a Wayland compositor (weston, headless, on a socket of this test's
// own): a menu with an anchor is an xdg popup of its owner placed below the anchor by the
// compositor and closes when the compositor takes it away, an owned dialog is a transient
// dialog, the queue keeps moving while either
// is open, Escape closes them, and presenting a window hands on the activation token; all
// without a GTK warning or critical. GTK opens one display per process, so each case runs
// in a child of this program (GtkWaylandChild.*) that the parent starts on the compositor
// and whose standard error it reads. Skips without weston.

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "tests/support/weston_headless.h"

namespace tw::desktop {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kPatience{10000};
constexpr char kChildVariable[] = "TW_WAYLAND_CHILD";

// --- the child's side ---------------------------------------------------------------------

class Handler : public MessageHandler {
 public:
  std::function<std::optional<LResult>(Hwnd, Msg, WParam, LParam)> on;
  int paints = 0;
  double scale = 0;  // the device scale of the last paint's surface
  LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override {
    if (msg == WM_PAINT && lparam != 0) {
      ++paints;
      double y = 0;
      cairo_surface_get_device_scale(cairo_get_target(reinterpret_cast<cairo_t*>(lparam)), &scale,
                                     &y);
      cairo_set_source_rgb(reinterpret_cast<cairo_t*>(lparam), 0.2, 0.4, 0.8);
      cairo_paint(reinterpret_cast<cairo_t*>(lparam));
    }
    if (on) {
      if (auto result = on(hwnd, msg, wparam, lparam)) {
        handled = true;
        return *result;
      }
    }
    return 0;
  }
};

GtkWindow* Toplevel(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t != nullptr && std::strcmp(t, title) == 0) found = GTK_WINDOW(it->data);
  }
  g_list_free(all);
  return found;
}

// True while the test hands GTK an event of its own making (PressEscape).
std::atomic<bool> synthesizing{false};

// GDK's remarks on an event that holds no device are the test's doing while it synthesizes
// one (the seat-less compositor has no keyboard to give it): kept out of the output that is
// checked. Everything else is written as GLib writes it.
GLogWriterOutput FilterWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (synthesizing) {
    for (gsize i = 0; i < n; ++i) {
      if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
      const char* message = static_cast<const char*>(fields[i].value);
      if (std::strstr(message, "not holding a GdkDevice") != nullptr ||
          std::strstr(message, "GDK_IS_DEVICE (device)") != nullptr) {
        return G_LOG_WRITER_HANDLED;
      }
    }
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

// Escape as GDK hands a key to GTK (the headless compositor has no keyboard to press).
void PressEscape(GtkWindow* window) {
  synthesizing = true;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.keyval = GDK_KEY_Escape;
  event->key.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (seat != nullptr && gdk_seat_get_keyboard(seat) != nullptr) {
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  }
  gtk_main_do_event(event);
  gdk_event_free(event);
  synthesizing = false;
}

// What the compositor made of a popup's placement: GDK's "moved-to-rect", relative to the
// parent.
struct Placement {
  bool seen = false;
  GdkRectangle final_rect{};
};

class WaylandChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by GtkWayland.* only";
    g_log_set_writer_func(&FilterWriter, nullptr, nullptr);  // one test per child process
    desktop_ = CreateGtkDesktop();
    ASSERT_NE(desktop_, nullptr) << "no Wayland display";
    ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()));
  }

  Hwnd ShowOwner(Handler& owner) {
    const Hwnd hwnd =
        desktop_->CreateWindow(WindowSpec{"Owner", "owner", Rect{100, 100, 500, 400}}, &owner);
    EXPECT_NE(hwnd, 0u);
    desktop_->ShowWindow(hwnd, true);
    EXPECT_TRUE(desktop_->RunUntil([&] { return owner.paints > 0; }, kPatience));
    return hwnd;
  }

  // How the popup is ended once it is checked.
  enum class End {
    kEscape,    // a press of Escape in it
    kWithdraw,  // the compositor takes it away (what GDK does on an xdg popup's "done")
  };

  // Opens `spec` from a posted message, as the client opens its popups (which close on
  // Escape and on losing the focus); `while_open` runs on each tick of the owner's timer
  // while the popup's loop runs, and the popup is ended as `end` says once it returns true.
  // True when the loop ended by the popup's own close.
  bool RunPopup(Hwnd owner_hwnd, Handler& owner, WindowSpec spec,
                const std::function<bool(GtkWindow* popup)>& while_open, int* ticks_open,
                const std::function<void(GtkWindow* popup)>& created = nullptr,
                End end = End::kEscape) {
    constexpr Msg kOpen = WM_USER + 1;
    constexpr std::uintptr_t kTick = 3;
    Handler popup;
    popup.on = [&](Hwnd hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
      if ((msg == WM_KEYDOWN && wparam == static_cast<WParam>(VK_ESCAPE)) || msg == WM_KILLFOCUS) {
        desktop_->PostMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
      }
      return std::nullopt;
    };
    popup_handler_ = &popup;
    bool open = false, returned = false, escaped = false, forced = false;
    spec.owner = owner_hwnd;
    owner.on = [&](Hwnd hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
      if (msg == kOpen) {
        const Hwnd popup_hwnd = desktop_->CreateWindow(spec, &popup);
        if (popup_hwnd == 0) return 0;
        popup_hwnd_ = popup_hwnd;
        if (created) created(Toplevel(spec.title.c_str()));
        open = true;
        desktop_->RunModal(hwnd, popup_hwnd);
        open = false;
        returned = true;
        return 0;
      }
      if (msg == WM_TIMER && wparam == kTick && open) {
        ++*ticks_open;
        if (*ticks_open > 200) {  // it never ended as asked: end the loop, the checks fail
          forced = true;
          desktop_->PostMessage(popup_hwnd_, WM_CLOSE, 0, 0);
          return 0;
        }
        GtkWindow* window = Toplevel(spec.title.c_str());
        if (!escaped && window != nullptr && popup.paints > 0 && while_open(window)) {
          escaped = true;
          if (end == End::kEscape) {
            PressEscape(window);
          } else {
            gdk_window_hide(gtk_widget_get_window(GTK_WIDGET(window)));
          }
        }
        return 0;
      }
      return std::nullopt;
    };
    desktop_->SetTimer(owner_hwnd, kTick, 30);
    desktop_->PostMessage(owner_hwnd, kOpen, 0, 0);
    const bool done = desktop_->RunUntil([&] { return returned; }, kPatience);
    desktop_->KillTimer(owner_hwnd, kTick);
    owner.on = nullptr;
    popup_handler_ = nullptr;
    return done && escaped && !forced;
  }

  // Records where the compositor places `popup` (GDK's "moved-to-rect") from its
  // realization on.
  static void ListenForPlacement(GtkWindow* popup, Placement* placement) {
    ASSERT_NE(popup, nullptr);
    g_signal_connect(popup, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       g_signal_connect(
                           gtk_widget_get_window(widget), "moved-to-rect",
                           G_CALLBACK(+[](GdkWindow*, GdkRectangle*, GdkRectangle* final_rect,
                                          gboolean, gboolean, gpointer data) {
                             auto* p = static_cast<Placement*>(data);
                             p->seen = true;
                             p->final_rect = *final_rect;
                           }),
                           data);
                     }),
                     placement);
  }

  std::unique_ptr<Desktop> desktop_;
  Hwnd popup_hwnd_ = 0;
  Handler* popup_handler_ = nullptr;  // the open popup's, while RunPopup runs
};

TEST_F(WaylandChild, MenuWithAnAnchorIsAPopupOfItsOwnerBelowTheAnchor) {
  Handler owner;
  const Hwnd owner_hwnd = ShowOwner(owner);
  GtkWindow* owner_window = Toplevel("owner");
  ASSERT_NE(owner_window, nullptr);

  // Where a seat-less compositor's pointer is (0, 0): the rect alone would put the menu
  // off the screen.
  WindowSpec spec{"Menu", "menu", Rect{-133, 0, 0, 150}};
  spec.topmost = spec.tool_window = true;
  spec.anchor = Rect{300, 10, 340, 40};
  Placement placement;
  bool checked = false;
  int ticks = 0;
  // Where the compositor put it, as the backend asked it.
  auto listen = [&](GtkWindow* popup) { ListenForPlacement(popup, &placement); };
  const bool closed = RunPopup(
      owner_hwnd, owner, spec,
      [&](GtkWindow* popup) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup));
        if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return false;
        if (!checked) {
          checked = true;
          EXPECT_EQ(gdk_window_get_window_type(gdk), GDK_WINDOW_TEMP) << "not a popup";
          EXPECT_EQ(gdk_window_get_type_hint(gdk), GDK_WINDOW_TYPE_HINT_POPUP_MENU);
          EXPECT_EQ(gtk_window_get_transient_for(popup), owner_window);
        }
        return placement.seen && ticks >= 3;
      },
      &ticks, listen);
  EXPECT_TRUE(closed) << "Escape did not close the menu (or it never showed)";
  EXPECT_TRUE(checked) << "the menu never showed";
  EXPECT_GE(ticks, 3) << "the owner's timer stopped while the menu was open";
  ASSERT_TRUE(placement.seen) << "the compositor never placed the popup";
  // Its top right corner at the anchor's bottom right, in the owner's coordinates.
  EXPECT_EQ(placement.final_rect.x, 340 - 133);
  EXPECT_EQ(placement.final_rect.y, 40);
  EXPECT_EQ(placement.final_rect.width, 133);
  EXPECT_EQ(placement.final_rect.height, 150);
  EXPECT_TRUE(desktop_->IsEnabled(owner_hwnd));
}

TEST_F(WaylandChild, MenuTakenAwayByTheCompositorCloses) {
  Handler owner;
  const Hwnd owner_hwnd = ShowOwner(owner);
  WindowSpec spec{"Menu", "menu", Rect{-133, 0, 0, 150}};
  spec.topmost = spec.tool_window = true;
  spec.anchor = Rect{300, 10, 340, 40};
  int ticks = 0;
  const bool closed = RunPopup(
      owner_hwnd, owner, spec,
      [](GtkWindow* popup) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup));
        return gdk != nullptr && gdk_window_is_viewable(gdk);
      },
      &ticks, nullptr, End::kWithdraw);
  EXPECT_TRUE(closed) << "the menu stayed open after the compositor took it away";
  EXPECT_TRUE(desktop_->IsEnabled(owner_hwnd));
}

TEST_F(WaylandChild, OwnedWindowIsATransientDialogAndAMenuWithoutAnchorAToplevel) {
  Handler owner;
  const Hwnd owner_hwnd = ShowOwner(owner);
  GtkWindow* owner_window = Toplevel("owner");
  ASSERT_NE(owner_window, nullptr);
  struct Case {
    const char* title;
    bool menu;
    GdkWindowTypeHint hint;
  } cases[] = {{"dialog", false, GDK_WINDOW_TYPE_HINT_DIALOG},
               {"tray menu", true, GDK_WINDOW_TYPE_HINT_UTILITY}};
  for (const Case& c : cases) {
    WindowSpec spec{"Popup", c.title, Rect{0, 0, 476, 332}};
    spec.topmost = spec.tool_window = c.menu;
    bool checked = false;
    int ticks = 0;
    const bool closed = RunPopup(
        owner_hwnd, owner, spec,
        [&](GtkWindow* popup) {
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(popup));
          if (gdk == nullptr || !gdk_window_is_viewable(gdk)) return false;
          if (!checked) {
            checked = true;
            EXPECT_EQ(gdk_window_get_window_type(gdk), GDK_WINDOW_TOPLEVEL) << c.title;
            EXPECT_EQ(gdk_window_get_type_hint(gdk), c.hint) << c.title;
            EXPECT_EQ(gtk_window_get_transient_for(popup), owner_window) << c.title;
          }
          return ticks >= 3;
        },
        &ticks);
    EXPECT_TRUE(closed) << c.title << ": Escape did not close it (or it never showed)";
    EXPECT_TRUE(checked) << c.title;
    EXPECT_GE(ticks, 3) << c.title << ": the owner's timer stopped";
  }
}

// On an output of scale 2 (the parent starts the compositor so): the window, a menu popup
// and a dialog are painted at the device's resolution (their surfaces have 2 pixels to a
// unit), and the popup is placed in units, where it lands at scale 1.
TEST_F(WaylandChild, WindowsAndPopupsAreDrawnAtTheOutputsScale) {
  Handler owner;
  const Hwnd owner_hwnd = ShowOwner(owner);
  EXPECT_TRUE(desktop_->RunUntil([&] { return owner.scale == 2; }, kPatience))
      << "the window was painted at scale " << owner.scale;

  WindowSpec menu{"Menu", "menu", Rect{-133, 0, 0, 150}};
  menu.topmost = menu.tool_window = true;
  menu.anchor = Rect{300, 10, 340, 40};
  Placement placement;
  double menu_scale = 0;
  int ticks = 0;
  EXPECT_TRUE(RunPopup(
      owner_hwnd, owner, menu,
      [&](GtkWindow*) {
        menu_scale = popup_handler_->scale;
        return placement.seen && menu_scale == 2 && ticks >= 3;
      },
      &ticks, [&](GtkWindow* popup) { ListenForPlacement(popup, &placement); }))
      << "the menu was painted at scale " << menu_scale;
  EXPECT_EQ(placement.final_rect.x, 340 - 133);
  EXPECT_EQ(placement.final_rect.y, 40);
  EXPECT_EQ(placement.final_rect.width, 133);
  EXPECT_EQ(placement.final_rect.height, 150);

  WindowSpec dialog{"Popup", "dialog", Rect{0, 0, 476, 332}};
  double dialog_scale = 0;
  ticks = 0;
  EXPECT_TRUE(RunPopup(
      owner_hwnd, owner, dialog,
      [&](GtkWindow*) {
        dialog_scale = popup_handler_->scale;
        return dialog_scale == 2 && ticks >= 3;
      },
      &ticks))
      << "the dialog was painted at scale " << dialog_scale;
}

TEST_F(WaylandChild, BringToFrontHandsOnTheActivationToken) {
  Handler owner;
  const Hwnd owner_hwnd = ShowOwner(owner);
  desktop_->ShowWindow(owner_hwnd, false);
  desktop_->SetActivationToken("tw-activation-4711");
  desktop_->BringToFront(owner_hwnd);
  EXPECT_TRUE(desktop_->IsVisible(owner_hwnd));
  EXPECT_EQ(desktop_->TakeActivationToken(), "") << "the token was not used up";
  desktop_->RunUntil([] { return false; }, milliseconds(300));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(Toplevel("owner")));
  EXPECT_TRUE(gdk != nullptr && gdk_window_is_viewable(gdk));
}

// --- the parent's side --------------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& output) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  std::vector<char*> args, vars;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  ::execve(args[0], args.data(), vars.data());
  ::_exit(127);
}

class GtkWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_getenv(kChildVariable) != nullptr) GTEST_SKIP() << "the child runs WaylandChild.*";
    if (!test::WestonHeadless::Installed()) GTEST_SKIP() << "weston is not installed";
    char pattern[] = "/tmp/tw_wayland_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_ = {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  }
  void TearDown() override {
    compositor_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The compositor, its one output at `scale`.
  void StartCompositor(test::WestonHeadless::Options options) {
    compositor_ = std::make_unique<test::WestonHeadless>(dir_, "tw-wayland-test",
                                                         dir_ + "/weston.log", options);
    ASSERT_TRUE(compositor_->ok()) << compositor_->Log();
  }

  // Runs WaylandChild.`name` on the compositor; its exit status and standard error.
  int RunChild(const std::string& name, std::string* output) {
    std::vector<std::string> env = env_;
    env.push_back("WAYLAND_DISPLAY=" + compositor_->socket());
    env.push_back("GDK_BACKEND=wayland");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("TAVOLOWIFI_DEBUG=1");
    env.push_back(std::string(kChildVariable) + "=1");
    const std::string log = dir_ + "/" + name + ".log";
    const pid_t child = Spawn({"/proc/self/exe", "--gtest_filter=WaylandChild." + name}, env, log);
    int status = 0;
    for (int i = 0; i < 1200 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    if (::waitpid(child, &status, WNOHANG) == 0) {  // a minute: it hangs
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    *output = ReadAll(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // GTK's complaints in a child's output; the seat-less compositor's keyboard query is
  // GTK's own.
  static std::vector<std::string> Complaints(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const bool complaint =
          line.find("-CRITICAL") != std::string::npos || line.find("-WARNING") != std::string::npos;
      if (complaint && line.find("gdk_seat_get_keyboard") == std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

  std::string dir_;
  std::vector<std::string> env_;
  std::unique_ptr<test::WestonHeadless> compositor_;
};

TEST_F(GtkWayland, PopupsDialogsAndActivationUnderAHeadlessCompositor) {
  StartCompositor({});
  for (const char* name :
       {"MenuWithAnAnchorIsAPopupOfItsOwnerBelowTheAnchor", "MenuTakenAwayByTheCompositorCloses",
        "OwnedWindowIsATransientDialogAndAMenuWithoutAnchorAToplevel",
        "BringToFrontHandsOnTheActivationToken"}) {
    std::string output;
    EXPECT_EQ(RunChild(name, &output), 0) << name << ":\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << name << ":\n" << output;
    for (const std::string& line : Complaints(output)) ADD_FAILURE() << name << ": " << line;
    if (std::string(name) == "BringToFrontHandsOnTheActivationToken") {
      EXPECT_NE(output.find("comes forward with the launcher's activation token"),
                std::string::npos)
          << output;
    }
  }
}

// The same on an output of scale 2, as HiDPI screens are (GTK 3 takes whole scales only:
// a compositor at a fractional scale gives GTK the next whole one and shrinks the picture).
TEST_F(GtkWayland, WindowsAndPopupsAtScaleTwo) {
  StartCompositor({.scale = 2});
  std::string output;
  EXPECT_EQ(RunChild("WindowsAndPopupsAreDrawnAtTheOutputsScale", &output), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  for (const std::string& line : Complaints(output)) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace tw::desktop
