#include "platform/desktop/gtk/gtk_desktop.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <utility>

namespace tw::desktop {
namespace gtk {
namespace {

// Bound one Pump against a handler that posts to itself for ever, and against GTK sources
// that stay ready.
constexpr int kPumpLimit = 100000;
constexpr int kPumpGtkLimit = 1000;
// RunUntil's condition may turn true through another thread without any message.
constexpr std::chrono::milliseconds kConditionRecheck{20};

using TimePoint = std::chrono::steady_clock::time_point;

struct QueueSource {
  GSource base;
  GtkDesktop* desktop;
};

}  // namespace

LParam PointOf(double x, double y) {
  return MakePointParam(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

// A nested loop is not part of the Pump that may have called it: every timer it finds due
// fires, including those the Pump already delivered once.
class GtkDesktop::SkipScope {
 public:
  explicit SkipScope(GtkDesktop* d) : d_(d), outer_(d->pump_skip_) { d_->pump_skip_ = nullptr; }
  ~SkipScope() { d_->pump_skip_ = outer_; }

 private:
  GtkDesktop* d_;
  MessageQueue::Skip* outer_;
};

class GtkDesktop::FrameScope {
 public:
  FrameScope(GtkDesktop* d, Frame* frame) : d_(d) { d_->frames_.push_back(frame); }
  ~FrameScope() { d_->frames_.pop_back(); }

 private:
  GtkDesktop* d_;
};

GtkDesktop::GtkDesktop(std::shared_ptr<Clock> clock)
    : life_(std::make_shared<Life>()),
      ui_thread_(std::this_thread::get_id()),
      context_(g_main_context_default()) {
  GMainContext* context = context_;
  queue_ = std::make_shared<MessageQueue>(std::move(clock),
                                          [context] { g_main_context_wakeup(context); });
  acquired_ = g_main_context_acquire(context_) != FALSE;
  life_->desktop = this;
  listener_id_ =
      queue_->GetClock().AddAdvanceListener([context] { g_main_context_wakeup(context); });
  static GSourceFuncs funcs = {&SourcePrepare, &SourceCheck, &SourceDispatch,
                               nullptr,        nullptr,      nullptr};
  source_ = g_source_new(&funcs, sizeof(QueueSource));
  reinterpret_cast<QueueSource*>(source_)->desktop = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  // Modal loops (popups, RunUntil) run from inside a handler that this very source called.
  // GLib skips a source that is being dispatched unless it may recurse, and then nothing of
  // ours (posted messages, timers, answers sent from the transport) would be delivered until
  // the popup closed: the nested loop must see it. Each dispatch takes one item of the queue,
  // so a nested dispatch simply goes on with the next one.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_name(source_, "tw-desktop-queue");
  g_source_attach(source_, context_);
  RefreshWorkArea();
}

GtkDesktop::~GtkDesktop() {
  queue_->GetClock().RemoveAdvanceListener(listener_id_);
  closing_ = true;  // no handler runs for what tearing the widgets down emits
  trays_.clear();
  shadows_.clear();
  web_views_.clear();
  for (auto& [hwnd, w] : widgets_) DestroyWidgets(w);
  widgets_.clear();
  life_->desktop = nullptr;
  queue_->ShutDown();
  g_source_destroy(source_);
  g_source_unref(source_);
  if (acquired_) g_main_context_release(context_);
}

Hwnd GtkDesktop::CreateWindow(const WindowSpec& spec, MessageHandler* handler) {
  if (!OnUiThread() || handler == nullptr) return 0;
  const Hwnd hwnd = queue_->AddWindow(spec, handler);
  CreateWidgets(hwnd, spec);
  if (CallHandler(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&spec)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (!IsWindow(hwnd)) return 0;
  CallHandler(hwnd, WM_SIZE, 0, SizeParam(spec.rect));
  return hwnd;
}

void GtkDesktop::DestroyWindow(Hwnd hwnd) {
  if (!OnUiThread()) return;
  std::vector<Hwnd> owned;
  if (!queue_->BeginDestroy(hwnd, &owned)) return;
  for (Hwnd other : owned) DestroyWindow(other);
  CallHandler(hwnd, WM_DESTROY, 0, 0);
  UngrabMenu(hwnd);
  queue_->RemoveWindow(hwnd);
  trays_.erase(hwnd);
  shadows_.erase(hwnd);
  web_views_.erase(hwnd);
  auto it = widgets_.find(hwnd);
  if (it != widgets_.end()) {
    Widgets w = it->second;
    widgets_.erase(it);
    DestroyWidgets(w);
  }
}

bool GtkDesktop::IsWindow(Hwnd hwnd) const { return queue_->Contains(hwnd); }

Hwnd GtkDesktop::FindWindow(const std::string& class_name, const std::string& title) const {
  return queue_->Find(class_name, title);
}

LResult GtkDesktop::SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
  if (OnUiThread()) return CallHandler(hwnd, msg, wparam, lparam);
  // The sender keeps the queue alive while it wakes, so destroying the Desktop under a
  // blocked sender is safe.
  std::shared_ptr<MessageQueue> queue = queue_;
  std::shared_ptr<Life> life = life_;
  GMainContext* context = context_;
  return queue->SendAndWait(hwnd, msg, wparam, lparam, [&] {
    // While not shut down the UI thread owns the context, so this only queues the call.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT, &DeliverSentCall, new std::shared_ptr<Life>(life),
        [](gpointer data) { delete static_cast<std::shared_ptr<Life>*>(data); });
  });
}

bool GtkDesktop::PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
  return queue_->Post(hwnd, msg, wparam, lparam);
}

void GtkDesktop::PostQuitMessage(int exit_code) { queue_->PostQuit(exit_code); }

void GtkDesktop::SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) {
  queue_->SetTimer(hwnd, id, period_ms);
}

void GtkDesktop::KillTimer(Hwnd hwnd, std::uintptr_t id) { queue_->KillTimer(hwnd, id); }

bool GtkDesktop::IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const {
  return queue_->IsTimerRunning(hwnd, id);
}

int GtkDesktop::Run() {
  if (!OnUiThread()) return 0;
  LoopScope scope(*queue_, /*program_loop=*/true);
  Frame frame;
  FrameScope frame_scope(this, &frame);
  while (true) {
    if (std::optional<int> code = queue_->TakeQuit()) return *code;
    g_main_context_iteration(context_, TRUE);
  }
}

int GtkDesktop::Pump() {
  if (!OnUiThread()) return 0;
  queue_->ReopenLoop();
  MessageQueue::Skip skip;
  MessageQueue::Skip* outer_skip = pump_skip_;
  pump_skip_ = &skip;
  Frame frame;
  FrameScope frame_scope(this, &frame);
  const std::uint64_t before = dispatched_;
  int gtk_turns = 0;
  while (dispatched_ - before < static_cast<std::uint64_t>(kPumpLimit)) {
    Item item;
    if (queue_->TakeNext(item, &skip, /*with_paints=*/false) == Next::kItem) {
      Dispatch(item);
      continue;
    }
    // GTK's own events that are waiting (input, drawing); our source keeps to `skip`.
    if (gtk_turns >= kPumpGtkLimit || !g_main_context_pending(context_)) break;
    g_main_context_iteration(context_, FALSE);
    ++gtk_turns;
    // A pending quit is left for Run: stop when only it remains.
    if (queue_->QuitDue()) break;
  }
  pump_skip_ = outer_skip;
  return static_cast<int>(dispatched_ - before);
}

bool GtkDesktop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (!done) return false;
  if (!OnUiThread()) return done();
  LoopScope scope(*queue_);
  Frame frame;
  FrameScope frame_scope(this, &frame);
  SkipScope no_skip(this);
  const TimePoint deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // A quit stays pending for the outer loop.
    if (queue_->QuitDue()) break;
    const TimePoint now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (g_main_context_iteration(context_, FALSE)) continue;
    // Nothing ready: sleep until something is, but look at `done` again soon.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(deadline - now, kConditionRecheck));
    GSource* recheck = g_timeout_source_new(static_cast<guint>(std::max<long>(wait.count(), 1)));
    g_source_set_callback(
        recheck, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(recheck, context_);
    g_main_context_iteration(context_, TRUE);
    g_source_destroy(recheck);
    g_source_unref(recheck);
  }
  return done();
}

void GtkDesktop::RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on) {
  if (!OnUiThread() || !IsWindow(popup)) return;
  LoopScope scope(*queue_);
  EnableWindow(owner, false);
  ShowWindow(popup, true);
  SetFocus(popup);
  Frame frame{true, popup, also_close_on, false};
  {
    FrameScope frame_scope(this, &frame);
    SkipScope no_skip(this);
    // A popup destroyed by any other path would otherwise leave the owner disabled and
    // this loop waiting for a WM_CLOSE that can no longer come.
    while (IsWindow(popup) && !frame.closed) {
      if (queue_->QuitDue()) break;
      GrabForMenu(popup);
      g_main_context_iteration(context_, TRUE);
    }
  }
  UngrabMenu(popup);
  EnableWindow(owner, true);
  if (IsWindow(owner)) SetFocus(owner);
}

void GtkDesktop::ShowWindow(Hwnd hwnd, bool visible) {
  if (!queue_->SetVisible(hwnd, visible)) return;
  OnUi([hwnd](GtkDesktop& d) { d.ApplyVisible(hwnd); });
}

bool GtkDesktop::IsVisible(Hwnd hwnd) const { return queue_->IsVisible(hwnd); }

void GtkDesktop::EnableWindow(Hwnd hwnd, bool enabled) {
  if (!queue_->SetEnabled(hwnd, enabled)) return;
  OnUi([hwnd, enabled](GtkDesktop& d) {
    if (Widgets* w = d.WidgetsOf(hwnd)) gtk_widget_set_sensitive(w->window, enabled);
  });
}

bool GtkDesktop::IsEnabled(Hwnd hwnd) const { return queue_->IsEnabled(hwnd); }

Rect GtkDesktop::GetWindowRect(Hwnd hwnd) const { return queue_->RectOf(hwnd); }

void GtkDesktop::MoveWindow(Hwnd hwnd, const Rect& rect) {
  bool resized = false;
  if (!queue_->SetRect(hwnd, rect, &resized)) return;
  if (resized) {
    if (OnUiThread()) {
      CallHandler(hwnd, WM_SIZE, 0, SizeParam(rect));
    } else {
      PostMessage(hwnd, WM_SIZE, 0, SizeParam(rect));
    }
  }
  OnUi([hwnd](GtkDesktop& d) { d.ApplyGeometry(hwnd); });
}

Rect GtkDesktop::WorkArea() const {
  if (OnUiThread()) const_cast<GtkDesktop*>(this)->RefreshWorkArea();
  std::lock_guard<std::mutex> lock(work_area_mu_);
  return work_area_;
}

void GtkDesktop::Invalidate(Hwnd hwnd) {
  OnUi([hwnd](GtkDesktop& d) {
    Widgets* w = d.WidgetsOf(hwnd);
    if (w == nullptr || w->damage_asked) return;
    w->damage_asked = true;
    // After every message of this turn (our queue's source has the default priority) and
    // before GTK draws (GDK_PRIORITY_REDRAW is lower than this).
    d.Later([hwnd](GtkDesktop& d) { d.QueueDamage(hwnd); }, G_PRIORITY_HIGH_IDLE);
  });
}

void GtkDesktop::SetFocus(Hwnd hwnd) {
  if (!OnUiThread()) return;
  Hwnd old = 0;
  if (!queue_->ExchangeFocus(hwnd, &old)) return;
  if (old != 0) CallHandler(old, WM_KILLFOCUS, hwnd, 0);
  if (hwnd == 0 || GetFocus() != hwnd) return;
  CallHandler(hwnd, WM_SETFOCUS, old, 0);
  // The keyboard follows, for a window on the screen (presenting a hidden one would show it).
  Widgets* w = WidgetsOf(hwnd);
  if (w != nullptr && IsVisible(hwnd) && gtk_widget_get_visible(w->window)) {
    // A popup is no window of its own to activate: its grab brings it the keyboard.
    if (!w->popup) gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(w->area);
  }
}

Hwnd GtkDesktop::GetFocus() const { return queue_->Focus(); }

Clock& GtkDesktop::GetClock() const { return queue_->GetClock(); }

void GtkDesktop::OnUi(std::function<void(GtkDesktop&)> fn) {
  if (OnUiThread()) {
    fn(*this);
    return;
  }
  if (queue_->IsShutDown()) return;
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<UiCall*>(data);
        if (call->life->desktop != nullptr) call->fn(*call->life->desktop);
        return G_SOURCE_REMOVE;
      },
      new UiCall{life_, std::move(fn)}, [](gpointer data) { delete static_cast<UiCall*>(data); });
}

void GtkDesktop::Later(std::function<void(GtkDesktop&)> fn, int priority, int delay_ms) {
  GSource* later = delay_ms > 0 ? g_timeout_source_new(static_cast<guint>(delay_ms))
                                : g_idle_source_new();
  g_source_set_priority(later, priority);
  g_source_set_callback(
      later,
      [](gpointer p) -> gboolean {
        auto* call = static_cast<UiCall*>(p);
        if (call->life->desktop != nullptr) call->fn(*call->life->desktop);
        return G_SOURCE_REMOVE;
      },
      new UiCall{life_, std::move(fn)}, [](gpointer p) { delete static_cast<UiCall*>(p); });
  g_source_attach(later, context_);
  g_source_unref(later);
}

gboolean GtkDesktop::DeliverSentCall(gpointer data) {
  Life& life = **static_cast<std::shared_ptr<Life>*>(data);
  if (life.desktop != nullptr) life.desktop->DeliverSent();
  return G_SOURCE_REMOVE;
}

void GtkDesktop::DeliverSent() {
  Item item;
  while (queue_->TakeSent(item)) Dispatch(item);
}

Widgets* GtkDesktop::WidgetsOf(Hwnd hwnd) {
  auto it = widgets_.find(hwnd);
  return it == widgets_.end() ? nullptr : &it->second;
}

bool GtkDesktop::Prepare(gint* timeout) {
  *timeout = -1;
  if (queue_->HasQueued()) {
    *timeout = 0;
    return true;
  }
  if (queue_->QuitDue()) return false;
  const std::optional<TimePoint> due = queue_->NextTimerDue(pump_skip_);
  if (!due) return false;
  const TimePoint now = queue_->GetClock().Now();
  if (*due <= now) {
    *timeout = 0;
    return true;
  }
  if (queue_->GetClock().IsRealTime()) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
    *timeout = static_cast<gint>(std::min<std::int64_t>(wait.count(), G_MAXINT));
  }
  return false;
}

void GtkDesktop::DispatchOne() {
  Item item;
  if (queue_->TakeNext(item, pump_skip_, /*with_paints=*/false) != Next::kItem) return;
  Dispatch(item);
}

gboolean GtkDesktop::SourcePrepare(GSource* source, gint* timeout) {
  return reinterpret_cast<QueueSource*>(source)->desktop->Prepare(timeout);
}

gboolean GtkDesktop::SourceCheck(GSource* source) {
  gint timeout;
  return reinterpret_cast<QueueSource*>(source)->desktop->Prepare(&timeout);
}

gboolean GtkDesktop::SourceDispatch(GSource* source, GSourceFunc, gpointer) {
  reinterpret_cast<QueueSource*>(source)->desktop->DispatchOne();
  return G_SOURCE_CONTINUE;
}

void GtkDesktop::Dispatch(const Item& item) {
  Frame* frame = frames_.empty() ? nullptr : frames_.back();
  const bool closes = frame != nullptr && frame->modal && !item.send && item.msg == WM_CLOSE &&
                      (item.hwnd == frame->popup || (frame->also != 0 && item.hwnd == frame->also));
  LResult result = CallHandler(item.hwnd, item.msg, item.wparam, item.lparam);
  if (closes) frame->closed = true;
  queue_->Complete(item, result);
}

LResult GtkDesktop::CallHandler(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                bool* handled_out) {
  MessageHandler* handler = queue_->HandlerOf(hwnd);
  if (handler == nullptr) return 0;
  ++dispatched_;
  bool handled = false;
  LResult result = handler->HandleMessage(hwnd, msg, wparam, lparam, handled);
  if (handled_out != nullptr) *handled_out = handled;
  if (handled) return result;
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SYSCOMMAND:
      SysCommand(hwnd, wparam & 0xFFF0);
      return 0;
    case WM_NCLBUTTONDBLCLK:
      CallHandler(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, lparam);
      return 0;
    default:
      return 0;
  }
}

void GtkDesktop::Connect(gpointer instance, const char* signal, GCallback callback, Hwnd hwnd) {
  g_signal_connect_data(
      instance, signal, callback, new Link{this, hwnd},
      [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
}

}  // namespace gtk

std::unique_ptr<Desktop> CreateGtkDesktop(std::shared_ptr<Clock> clock) {
  static const bool initialised = [] {
    // Keep the C library's numeric formatting "C" (parsers rely on it); take only the
    // character type from the environment, which keyboard input needs.
    gtk_disable_setlocale();
    std::setlocale(LC_CTYPE, "");
    // On X11, GDK probes the server's GL visuals while it opens the display, which loads
    // the GL driver (with Mesa's software renderer that is LLVM: ~48 MB resident). Our
    // windows are painted with cairo into images and never with GL, so the probe is skipped
    // unless the user chose a GDK_GL setting. Only for the opening of the display: programs
    // started later (a browser for a link) do not inherit it.
    const bool skip_gl = g_getenv("GDK_GL") == nullptr && g_getenv("WAYLAND_DISPLAY") == nullptr;
    if (skip_gl) g_setenv("GDK_GL", "disable", TRUE);
    const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    if (skip_gl) g_unsetenv("GDK_GL");
    return ok;
  }();
  if (!initialised || gdk_display_get_default() == nullptr) return nullptr;
  return std::make_unique<gtk::GtkDesktop>(std::move(clock));
}

}  // namespace tw::desktop
