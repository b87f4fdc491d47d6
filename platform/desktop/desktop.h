// The message layer: windows with a message handler, synchronous and posted messages,
// timers per window and id, nested modal loops and quit. One user-interface thread owns
// it; SendMessage and PostMessage may be called from any thread.
//
// Two backends realise it: headless (below; a queue, a monotonic clock that tests can
// replace) and GTK 3 (a real window on a display). Both keep the same rules:
//  - SendMessage from the UI thread calls the handler directly; from another thread it
//    queues the message and blocks until the UI thread has handled it (also while the
//    UI thread is inside a nested modal loop).
//  - Setting a timer that already runs restarts its period; timers arrive as WM_TIMER
//    with wParam = id.
//  - Messages to a window that no longer exists are dropped; SendMessage then returns 0.
//  - A cross-thread SendMessage never hangs at shutdown: when its window is destroyed, when
//    the outermost Run has returned, or when the Desktop is destroyed, it returns 0.
//  - Retrieval order of a loop turn: sent messages, posted messages, quit, paint, timers.
//  - Default processing (a handler that leaves `handled` false): WM_CLOSE destroys the
//    window; WM_SYSCOMMAND carries out SC_MINIMIZE / SC_RESTORE / SC_CLOSE (and, on the
//    GTK backend, SC_MAXIMIZE on the real window); WM_NCLBUTTONDBLCLK sends
//    WM_SYSCOMMAND SC_MAXIMIZE; everything else returns 0. The GTK backend also answers
//    WM_NCHITTEST with HTCLIENT.
//  - Input (GTK backend; the headless one has no pointer or keyboard): button, pointer and
//    key messages go to the window under the pointer / with the keyboard focus, sent
//    (handled before the next message is retrieved). A left press first asks WM_NCHITTEST;
//    HTCAPTION starts moving the window instead of WM_LBUTTONDOWN, and a double click there
//    sends WM_NCLBUTTONDBLCLK. The window manager's close button posts WM_CLOSE.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/shadow_bitmap.h"

namespace tw::desktop {

using Hwnd = std::uint64_t;  // 0 is "no window"
using Msg = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers as the client speaks them.
inline constexpr Msg WM_CREATE = 0x0001;
inline constexpr Msg WM_DESTROY = 0x0002;
inline constexpr Msg WM_SIZE = 0x0005;       // lParam: width | height << 16
inline constexpr Msg WM_SETFOCUS = 0x0007;   // wParam: the window that lost the focus
inline constexpr Msg WM_KILLFOCUS = 0x0008;  // wParam: the window that gets the focus
// lParam: the cairo_t* to paint into, valid during the call (GTK: the draw callback's, with
// the window's origin at 0,0); 0 on the headless backend, which draws only on request.
inline constexpr Msg WM_PAINT = 0x000F;
// Asked once the changes of a loop turn are done, before a paint that Invalidate requested:
// lParam is a Rect* to set to the part of the client area that changed. Return 1 when it is
// set (an empty Rect: nothing to draw), 0 (or leave it unhandled) to draw the whole window.
// Only a backend that can draw part of a window asks (GTK); the headless one never does.
inline constexpr Msg WM_TAKEDAMAGE = 0x03F0;
inline constexpr Msg WM_CLOSE = 0x0010;
inline constexpr Msg WM_QUIT = 0x0012;
inline constexpr Msg WM_TIMER = 0x0113;
inline constexpr Msg WM_SYSCOMMAND = 0x0112;  // wParam: SC_* (low 4 bits ignored)
inline constexpr Msg WM_COMMAND = 0x0111;  // wParam: the item's id
// lParam: the point (MakePointParam) in window coordinates; the answer is HTCLIENT or
// HTCAPTION. (Windows passes screen coordinates; our windows have no frame, so window and
// client coordinates agree and the handler needs no conversion.)
inline constexpr Msg WM_NCHITTEST = 0x0084;
// A double click on the caption band (where WM_NCHITTEST answered HTCAPTION); lParam: the
// point in window coordinates.
inline constexpr Msg WM_NCLBUTTONDBLCLK = 0x00A3;
// wParam: virtual-key code (VK_* below; keys without one are not reported); lParam: 1, plus
// KF_SHIFT / KF_CONTROL while those keys are held.
inline constexpr Msg WM_KEYDOWN = 0x0100;
inline constexpr Msg WM_KEYUP = 0x0101;
// wParam: a Unicode code point of typed text, one message per code point, as the input
// method commits it (so composed Chinese text arrives here too). Control keys are not
// typed text: Enter, Backspace and the like arrive only as WM_KEYDOWN / WM_KEYUP.
inline constexpr Msg WM_CHAR = 0x0102;
// Pointer messages: lParam is the point in client coordinates (MakePointParam); wParam the
// MK_* bits of the buttons and modifier keys held. The second press of a double click
// arrives as WM_LBUTTONDBLCLK (after its WM_LBUTTONDOWN); a third quick press as another
// WM_LBUTTONDBLCLK with MK_TRIPLE.
inline constexpr Msg WM_MOUSEMOVE = 0x0200;
inline constexpr Msg WM_LBUTTONDOWN = 0x0201;
inline constexpr Msg WM_LBUTTONUP = 0x0202;
inline constexpr Msg WM_LBUTTONDBLCLK = 0x0203;
inline constexpr Msg WM_RBUTTONDOWN = 0x0204;
inline constexpr Msg WM_MBUTTONDOWN = 0x0207;
// A wheel (or a touchpad's scroll) at the point in lParam: wParam is the distance to scroll,
// in pixels, as a signed int (WheelDelta): positive scrolls down, towards the content's end.
inline constexpr Msg WM_MOUSEWHEEL = 0x020A;
inline constexpr WParam WheelParam(int pixels) {
  return static_cast<WParam>(static_cast<std::intptr_t>(pixels));
}
inline constexpr int WheelDelta(WParam wparam) {
  return static_cast<int>(static_cast<std::intptr_t>(wparam));
}
// The input method's composition (pre-edit) changed: lParam is a const ImeComposition*,
// valid during the call; an empty text ends the composition.
inline constexpr Msg WM_IME_COMPOSITION = 0x010F;
struct ImeComposition {
  std::string text;        // UTF-8
  std::size_t cursor = 0;  // byte offset of the composition's cursor in `text`
};

inline constexpr WParam MK_LBUTTON = 0x0001;
inline constexpr WParam MK_RBUTTON = 0x0002;
inline constexpr WParam MK_SHIFT = 0x0004;
inline constexpr WParam MK_CONTROL = 0x0008;
inline constexpr WParam MK_MBUTTON = 0x0010;
inline constexpr WParam MK_TRIPLE = 0x10000;
inline constexpr LParam KF_SHIFT = 0x10000;
inline constexpr LParam KF_CONTROL = 0x20000;
inline constexpr Msg WM_USER = 0x0400;

// WM_NCHITTEST answers.
inline constexpr LResult HTCLIENT = 1;
inline constexpr LResult HTCAPTION = 2;

// WM_SYSCOMMAND commands.
inline constexpr WParam SC_MINIMIZE = 0xF020;
inline constexpr WParam SC_MAXIMIZE = 0xF030;
inline constexpr WParam SC_CLOSE = 0xF060;
inline constexpr WParam SC_RESTORE = 0xF120;

// Virtual-key codes of WM_KEYDOWN / WM_KEYUP (the Windows values).
inline constexpr int VK_BACK = 8;
inline constexpr int VK_TAB = 9;
inline constexpr int VK_RETURN = 13;
inline constexpr int VK_ESCAPE = 27;
inline constexpr int VK_END = 35;
inline constexpr int VK_HOME = 36;
inline constexpr int VK_LEFT = 37;
inline constexpr int VK_UP = 38;
inline constexpr int VK_RIGHT = 39;
inline constexpr int VK_DOWN = 40;
inline constexpr int VK_INSERT = 45;
inline constexpr int VK_DELETE = 46;
// Letter keys are their upper-case ASCII code ('A' = 65), as Ctrl+A, Ctrl+C... need.

// A point packed as Windows packs it: x in the low 16 bits, y in the next 16, each a
// signed 16-bit value (a point left of or above the window is negative).
inline LParam MakePointParam(int x, int y) {
  return static_cast<LParam>((static_cast<std::uint32_t>(x) & 0xFFFF) |
                             ((static_cast<std::uint32_t>(y) & 0xFFFF) << 16));
}
inline int PointX(LParam lparam) {
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(lparam) & 0xFFFF);
}
inline int PointY(LParam lparam) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(lparam) >> 16) & 0xFFFF);
}

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// What a window does with its messages. `handled` starts false; a handler that leaves
// it false lets the backend's default processing run (and returns 0).
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual LResult HandleMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                bool& handled) = 0;
};

// Time source for timers. Tests hand in a clock they move by hand. Thread safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // False for a clock that moves only when told to: a loop waiting for a timer on it
  // sleeps until the clock is moved (see AddAdvanceListener) instead of for real time.
  virtual bool IsRealTime() const { return true; }
  // `on_advance` runs (on the moving thread) each time a hand-moved clock moves; the id
  // is for RemoveAdvanceListener, after which the listener no longer runs.
  virtual int AddAdvanceListener(std::function<void()> /*on_advance*/) { return 0; }
  virtual void RemoveAdvanceListener(int /*id*/) {}
};
std::shared_ptr<Clock> SystemClock();

struct Point {
  int x = 0, y = 0;
};

struct WindowSpec {
  std::string class_name;
  std::string title;
  Rect rect;
  Hwnd owner = 0;
  // Menus and small tool windows: kept above other windows, no taskbar entry.
  bool topmost = false;
  bool tool_window = false;
  // A menu's place where the window system places windows itself (Wayland) and `rect`'s
  // position means nothing: the item that opened it (its button), in the owner's client
  // coordinates. The menu opens as a popup of the owner below it, right edges aligned,
  // and the compositor flips or slides it to keep it on the screen. Empty: the compositor
  // places the menu as any window of the owner's. X11 and headless place by `rect`.
  Rect anchor;
};

// One item of the tray icon's menu.
struct TrayMenuItem {
  int id = 0;
  std::string label;
};

// Where the tray icon is shown: the StatusNotifierItem protocol on the session bus (KDE,
// XFCE, Cinnamon, most panels, GNOME with the AppIndicator extension), an XEmbed system
// tray, the headless backend's record, or nowhere.
enum class TrayHost { kNone, kStatusNotifier, kXEmbed, kHeadless };
std::string_view ToString(TrayHost host);

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Only the UI thread (the one that created the Desktop) creates and destroys windows
  // and runs loops; elsewhere those calls do nothing (CreateWindow returns 0). The other
  // operations may be called from any thread.

  // Creates the window (hidden, enabled); WM_CREATE (lParam: the WindowSpec*) reaches
  // `handler` before this returns, then WM_SIZE. A WM_CREATE result of -1 destroys the
  // window again and returns 0. The handler must outlive the window.
  virtual Hwnd CreateWindow(const WindowSpec& spec, MessageHandler* handler) = 0;
  // Destroys the windows it owns first, sends WM_DESTROY, then forgets the window: its
  // timers stop, its queued messages are dropped and pending sends to it return 0.
  virtual void DestroyWindow(Hwnd hwnd) = 0;
  virtual bool IsWindow(Hwnd hwnd) const = 0;
  // First window (in creation order) with this class and title; "" matches any.
  virtual Hwnd FindWindow(const std::string& class_name, const std::string& title) const = 0;

  virtual LResult SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) = 0;
  // False when `hwnd` is not a window. A posted WM_QUIT ends the loop like PostQuitMessage.
  virtual bool PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) = 0;
  // Ends the current (outermost) loop with `exit_code`; posts WM_QUIT.
  virtual void PostQuitMessage(int exit_code) = 0;

  // Starts (or restarts) a timer of `hwnd`; it arrives as WM_TIMER with wParam = id
  // every period (at least 10 ms) while the loop runs. No-op for a non-window.
  virtual void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) = 0;
  virtual void KillTimer(Hwnd hwnd, std::uintptr_t id) = 0;
  virtual bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const = 0;

  // Runs the loop until WM_QUIT; returns its exit code. Sleeps while nothing is due.
  // Returning ends the program's loop: sends still waiting, and later ones, return 0
  // until a loop runs again.
  virtual int Run() = 0;
  // Dispatches everything that is due now (queued, sent, paint, expired timers: each
  // timer at most once) without waiting; returns how many messages ran. Stops before a
  // pending quit and leaves it for Run. Headless automation and tests use it.
  virtual int Pump() = 0;
  // Runs the loop until `done()` holds, WM_QUIT arrives (re-posted for the outer loop)
  // or `timeout` passes in real time (also with a hand-moved clock); returns done().
  // `done` is checked after every message and, while idle, every few milliseconds (it may
  // turn true through another thread).
  virtual bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
  // Nested modal loop for a popup: disables `owner`, shows `popup` and gives it the focus,
  // dispatches every message of the thread until WM_CLOSE reaches `popup` (or
  // `also_close_on`, when not 0) — it is dispatched, then the loop ends — or WM_QUIT
  // (re-posted) arrives, or the popup is gone; then enables `owner` again and gives it
  // the focus. Headless, where no person can ever close the popup, a modal loop opened
  // inside Pump or RunUntil also ends as soon as nothing more is due (the popup stays for
  // its caller to destroy), so those calls still return.
  virtual void RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on = 0) = 0;

  virtual void ShowWindow(Hwnd hwnd, bool visible) = 0;
  virtual bool IsVisible(Hwnd hwnd) const = 0;
  virtual void EnableWindow(Hwnd hwnd, bool enabled) = 0;
  virtual bool IsEnabled(Hwnd hwnd) const = 0;
  virtual Rect GetWindowRect(Hwnd hwnd) const = 0;
  virtual void MoveWindow(Hwnd hwnd, const Rect& rect) = 0;
  // Work area of the screen (headless: 1920 x 1040 at 0,0).
  virtual Rect WorkArea() const = 0;
  // Marks the window as needing a repaint; backends coalesce to once per loop turn
  // (headless: one WM_PAINT when nothing is queued).
  virtual void Invalidate(Hwnd hwnd) = 0;
  // Keyboard focus: WM_KILLFOCUS goes to the window that had it, then WM_SETFOCUS to the
  // new one (0: nobody). Popups close themselves on WM_KILLFOCUS.
  virtual void SetFocus(Hwnd hwnd) = 0;
  virtual Hwnd GetFocus() const = 0;

  virtual Clock& GetClock() const = 0;

  // --- frame ---
  // Shows the window, restores it when minimised, raises it above the others and gives it
  // the keyboard focus, as a second start of the program asks for.
  // A Wayland compositor lets a window come forward only with an activation token: the one
  // given with SetActivationToken (a second start of the program passes on its launcher's)
  // is used up by it.
  virtual void BringToFront(Hwnd hwnd) = 0;
  // Keeps `token` for the next BringToFront (the last one set wins). Any thread.
  void SetActivationToken(const std::string& token);
  // The token kept, now forgotten; empty when none. For the backends' BringToFront.
  std::string TakeActivationToken();
  // Minimised (iconified) through WM_SYSCOMMAND SC_MINIMIZE or by the window manager.
  virtual bool IsMinimized(Hwnd hwnd) const = 0;
  // The pointer's position on the screen (headless: the origin).
  virtual Point CursorPos() const = 0;

  // --- tray icon ---
  // One icon per owner window with a tool tip and an icon (the bytes of a PNG image;
  // empty: a network icon of the theme). Activation (the double click) arrives as
  // PostMessage(owner, callback, MakePointParam(x, y), WM_LBUTTONDBLCLK), the context-menu request
  // (the right button) with WM_RBUTTONDOWN; (x, y) is the screen point the request came with. False
  // when no icon can be made at all.
  virtual bool AddTrayIcon(Hwnd owner, Msg callback, const std::string& tooltip,
                           std::string_view icon_png) = 0;
  virtual void RemoveTrayIcon(Hwnd owner) = 0;
  // The icon's own menu, for panels that show an item's menu themselves rather than ask
  // the program (most Wayland panels, GNOME's AppIndicator extension): a click on an item
  // arrives as PostMessage(owner, callback, id, WM_COMMAND). The context-menu request above
  // stays for panels that send one with a usable point.
  virtual void SetTrayMenu(Hwnd owner, const std::vector<TrayMenuItem>& items) = 0;
  // The icon's tool tip: its title and a line below it (empty: none), as the program's
  // state changes.
  virtual void SetTrayTooltip(Hwnd owner, const std::string& title,
                              const std::string& detail) = 0;
  // A desktop notification of the program's (org.freedesktop.Notifications), taking the
  // place of the one it showed before if that is still shown, so that notices never stack.
  // Nothing where no notification service answers.
  virtual void Notify(const std::string& title, const std::string& body) = 0;
  // Where the icon is shown now; registration may complete after AddTrayIcon returned,
  // and a panel that goes away turns it to kNone.
  virtual TrayHost GetTrayHost() const = 0;

  // --- drop shadow ---
  // Gives `parent` a drop shadow (BuildShadowBitmap of its shape) in a window of its own
  // that follows it: shown while the parent is visible, neither minimised nor maximised,
  // and the screen can blend it (a compositing manager runs). Attaching again changes
  // the parameters.
  virtual void AttachShadow(Hwnd parent, const ShadowParams& params) = 0;
  // The shadow window's place on the screen while it is shown; an empty Rect otherwise.
  virtual Rect ShadowRect(Hwnd parent) const = 0;

  // --- embedded web browser ---
  // One web view per window, drawn over the window's own painting. False where none can
  // run (this backend has none, the web engine is missing); `why_not` then says why. A
  // view whose engine fails later (its web process cannot start or dies) hides itself and
  // says so in the debug output; the window is unaffected either way.
  virtual bool CreateWebView(Hwnd owner, std::string* why_not) {
    (void)owner;
    if (why_not != nullptr) *why_not = "this desktop backend has no web browser";
    return false;
  }
  // Places the view at `rect` (window coordinates) and shows it, or hides it.
  virtual void PlaceWebView(Hwnd /*owner*/, const Rect& /*rect*/, bool /*visible*/) {}
  virtual void NavigateWebView(Hwnd /*owner*/, const std::string& /*url*/) {}
  virtual void DestroyWebView(Hwnd /*owner*/) {}

  // The desktop's clipboards as text: the clipboard of copy and paste, or (primary) the
  // selection a middle click pastes. Headless: kept in the process. nullopt: no text there.
  virtual void SetClipboardText(bool primary, const std::string& utf8);
  virtual std::optional<std::string> GetClipboardText(bool primary);
  // Where the text caret of `hwnd` is (client coordinates), so the input method places its
  // candidate window beside it. Headless: ignored.
  virtual void SetImeCursor(Hwnd /*hwnd*/, const Rect& /*caret*/) {}

 private:
  std::mutex clipboard_mu_;
  std::optional<std::string> clipboard_[2];
  std::mutex activation_mu_;
  std::string activation_token_;
};

// The headless backend: the same queue and timers, windows that draw only on request.
std::unique_ptr<Desktop> CreateHeadlessDesktop(std::shared_ptr<Clock> clock = SystemClock());

// The GTK 3 backend: a real, undecorated window per window (the document draws its own
// title bar), painted through WM_PAINT, with pointer and keyboard input, on GLib's default
// main context. Call it on the thread that will be the user-interface thread. Null when
// GTK cannot open a display (no DISPLAY / WAYLAND_DISPLAY, or the server refuses).
std::unique_ptr<Desktop> CreateGtkDesktop(std::shared_ptr<Clock> clock = SystemClock());

// A clock for tests: starts at an arbitrary point and moves only by Advance (from any
// thread); a loop sleeping on it wakes to fire the timers that became due.
class ManualClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override;
  void Advance(std::chrono::milliseconds by);
  bool IsRealTime() const override { return false; }
  int AddAdvanceListener(std::function<void()> on_advance) override;
  void RemoveAdvanceListener(int id) override;

 private:
  std::atomic<std::chrono::steady_clock::rep> now_{0};
  std::mutex listeners_mutex_;
  std::map<int, std::function<void()>> listeners_;
  int next_listener_id_ = 1;
};

}  // namespace tw::desktop
