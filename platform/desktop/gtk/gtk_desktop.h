// The GTK 3 backend, shared by the files of this folder (not for use outside it): the
// message queue drained by a GSource on GLib's default main context, so our messages and
// GTK's own events (input, drawing, the window manager) share one loop and every nested
// loop of ours iterates both. A window is an undecorated GtkWindow holding one
// app-paintable GtkDrawingArea (in a GtkOverlay, where an embedded web view may lie over it).
//
//   gtk_desktop.cpp  the Desktop interface, loops and the queue's GSource
//   window.cpp       GTK windows: creation, geometry, visibility, window manager requests
//   input.cpp        pointer, keyboard and focus events
//   paint.cpp        drawing and the input method
//   keys.cpp         key and text translation tables
//   tray.cpp         the tray icon (StatusNotifierItem, else an XEmbed status icon)
//   shadow.cpp       the drop shadow window
//   webview.cpp      the embedded web browser (WebKitGTK)
//
// HiDPI: a window's cairo context comes at its screen's scale (GDK_SCALE or the settings
// daemon's on X11, the output's on Wayland); documents draw in units and cairo puts them
// on the device's pixels. GTK 3 knows whole scales only: a compositor at a fractional
// scale gets buffers at the next whole one and shrinks them. A window that changes scale
// (another screen, another setting) is drawn again whole; its shadow is rebuilt.
//
// The user-interface thread holds the default context (g_main_context_acquire) for the
// Desktop's life. That is what makes g_main_context_invoke_full from another thread always
// queue its call for this thread instead of running it on the caller.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/gtk/shadow.h"
#include "platform/desktop/gtk/tray.h"
#include "platform/desktop/gtk/webview.h"
#include "platform/desktop/message_queue.h"

namespace tw::desktop::gtk {

using Item = MessageQueue::Item;
using Next = MessageQueue::Next;

class GtkDesktop;

// Lets calls GLib still holds after the Desktop is gone find out that it is gone.
struct Life {
  GtkDesktop* desktop = nullptr;  // UI thread only
};

// A call made on the UI thread for another thread (g_main_context_invoke_full).
struct UiCall {
  std::shared_ptr<Life> life;
  std::function<void(GtkDesktop&)> fn;
};

// A loop that retrieves messages; a modal one ends on a WM_CLOSE to its popup.
struct Frame {
  bool modal = false;
  Hwnd popup = 0;
  Hwnd also = 0;
  bool closed = false;
};

// The GTK objects of one window (UI thread only).
struct Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  bool composing = false;     // the input method shows uncommitted text
  double scroll_rest = 0;     // a touchpad's scroll not yet a whole pixel
  bool damage_asked = false;  // an Invalidate waits for the turn's end to ask what changed
  bool menu = false;          // a tool window: while it runs modal it holds the pointer
  bool grabbed = false;       // holds the seat's pointer and keyboard now
  // A menu shown as a popup of its owner's (Wayland: an xdg popup), placed at `anchor`
  // (owner's client coordinates) by the compositor.
  bool popup = false;
  Hwnd owner = 0;
  Rect anchor;
  bool drawn = false;  // its first frame was painted (a tray icon waits for it)
};

// What a signal handler needs; each connection owns a copy that GLib frees with it.
struct Link {
  GtkDesktop* desktop;
  Hwnd hwnd;
};

LParam PointOf(double x, double y);

class GtkDesktop : public Desktop {
 public:
  explicit GtkDesktop(std::shared_ptr<Clock> clock);
  ~GtkDesktop() override;

  // --- Desktop (gtk_desktop.cpp) ---
  Hwnd CreateWindow(const WindowSpec& spec, MessageHandler* handler) override;
  void DestroyWindow(Hwnd hwnd) override;
  bool IsWindow(Hwnd hwnd) const override;
  Hwnd FindWindow(const std::string& class_name, const std::string& title) const override;
  LResult SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override;
  bool PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override;
  void PostQuitMessage(int exit_code) override;
  void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override;
  void KillTimer(Hwnd hwnd, std::uintptr_t id) override;
  bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const override;
  int Run() override;
  int Pump() override;
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  void RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on) override;
  void ShowWindow(Hwnd hwnd, bool visible) override;
  bool IsVisible(Hwnd hwnd) const override;
  void EnableWindow(Hwnd hwnd, bool enabled) override;
  bool IsEnabled(Hwnd hwnd) const override;
  Rect GetWindowRect(Hwnd hwnd) const override;
  void MoveWindow(Hwnd hwnd, const Rect& rect) override;
  Rect WorkArea() const override;
  void Invalidate(Hwnd hwnd) override;
  void SetFocus(Hwnd hwnd) override;
  Hwnd GetFocus() const override;
  Clock& GetClock() const override;
  void SetClipboardText(bool primary, const std::string& utf8) override;
  std::optional<std::string> GetClipboardText(bool primary) override;
  void SetImeCursor(Hwnd hwnd, const Rect& caret) override;
  void BringToFront(Hwnd hwnd) override;
  bool IsMinimized(Hwnd hwnd) const override;
  Point CursorPos() const override;
  bool AddTrayIcon(Hwnd owner, Msg callback, const std::string& tooltip,
                   std::string_view icon_png) override;
  void RemoveTrayIcon(Hwnd owner) override;
  void SetTrayMenu(Hwnd owner, const std::vector<TrayMenuItem>& items) override;
  void SetTrayTooltip(Hwnd owner, const std::string& title, const std::string& detail) override;
  void Notify(const std::string& title, const std::string& body) override;
  TrayHost GetTrayHost() const override;
  void AttachShadow(Hwnd parent, const ShadowParams& params) override;
  Rect ShadowRect(Hwnd parent) const override;
  bool CreateWebView(Hwnd owner, std::string* why_not) override;
  void PlaceWebView(Hwnd owner, const Rect& rect, bool visible) override;
  void NavigateWebView(Hwnd owner, const std::string& url) override;
  void DestroyWebView(Hwnd owner) override;

  // --- webview.cpp ---
  WebView* WebViewFor(Hwnd owner) {
    auto it = web_views_.find(owner);
    return it != web_views_.end() ? it->second.get() : nullptr;
  }

  // --- shared by the backend's files ---
  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }
  bool closing() const { return closing_; }
  // Runs `fn` on the UI thread: now when called there, else queued into its loop.
  void OnUi(std::function<void(GtkDesktop&)> fn);
  // Runs `fn` on the UI thread once GTK is idle (after the events already waiting), or
  // once nothing of a higher `priority` is due.
  void Later(std::function<void(GtkDesktop&)> fn, int priority = G_PRIORITY_DEFAULT_IDLE,
             int delay_ms = 0);
  void StartTray(Hwnd owner);  // offers the owner's tray icon to the panels (once)
  // Runs on the UI thread only, which is also the only thread that destroys windows, so
  // the handler found here stays valid for the call. Applies the default processing.
  LResult CallHandler(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                      bool* handled_out = nullptr);
  Widgets* WidgetsOf(Hwnd hwnd);
  const std::map<Hwnd, Widgets>& AllWidgets() const { return widgets_; }
  // Connects a signal of `instance` to a static handler that receives a Link*.
  void Connect(gpointer instance, const char* signal, GCallback callback, Hwnd hwnd);

  // --- window.cpp ---
  void CreateWidgets(Hwnd hwnd, const WindowSpec& spec);
  static void DestroyWidgets(Widgets& w);
  void ApplyVisible(Hwnd hwnd);
  // Maps a popup below its anchor in the owner, holding the seat from its mapping on (the
  // compositor takes a popup grab only then), so that a press outside it closes it.
  void ShowPopup(Widgets& w);
  // X11 lets a program place its windows on the screen; elsewhere the compositor does.
  static bool PlacesWindows();
  void ApplyGeometry(Hwnd hwnd);
  void SysCommand(Hwnd hwnd, WParam command);
  void RefreshWorkArea();
  // A click in a window that does not have the keyboard gives it the keyboard, also where
  // no window manager does that.
  void ActivateOnClick(Hwnd hwnd, guint32 time);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static void OnScaleChanged(GObject* window, GParamSpec*, gpointer data);
  // The compositor took a popup away (a press outside it on another program's window).
  static gboolean OnPopupState(GtkWidget*, GdkEventWindowState* event, gpointer data);

  // --- input.cpp ---
  void ConnectInput(Hwnd hwnd, Widgets& w);
  void FocusLeft(Hwnd hwnd);
  // A menu popup holds the pointer while its modal loop runs, so that a press anywhere
  // outside it (our other windows, other programs, the desktop) reaches it and closes it.
  // X11; on Wayland a popup takes the seat when it is mapped (ShowPopup) and a menu
  // without an anchor closes by the focus rule.
  void GrabForMenu(Hwnd hwnd);
  // A press outside the menu, or the compositor's dismissal: the menu loses the keyboard.
  void DismissMenu(Hwnd hwnd);
  void UngrabMenu(Hwnd hwnd);
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data);
  static gboolean OnFocusChange(GtkWidget*, GdkEventFocus* event, gpointer data);

  // --- paint.cpp ---
  void ConnectPaint(Hwnd hwnd, Widgets& w);
  // Queues the drawing of what the window reports changed (WM_TAKEDAMAGE), else all of it.
  void QueueDamage(Hwnd hwnd);
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data);
  static void OnRealize(GtkWidget* area, gpointer data);
  static void OnCommit(GtkIMContext*, const gchar* text, gpointer data);
  static void OnPreeditChanged(GtkIMContext* im, gpointer data);

 private:
  using LoopScope = MessageQueue::LoopScope;
  class FrameScope;
  class SkipScope;

  static gboolean DeliverSentCall(gpointer data);
  void DeliverSent();
  // GSource: ready when a message is queued or a timer is due; otherwise the poll sleeps
  // until the next timer (real-time clocks; a hand-moved clock wakes the context itself).
  bool Prepare(gint* timeout);
  void DispatchOne();
  static gboolean SourcePrepare(GSource* source, gint* timeout);
  static gboolean SourceCheck(GSource* source);
  static gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer);
  void Dispatch(const Item& item);

  std::shared_ptr<MessageQueue> queue_;
  std::shared_ptr<Life> life_;
  std::thread::id ui_thread_;
  GMainContext* context_;
  bool acquired_ = false;
  GSource* source_ = nullptr;
  int listener_id_ = 0;
  mutable std::mutex work_area_mu_;
  Rect work_area_{0, 0, 1920, 1040};
  // UI thread only:
  bool closing_ = false;
  std::map<Hwnd, Widgets> widgets_;
  std::map<Hwnd, std::unique_ptr<TrayIcon>> trays_;
  std::map<Hwnd, Msg> tray_callbacks_;
  // The id of the last notification shown: the next one takes its place. Shared with the
  // reply callbacks, which may outlive this object.
  std::shared_ptr<std::uint32_t> last_notification_ = std::make_shared<std::uint32_t>(0);
  std::map<Hwnd, std::unique_ptr<CWndShadow>> shadows_;
  std::map<Hwnd, std::unique_ptr<WebView>> web_views_;
  std::vector<Frame*> frames_;
  MessageQueue::Skip* pump_skip_ = nullptr;
  std::uint64_t dispatched_ = 0;
};

}  // namespace tw::desktop::gtk
