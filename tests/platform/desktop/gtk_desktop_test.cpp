// The GTK backend on a real display: painting, input, the window manager's requests and
// geometry. The rules it shares with the headless backend run in desktop_test.cpp over both.
// Without a display (no DISPLAY / WAYLAND_DISPLAY) the display tests skip.

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/gtk/keys.h"

namespace tw::desktop {
namespace {

using gtk::CodePointsOf;
using gtk::VirtualKeyFromKeyval;
using std::chrono::milliseconds;
constexpr milliseconds kPatience{10000};

TEST(GtkInput, KeysAndCommittedText) {
  struct Case {
    unsigned keyval;
    int vk;
  } cases[] = {
      {GDK_KEY_Return, VK_RETURN},
      {GDK_KEY_KP_Enter, VK_RETURN},
      {GDK_KEY_BackSpace, VK_BACK},
      {GDK_KEY_Tab, VK_TAB},
      {GDK_KEY_ISO_Left_Tab, VK_TAB},
      {GDK_KEY_Escape, VK_ESCAPE},
      {GDK_KEY_Delete, VK_DELETE},
      {GDK_KEY_Left, VK_LEFT},
      {GDK_KEY_Up, VK_UP},
      {GDK_KEY_Right, VK_RIGHT},
      {GDK_KEY_KP_Down, VK_DOWN},
      {GDK_KEY_Home, VK_HOME},
      {GDK_KEY_End, VK_END},
      {GDK_KEY_a, 'A'},
      {GDK_KEY_V, 'V'},
      {GDK_KEY_Insert, VK_INSERT},
      {GDK_KEY_F5, 0},
      {GDK_KEY_Shift_L, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromKeyval(c.keyval), c.vk) << c.keyval;

  EXPECT_EQ(CodePointsOf("a中文"), (std::vector<char32_t>{U'a', U'中', U'文'}));
  EXPECT_EQ(CodePointsOf("😀"), std::vector<char32_t>{0x1F600});
  EXPECT_EQ(CodePointsOf("ab\xE4\xB8"), (std::vector<char32_t>{U'a', U'b'}))
      << "a cut-off sequence ends the text";
  EXPECT_TRUE(CodePointsOf("").empty());
}

TEST(PointParam, PacksSigned16BitCoordinates) {
  struct Case {
    int x, y;
  } cases[] = {{0, 0}, {1023, 699}, {-5, 30}, {40, -1}, {-32768, 32767}};
  for (const Case& c : cases) {
    LParam p = MakePointParam(c.x, c.y);
    EXPECT_EQ(PointX(p), c.x);
    EXPECT_EQ(PointY(p), c.y);
  }
  EXPECT_EQ(MakePointParam(3, 2), 3 | (2 << 16)) << "the Windows layout";
}

struct Received {
  Msg msg;
  WParam wparam;
  LParam lparam;
};

class Recorder : public MessageHandler {
 public:
  std::function<std::optional<LResult>(Hwnd, Msg, WParam, LParam)> on;
  std::vector<Received> received;

  LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam, bool& handled) override {
    received.push_back({msg, wparam, lparam});
    if (on) {
      if (auto result = on(hwnd, msg, wparam, lparam)) {
        handled = true;
        return *result;
      }
    }
    return 0;
  }
  std::vector<Received> Of(Msg msg) const {
    std::vector<Received> out;
    for (const auto& r : received) {
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
  std::vector<Msg> Input() const {
    std::vector<Msg> out;
    for (const auto& r : received) {
      if (r.msg == WM_NCHITTEST || r.msg == WM_LBUTTONDOWN || r.msg == WM_LBUTTONUP ||
          r.msg == WM_KEYDOWN || r.msg == WM_KEYUP || r.msg == WM_CHAR) {
        out.push_back(r.msg);
      }
    }
    return out;
  }
};

class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = CreateGtkDesktop();
    if (!desktop_) GTEST_SKIP() << "no display";
  }

  // A shown window at a known place, once GTK has drawn it.
  Hwnd Show(Recorder& handler, const char* title, Rect rect = {20, 30, 320, 230}) {
    Hwnd hwnd = desktop_->CreateWindow(WindowSpec{"Test", title, rect, 0}, &handler);
    EXPECT_NE(hwnd, 0u);
    desktop_->ShowWindow(hwnd, true);
    EXPECT_TRUE(desktop_->RunUntil([&] { return !handler.Of(WM_PAINT).empty(); }, kPatience));
    return hwnd;
  }

  // The GTK window behind one of ours, found as another program would: by its title.
  static GtkWindow* Toplevel(const char* title) {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
      GtkWindow* w = GTK_WINDOW(it->data);
      const char* t = gtk_window_get_title(w);
      if (t != nullptr && std::strcmp(t, title) == 0) found = w;
    }
    g_list_free(all);
    return found;
  }

  // Input as GDK hands it to GTK (what the X server sends is GDK's business).
  static void Button(GtkWindow* toplevel, GdkEventType type, double x, double y) {
    // window > overlay (room for an embedded web view) > drawing area
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(toplevel))));
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, Seat()->pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  static void Key(GtkWindow* toplevel, GdkEventType type, guint keyval, guint state = 0) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(toplevel))));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(event, Seat()->keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  struct Devices {
    GdkDevice* pointer;
    GdkDevice* keyboard;
  };
  static const Devices* Seat() {
    static Devices devices = [] {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      return Devices{gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat)};
    }();
    return &devices;
  }

  std::unique_ptr<Desktop> desktop_;
};

TEST_F(GtkDesktopTest, PaintGetsTheWindowsCairoContextAndInvalidateRepaints) {
  Recorder main;
  int width = 0, height = 0;
  main.on = [&](Hwnd, Msg msg, WParam, LParam lparam) -> std::optional<LResult> {
    if (msg != WM_PAINT) return std::nullopt;
    auto* cr = reinterpret_cast<cairo_t*>(lparam);
    EXPECT_NE(cr, nullptr);
    if (cr == nullptr) return 0;
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    width = static_cast<int>(x2 - x1);
    height = static_cast<int>(y2 - y1);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_paint(cr);
    return 0;
  };
  Hwnd hwnd = Show(main, "paint");
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);

  // Invalidation from another thread reaches GTK through the loop.
  const std::size_t before = main.Of(WM_PAINT).size();
  std::thread([&] { desktop_->Invalidate(hwnd); }).join();
  EXPECT_TRUE(desktop_->RunUntil([&] { return main.Of(WM_PAINT).size() > before; }, kPatience));
}

TEST_F(GtkDesktopTest, WheelAndTouchpadScrollArriveAsPixelsAtThePoint) {
  Recorder main;
  Show(main, "wheel");
  GtkWindow* toplevel = Toplevel("wheel");
  ASSERT_NE(toplevel, nullptr);
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(toplevel))));
  // In order: a slow stroke's fractions add up until a turn back.
  struct Case {
    GdkScrollDirection direction;
    double delta_y;
    int times;
    std::vector<int> pixels;  // one message each
  } cases[] = {
      {GDK_SCROLL_DOWN, 0, 1, {48}},        {GDK_SCROLL_UP, 0, 1, {-48}},
      {GDK_SCROLL_SMOOTH, 0.5, 1, {24}},    {GDK_SCROLL_SMOOTH, -2, 1, {-96}},
      {GDK_SCROLL_SMOOTH, 0.01, 5, {1, 1}},  // 0.48 px each: a pixel at the 3rd and 5th
      {GDK_SCROLL_SMOOTH, -0.01, 2, {}},     // back: not the 0.4 left over
      {GDK_SCROLL_LEFT, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.delta_y);
    main.received.clear();
    for (int i = 0; i < c.times; ++i) {
      GdkEvent* event = gdk_event_new(GDK_SCROLL);
      event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
      event->scroll.direction = c.direction;
      event->scroll.delta_y = c.delta_y;
      event->scroll.x = 40;
      event->scroll.y = 50;
      event->scroll.time = GDK_CURRENT_TIME;
      gdk_event_set_device(event, Seat()->pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    std::vector<int> pixels;
    for (const Received& r : main.Of(WM_MOUSEWHEEL)) {
      pixels.push_back(WheelDelta(r.wparam));
      EXPECT_EQ(PointX(r.lparam), 40);
      EXPECT_EQ(PointY(r.lparam), 50);
    }
    EXPECT_EQ(pixels, c.pixels);
  }
}

TEST_F(GtkDesktopTest, PressAsksForTheHitTestThenCaptionMovesAndClientClicks) {
  Recorder main;
  main.on = [&](Hwnd, Msg msg, WParam, LParam lparam) -> std::optional<LResult> {
    if (msg == WM_NCHITTEST) return PointY(lparam) < 30 ? HTCAPTION : HTCLIENT;
    return std::nullopt;
  };
  Hwnd hwnd = Show(main, "input");
  GtkWindow* window = Toplevel("input");
  ASSERT_NE(window, nullptr);

  // In the client area: hit test, press, release, each with the point.
  main.received.clear();
  Button(window, GDK_BUTTON_PRESS, 50.5, 100);
  Button(window, GDK_BUTTON_RELEASE, 50.5, 100);
  EXPECT_EQ(main.Input(), (std::vector<Msg>{WM_NCHITTEST, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  for (const auto& r : main.received) {
    if (r.msg == WM_LBUTTONDOWN || r.msg == WM_LBUTTONUP || r.msg == WM_NCHITTEST) {
      EXPECT_EQ(PointX(r.lparam), 50);
      EXPECT_EQ(PointY(r.lparam), 100);
    }
  }
  EXPECT_EQ(desktop_->GetFocus(), hwnd) << "a click gives the window the keyboard";

  // Keys: the virtual-key code down and up (letters too, as their upper-case code); typed
  // text as code points, through the input method.
  main.received.clear();
  for (guint key : {GDK_KEY_Return, GDK_KEY_x, GDK_KEY_Cyrillic_ya}) {
    Key(window, GDK_KEY_PRESS, key);
    Key(window, GDK_KEY_RELEASE, key);
  }
  EXPECT_EQ(main.Input(),
            (std::vector<Msg>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_CHAR, WM_KEYUP, WM_CHAR}));
  ASSERT_EQ(main.Of(WM_KEYDOWN).size(), 2u);
  EXPECT_EQ(main.Of(WM_KEYDOWN)[0].wparam, static_cast<WParam>(VK_RETURN));
  EXPECT_EQ(main.Of(WM_KEYUP).at(0).wparam, static_cast<WParam>(VK_RETURN));
  EXPECT_EQ(main.Of(WM_KEYDOWN)[1].wparam, static_cast<WParam>('X'));
  EXPECT_EQ(main.Of(WM_KEYDOWN)[1].lparam, 1);
  ASSERT_EQ(main.Of(WM_CHAR).size(), 2u);
  EXPECT_EQ(main.Of(WM_CHAR)[0].wparam, static_cast<WParam>('x'));
  EXPECT_EQ(main.Of(WM_CHAR)[1].wparam, static_cast<WParam>(0x044F));

  // Held modifiers ride along; Ctrl+V is a key, not text.
  main.received.clear();
  Key(window, GDK_KEY_PRESS, GDK_KEY_v, GDK_CONTROL_MASK);
  Key(window, GDK_KEY_PRESS, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
  EXPECT_EQ(main.Input(), (std::vector<Msg>{WM_KEYDOWN, WM_KEYDOWN}));
  ASSERT_EQ(main.Of(WM_KEYDOWN).size(), 2u);
  EXPECT_EQ(main.Of(WM_KEYDOWN)[0].wparam, static_cast<WParam>('V'));
  EXPECT_EQ(main.Of(WM_KEYDOWN)[0].lparam, 1 | KF_CONTROL);
  EXPECT_EQ(main.Of(WM_KEYDOWN)[1].wparam, static_cast<WParam>(VK_TAB));
  EXPECT_EQ(main.Of(WM_KEYDOWN)[1].lparam, 1 | KF_SHIFT);

  // On the caption: the window manager moves the window; the document sees no press.
  main.received.clear();
  Button(window, GDK_BUTTON_PRESS, 50, 10);
  Button(window, GDK_BUTTON_RELEASE, 50, 10);
  EXPECT_EQ(main.Of(WM_NCHITTEST).size(), 1u);
  EXPECT_TRUE(main.Of(WM_LBUTTONDOWN).empty());

  // A disabled window takes no input.
  desktop_->EnableWindow(hwnd, false);
  main.received.clear();
  Button(window, GDK_BUTTON_PRESS, 60, 100);
  Button(window, GDK_BUTTON_RELEASE, 60, 100);
  Key(window, GDK_KEY_PRESS, GDK_KEY_Return);
  EXPECT_TRUE(main.Input().empty());
}

TEST_F(GtkDesktopTest, WindowManagerCloseAndSystemCommands) {
  // The window manager's close button posts WM_CLOSE; a handler that takes it keeps the
  // window, default processing destroys it.
  Recorder keeps;
  keeps.on = [](Hwnd, Msg msg, WParam, LParam) -> std::optional<LResult> {
    if (msg == WM_CLOSE) return 0;
    return std::nullopt;
  };
  Hwnd kept = Show(keeps, "keeps");
  gtk_window_close(Toplevel("keeps"));
  EXPECT_TRUE(desktop_->RunUntil([&] { return !keeps.Of(WM_CLOSE).empty(); }, kPatience));
  EXPECT_TRUE(desktop_->IsWindow(kept));
  ASSERT_NE(Toplevel("keeps"), nullptr);

  Recorder plain;
  Hwnd closes = Show(plain, "closes", Rect{400, 30, 600, 130});
  gtk_window_close(Toplevel("closes"));
  EXPECT_TRUE(desktop_->RunUntil([&] { return !desktop_->IsWindow(closes); }, kPatience));
  EXPECT_EQ(plain.Of(WM_DESTROY).size(), 1u);
  EXPECT_EQ(Toplevel("closes"), nullptr) << "the GTK window goes with ours";

  // SC_CLOSE by default processing is a WM_CLOSE; a handled one does nothing more.
  keeps.received.clear();
  desktop_->SendMessage(kept, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(keeps.Of(WM_CLOSE).size(), 1u);
  EXPECT_TRUE(desktop_->IsWindow(kept));
  // Not answered by the handler: a hit test is client area.
  EXPECT_EQ(desktop_->SendMessage(kept, WM_NCHITTEST, 0, MakePointParam(1, 1)), HTCLIENT);
}

TEST_F(GtkDesktopTest, GeometryFollowsMovesByUsAndByTheWindowSystem) {
  Recorder main;
  Hwnd hwnd = Show(main, "geometry");
  const Rect area = desktop_->WorkArea();
  EXPECT_GT(area.Width(), 0);
  EXPECT_GT(area.Height(), 0);

  // Resized by us: WM_SIZE at once, the real window follows.
  main.received.clear();
  desktop_->MoveWindow(hwnd, Rect{10, 20, 410, 270});
  ASSERT_EQ(main.Of(WM_SIZE).size(), 1u);
  EXPECT_EQ(main.Of(WM_SIZE)[0].lparam, 400 | (250 << 16));
  GtkWindow* window = Toplevel("geometry");
  EXPECT_TRUE(desktop_->RunUntil(
      [&] {
        int w = 0, h = 0;
        gtk_window_get_size(window, &w, &h);
        return w == 400 && h == 250;
      },
      kPatience));

  // Moved and resized outside our calls (a drag, the window manager): the rect follows and
  // the handler hears of the new size.
  main.received.clear();
  gtk_window_move(window, 70, 80);
  gtk_window_resize(window, 350, 260);
  EXPECT_TRUE(desktop_->RunUntil(
      [&] {
        Rect r = desktop_->GetWindowRect(hwnd);
        return r.left == 70 && r.top == 80 && r.Width() == 350 && r.Height() == 260;
      },
      kPatience));
  ASSERT_FALSE(main.Of(WM_SIZE).empty());
  EXPECT_EQ(main.Of(WM_SIZE).back().lparam, 350 | (260 << 16));

  // Hidden and shown again from another thread.
  std::thread([&] { desktop_->ShowWindow(hwnd, false); }).join();
  EXPECT_TRUE(
      desktop_->RunUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, kPatience));
  EXPECT_FALSE(desktop_->IsVisible(hwnd));
}


// Popups are opened the way the client opens them: from the handler of a posted message,
// that is from inside the dispatch of the loop's own queue. The popup's loop nests in it and
// must still deliver everything: timers, messages sent from another thread (the transport's
// answers), the popup's own posted close; GTK draws it meanwhile.
TEST_F(GtkDesktopTest, PopupOpenedFromAPostedMessageKeepsTheQueueMoving) {
  constexpr Msg kOpen = WM_USER + 1, kAnswer = WM_USER + 2, kItem = WM_USER + 3;
  constexpr std::uintptr_t kTick = 7;
  Recorder owner, popup;
  Hwnd popup_hwnd = 0;
  bool modal_open = false, modal_returned = false;
  int ticks_while_open = 0, answers_while_open = 0;
  guint32 popup_pixel = 0;
  std::thread service;

  popup.on = [&](Hwnd hwnd, Msg msg, WParam, LParam lparam) -> std::optional<LResult> {
    if (msg == WM_PAINT) {
      cairo_set_source_rgb(reinterpret_cast<cairo_t*>(lparam), 1.0, 0.0, 0.0);
      cairo_paint(reinterpret_cast<cairo_t*>(lparam));
      return 0;
    }
    if (msg == kItem) {  // one of the popup's own items: it closes itself
      desktop_->PostMessage(hwnd, WM_CLOSE, 0, 0);
      return 0;
    }
    return std::nullopt;
  };
  owner.on = [&](Hwnd hwnd, Msg msg, WParam wparam, LParam) -> std::optional<LResult> {
    if (msg == kOpen) {
      popup_hwnd = desktop_->CreateWindow(
          WindowSpec{"Popup", "popup", Rect{60, 60, 160, 120}, hwnd}, &popup);
      // The service answers while the popup is open, from its own thread.
      service = std::thread([&, hwnd] { desktop_->SendMessage(hwnd, kAnswer, 0, 0); });
      modal_open = true;
      desktop_->RunModal(hwnd, popup_hwnd);
      modal_open = false;
      modal_returned = true;
      desktop_->PostQuitMessage(0);
      return 0;
    }
    if (msg == kAnswer) {
      if (modal_open) ++answers_while_open;
      return 1;
    }
    if (msg == WM_TIMER && wparam == kTick && modal_open) {
      ++ticks_while_open;
      GtkWindow* window = Toplevel("popup");
      GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
      if (gdk != nullptr && gdk_window_is_viewable(gdk) && !popup.Of(WM_PAINT).empty()) {
        // What the display holds, not what we meant to draw.
        if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 50, 30, 1, 1)) {
          const guchar* p = gdk_pixbuf_get_pixels(shot);
          popup_pixel = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
          g_object_unref(shot);
        }
      }
      if (ticks_while_open >= 3 && answers_while_open == 1 && popup_pixel == 0xFF0000) {
        desktop_->PostMessage(popup_hwnd, kItem, 0, 0);
      }
      return 0;
    }
    return std::nullopt;
  };
  Hwnd hwnd = Show(owner, "owner");
  desktop_->SetTimer(hwnd, kTick, 30);
  desktop_->PostMessage(hwnd, kOpen, 0, 0);
  // A frozen queue still ends: the watchdog's quit ends the popup's loop and the program's.
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(milliseconds(50));
    if (!finished) desktop_->PostQuitMessage(1);
  });
  const int code = desktop_->Run();
  finished = true;
  watchdog.join();
  if (service.joinable()) service.join();

  EXPECT_EQ(code, 0) << "the popup never closed by its own item";
  EXPECT_TRUE(modal_returned);
  EXPECT_GE(ticks_while_open, 3) << "timers stopped while the popup was open";
  EXPECT_EQ(answers_while_open, 1) << "the answer waited for the popup to close";
  EXPECT_EQ(popup_pixel, 0xFF0000u) << "the popup was not drawn on the display";
  EXPECT_FALSE(desktop_->IsWindow(popup_hwnd));
  EXPECT_TRUE(desktop_->IsEnabled(hwnd)) << "the owner takes input again";
}

}  // namespace
}  // namespace tw::desktop
