// The GTK 3 backend: the queue and timer table of the message layer, drained by a GSource
// on GLib's default main context, so our messages and GTK's own events (input, drawing,
// the window manager) share one loop and every nested loop of ours iterates both. A window
// is an undecorated GtkWindow holding one app-paintable GtkDrawingArea.
//
// The user-interface thread holds the default context (g_main_context_acquire) for the
// Desktop's life. That is what makes g_main_context_invoke_full from another thread always
// queue its call for this thread instead of running it on the caller.

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"
#include "platform/desktop/gtk_input.h"

namespace tw::desktop {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
using TimerKey = std::pair<Hwnd, std::uintptr_t>;

// Windows raises shorter periods to its minimum too (USER_TIMER_MINIMUM).
constexpr std::chrono::milliseconds kMinTimerPeriod{10};
// Bound one Pump against a handler that posts to itself for ever, and against GTK sources
// that stay ready.
constexpr int kPumpLimit = 100000;
// Bounds how many GTK iterations one Pump runs once our own queue is empty.
constexpr int kPumpGtkLimit = 1000;
// RunUntil's condition may turn true through another thread without any message.
constexpr std::chrono::milliseconds kConditionRecheck{20};
// Button-state bits carried in wParam of the mouse messages below: 1 for the left button, 2 for
// the right.
constexpr WParam MK_LBUTTON = 0x0001;
constexpr WParam MK_RBUTTON = 0x0002;

// Shared by the waiting sender and the UI thread; both read and write it only under Core::mu.
// result stays 0 when the send is failed instead of delivered.
struct SendState {
  bool done = false;
  LResult result = 0;
};

// One queue entry; send is null for posted messages, and Dispatch uses that to tell the two apart.
struct QueuedMessage {
  Hwnd hwnd = 0;
  Msg msg = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  std::shared_ptr<SendState> send;  // set for a message sent from another thread
};

// The message layer's record of a window. spec.rect follows MoveWindow and the window manager's
// configure events.
struct Window {
  WindowSpec spec;
  MessageHandler* handler = nullptr;
  bool visible = false;
  bool enabled = true;
  // Set by the first DestroyWindow, so a re-entrant call (from WM_DESTROY or an owned window's
  // teardown) returns at once.
  bool destroying = false;
};

// due is measured on the Desktop's Clock, not the wall clock; period is never below
// kMinTimerPeriod.
struct Timer {
  std::chrono::milliseconds period{0};
  TimePoint due{};
};

class GtkDesktop;

// State shared with other threads and with callbacks GLib still holds after the Desktop
// is gone.
struct Core {
  // Guards every field below except desktop.
  std::mutex mu;
  std::condition_variable send_done;
  std::map<Hwnd, Window> windows;
  // Messages sent from other threads, whose senders block; they are always delivered before posted
  // ones.
  std::deque<QueuedMessage> sent;
  std::deque<QueuedMessage> posted;
  std::map<TimerKey, Timer> timers;
  // A quit is a flag rather than a queue entry; a second quit only replaces the code.
  bool quit_pending = false;
  int quit_code = 0;
  bool loop_ended = false;  // the outermost Run returned: nobody will answer sends
  bool shut_down = false;
  // Starts at 1 so that 0 never names a window; handles are not reused.
  Hwnd next_hwnd = 1;
  Hwnd focus = 0;
  // Kept until RefreshWorkArea reads a monitor with a non-empty work area.
  Rect work_area{0, 0, 1920, 1040};
  // UI thread only: the Desktop, null once it is gone (for calls queued before that).
  GtkDesktop* desktop = nullptr;

  // Releases every queued send matching pred with result 0 and removes it from the queue; the
  // caller holds mu.
  template <typename Pred>
  void FailSendsLocked(Pred pred) {
    // The predicate marks each matching sender done as remove_if meets it, so waiters see done
    // before the notify below.
    auto it = std::remove_if(sent.begin(), sent.end(), [&](const QueuedMessage& m) {
      if (!pred(m)) return false;
      m.send->done = true;
      m.send->result = 0;
      return true;
    });
    // Waiters are woken only when at least one send was actually removed.
    if (it != sent.end()) {
      sent.erase(it, sent.end());
      send_done.notify_all();
    }
  }
};

// kQuit is returned while a quit is pending and both queues are empty; the quit flag itself stays
// set.
enum class Next { kNone, kItem, kQuit };

// Pump lets every timer fire at most once per call.
using Skip = std::set<TimerKey>;

// A loop that retrieves messages; a modal one ends on a WM_CLOSE to its popup.
struct Frame {
  // modal is true only for RunModal's frame; popup and also are the windows whose posted WM_CLOSE
  // ends it (also 0 means none), and Dispatch sets closed.
  bool modal = false;
  Hwnd popup = 0;
  Hwnd also = 0;
  bool closed = false;
};

// The GTK objects of one window (UI thread only).
struct Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  // Set from the preedit string: true while it is non-empty. OnKey then withholds
  // WM_KEYDOWN/WM_KEYUP.
  bool composing = false;  // the input method shows uncommitted text
};

// What a signal handler needs; each connection owns a copy that GLib frees with it.
struct Link {
  // Copied by value into each signal connection, so a handler finds its window by handle and not
  // by a widget pointer.
  GtkDesktop* desktop;
  Hwnd hwnd;
};

// base must come first: GLib hands callbacks the GSource pointer, which is cast back to this
// struct.
struct QueueSource {
  GSource base;
  GtkDesktop* desktop;
};

// A call made on the UI thread for another thread (g_main_context_invoke_full).
struct UiCall {
  // Holding Core rather than the Desktop lets the call run after the Desktop is gone and find
  // desktop null.
  std::shared_ptr<Core> core;
  std::function<void(GtkDesktop&)> fn;
};

// Width goes in the low 16 bits, height in the high 16: 800x600 gives 0x02580320. Sizes above
// 65535 are truncated.
LParam SizeParam(const Rect& r) {
  return static_cast<LParam>((static_cast<std::uint32_t>(r.Width()) & 0xFFFF) |
                             ((static_cast<std::uint32_t>(r.Height()) & 0xFFFF) << 16));
}

// floor rounds fractional device coordinates down, also for negatives: (-0.5, 3.7) becomes (-1,
// 3), where a plain cast would give (0, 3).
LParam PointOf(double x, double y) {
  return MakePointParam(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

class GtkDesktop : public Desktop {
 public:
  // Without a clock the system clock is used. Construction must happen on the thread that will run
  // the loops, because that thread becomes ui_thread_.
  explicit GtkDesktop(std::shared_ptr<Clock> clock)
      : clock_(clock ? std::move(clock) : SystemClock()),
        core_(std::make_shared<Core>()),
        ui_thread_(std::this_thread::get_id()),
        context_(g_main_context_default()) {
    // Acquiring fails when another thread already owns the default context; release is then
    // skipped in the destructor.
    acquired_ = g_main_context_acquire(context_) != FALSE;
    core_->desktop = this;
    GMainContext* context = context_;
    // When a hand-moved clock advances, this wakes the poll so Prepare sees the timers that have
    // become due.
    listener_id_ = clock_->AddAdvanceListener([context] { g_main_context_wakeup(context); });
    // GLib keeps a pointer to this table for the source's life, so it is static. Only prepare,
    // check and dispatch are provided.
    static GSourceFuncs funcs = {&SourcePrepare, &SourceCheck, &SourceDispatch,
                                 nullptr,        nullptr,      nullptr};
    // sizeof(QueueSource) makes GLib allocate room for the desktop pointer after the GSource
    // header.
    source_ = g_source_new(&funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->desktop = this;
    g_source_set_priority(source_, G_PRIORITY_DEFAULT);
    g_source_set_name(source_, "tw-desktop-queue");
    g_source_attach(source_, context_);
    // Fills the work area before any window asks for it.
    RefreshWorkArea();
  }

  // Teardown order: no more clock wakeups, handlers silenced, widgets destroyed, queued calls
  // disarmed, senders released, and only then the source removed and the context released.
  ~GtkDesktop() override {
    clock_->RemoveAdvanceListener(listener_id_);
    closing_ = true;  // no handler runs for what tearing the widgets down emits
    for (auto& [hwnd, w] : widgets_) DestroyWidgets(w);
    widgets_.clear();
    // Cleared before shut_down, so UiCalls and DeliverSentCall still queued in GLib find no
    // Desktop and do nothing.
    core_->desktop = nullptr;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->shut_down = true;
      // Every sender still blocked returns 0.
      core_->FailSendsLocked([](const QueuedMessage&) { return true; });
    }
    g_source_destroy(source_);
    g_source_unref(source_);
    if (acquired_) g_main_context_release(context_);
  }

  // Returns 0 when called off the UI thread or without a handler. The handle is taken under the
  // lock, then widgets are made, then WM_CREATE carries a pointer to spec in lParam.
  Hwnd CreateWindow(const WindowSpec& spec, MessageHandler* handler) override {
    if (!OnUiThread() || handler == nullptr) return 0;
    Hwnd hwnd;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      hwnd = core_->next_hwnd++;
      Window& w = core_->windows[hwnd];
      w.spec = spec;
      w.handler = handler;
    }
    CreateWidgets(hwnd, spec);
    // A WM_CREATE result of -1 rejects the window, which is then destroyed with its widgets.
    if (CallHandler(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&spec)) == -1) {
      DestroyWindow(hwnd);
      return 0;
    }
    // The WM_CREATE handler may itself have destroyed the window.
    if (!IsWindow(hwnd)) return 0;
    // The first WM_SIZE reports the requested size, before any configure event arrives.
    CallHandler(hwnd, WM_SIZE, 0, SizeParam(spec.rect));
    return hwnd;
  }

  // Runs only on the UI thread. Owned windows go first, recursively; WM_DESTROY is sent while the
  // record still exists so the handler still receives it; then the record, its timers, its posted
  // and sent messages, the focus and finally the widgets are dropped.
  void DestroyWindow(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    std::vector<Hwnd> owned;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      auto it = core_->windows.find(hwnd);
      // Unknown handles and windows already being destroyed are ignored.
      if (it == core_->windows.end() || it->second.destroying) return;
      it->second.destroying = true;
      for (const auto& [other, w] : core_->windows) {
        if (w.spec.owner == hwnd) owned.push_back(other);
      }
    }
    // Owned windows are collected under the lock but destroyed outside it, because their handlers
    // run.
    for (Hwnd other : owned) DestroyWindow(other);
    CallHandler(hwnd, WM_DESTROY, 0, 0);
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->windows.erase(hwnd);
      for (auto it = core_->timers.begin(); it != core_->timers.end();) {
        it = it->first.first == hwnd ? core_->timers.erase(it) : std::next(it);
      }
      std::erase_if(core_->posted, [hwnd](const QueuedMessage& m) { return m.hwnd == hwnd; });
      // Threads still waiting on sends to this window are released with 0.
      core_->FailSendsLocked([hwnd](const QueuedMessage& m) { return m.hwnd == hwnd; });
      if (core_->focus == hwnd) core_->focus = 0;
    }
    auto it = widgets_.find(hwnd);
    if (it != widgets_.end()) {
      // Copied and erased before destruction, so signals emitted while GTK tears the widgets down
      // no longer find them through WidgetsOf.
      Widgets w = it->second;
      widgets_.erase(it);
      DestroyWidgets(w);
    }
  }

  bool IsWindow(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->windows.count(hwnd) != 0;
  }

  // An empty class name or title matches anything; among several matches the lowest handle wins,
  // since the map is ordered by handle.
  Hwnd FindWindow(const std::string& class_name, const std::string& title) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    for (const auto& [hwnd, w] : core_->windows) {
      if ((class_name.empty() || w.spec.class_name == class_name) &&
          (title.empty() || w.spec.title == title)) {
        return hwnd;
      }
    }
    return 0;
  }

  // On the UI thread this is a direct call. Another thread queues the message and blocks until it
  // is dispatched, or until the window dies, the program loop ends or the Desktop shuts down.
  LResult SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    if (OnUiThread()) return CallHandler(hwnd, msg, wparam, lparam);
    std::shared_ptr<Core> core = core_;
    std::unique_lock<std::mutex> lock(core->mu);
    // Returns 0 without queuing when nobody could answer.
    if (core->shut_down || core->loop_ended || core->windows.count(hwnd) == 0) return 0;
    auto state = std::make_shared<SendState>();
    // The message is queued before the invoke, so either DeliverSentCall or the queue source may
    // be the one to dispatch it; Dispatch sets done either way.
    core->sent.push_back({hwnd, msg, wparam, lparam, state});
    // While not shut down the UI thread owns the context, so this only queues the call.
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT, &DeliverSentCall, new std::shared_ptr<Core>(core),
        [](gpointer data) { delete static_cast<std::shared_ptr<Core>*>(data); });
    // The wait releases mu while blocked; Dispatch or FailSendsLocked set done and notify.
    core->send_done.wait(lock, [&] { return state->done; });
    // The lock is still held here, so the result is read safely.
    return state->result;
  }

  // Fails only for an unknown window. WM_QUIT is turned into the quit flag with wparam as the exit
  // code instead of being queued.
  bool PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (core_->windows.count(hwnd) == 0) return false;
      if (msg == WM_QUIT) {
        core_->quit_pending = true;
        core_->quit_code = static_cast<int>(wparam);
      } else {
        core_->posted.push_back({hwnd, msg, wparam, lparam, nullptr});
      }
    }
    // Wakes a blocking iteration so Prepare sees the new message.
    Wake();
    return true;
  }

  void PostQuitMessage(int exit_code) override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->quit_pending = true;
      core_->quit_code = exit_code;
    }
    Wake();
  }

  // Periods below 10 ms are raised: 0 or 5 becomes 10. Setting an existing id replaces it and
  // restarts its period from now.
  void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override {
    std::chrono::milliseconds period =
        std::max(std::chrono::milliseconds(period_ms), kMinTimerPeriod);
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      // Timers are only kept for live windows, so DestroyWindow's sweep catches them all.
      if (core_->windows.count(hwnd) == 0) return;
      core_->timers[{hwnd, id}] = Timer{period, clock_->Now() + period};
    }
    Wake();
  }

  void KillTimer(Hwnd hwnd, std::uintptr_t id) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->timers.erase({hwnd, id});
  }

  bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->timers.count({hwnd, id}) != 0;
  }

  // The program's loop. The quit check comes before each blocking iteration, so a quit set from
  // inside a handler ends the loop after that iteration returns.
  int Run() override {
    if (!OnUiThread()) return 0;
    LoopScope scope(this, /*program_loop=*/true);
    Frame frame;
    FrameScope frame_scope(this, &frame);
    while (true) {
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        // QuitDueLocked holds back the quit until sent and posted are empty, so messages queued
        // before it are still delivered.
        if (QuitDueLocked()) {
          // The flag is cleared so that a later Run does not return at once.
          core_->quit_pending = false;
          return core_->quit_code;
        }
      }
      // Blocks until some source, ours or GTK's, is ready, then dispatches.
      g_main_context_iteration(context_, TRUE);
    }
  }

  // Non-blocking drain on the UI thread. Clearing loop_ended lets other threads' sends be accepted
  // again after Run has returned.
  int Pump() override {
    if (!OnUiThread()) return 0;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->loop_ended = false;
    }
    // Each timer fires at most once per Pump. Through pump_skip_ the queue source honours the same
    // set during GTK iterations; an outer Pump's set is restored on exit.
    Skip skip;
    Skip* outer_skip = pump_skip_;
    pump_skip_ = &skip;
    Frame frame;
    FrameScope frame_scope(this, &frame);
    // dispatched_ counts every handler call, including those made from GTK signals and nested
    // loops, so the count returned reflects them too.
    const std::uint64_t before = dispatched_;
    int gtk_turns = 0;
    // Ends after 100000 handler calls even if messages keep coming.
    while (dispatched_ - before < static_cast<std::uint64_t>(kPumpLimit)) {
      QueuedMessage item;
      Next next;
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        next = TakeNextLocked(item, &skip);
      }
      // Our queue is drained first; GTK gets a turn only when nothing of ours is due.
      if (next == Next::kItem) {
        Dispatch(item);
        continue;
      }
      // GTK's own events that are waiting (input, drawing); our source keeps to `skip`.
      if (gtk_turns >= kPumpGtkLimit || !g_main_context_pending(context_)) break;
      // Non-blocking iteration: it may dispatch our source too, limited by skip.
      g_main_context_iteration(context_, FALSE);
      ++gtk_turns;
      // A pending quit is left for Run: stop when only it remains.
      std::lock_guard<std::mutex> lock(core_->mu);
      if (QuitDueLocked()) break;
    }
    pump_skip_ = outer_skip;
    // The number of handler calls made during this Pump.
    return static_cast<int>(dispatched_ - before);
  }

  // Off the UI thread, done is only evaluated once. The result is done() as last seen, so timing
  // out or a pending quit returns false unless done has meanwhile become true.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    if (!done) return false;
    if (!OnUiThread()) return done();
    LoopScope scope(this);
    Frame frame;
    FrameScope frame_scope(this, &frame);
    // The deadline uses the steady clock, not clock_, so moving a test clock never shortens it.
    const TimePoint deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      {
        // A quit stays pending for the outer loop.
        std::lock_guard<std::mutex> lock(core_->mu);
        if (QuitDueLocked()) break;
      }
      const TimePoint now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Something was dispatched: check done again at once.
      if (g_main_context_iteration(context_, FALSE)) continue;
      // Nothing ready: sleep until something is, but look at `done` again soon.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(
          std::min<std::chrono::steady_clock::duration>(deadline - now, kConditionRecheck));
      // A wait that rounds to 0 still sleeps 1 ms, so the blocking iteration is not a busy loop.
      GSource* recheck = g_timeout_source_new(static_cast<guint>(std::max<long>(wait.count(), 1)));
      // The callback does nothing but remove itself; the source exists only to end the blocking
      // iteration.
      g_source_set_callback(
          recheck, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(recheck, context_);
      g_main_context_iteration(context_, TRUE);
      // Destroyed here as well in case the iteration woke for something else first.
      g_source_destroy(recheck);
      g_source_unref(recheck);
    }
    return done();
  }

  // Disables the owner, shows and focuses the popup, and loops until the popup is gone, its frame
  // is closed, or a quit is due; then the owner is enabled and, if it still exists, refocused.
  void RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on) override {
    if (!OnUiThread() || !IsWindow(popup)) return;
    LoopScope scope(this);
    EnableWindow(owner, false);
    ShowWindow(popup, true);
    SetFocus(popup);
    // modal is true and also_close_on is the second window whose posted WM_CLOSE ends the loop.
    Frame frame{true, popup, also_close_on, false};
    {
      // The frame is popped before the owner is re-enabled, so later dispatches no longer see it.
      FrameScope frame_scope(this, &frame);
      // A popup destroyed by any other path would otherwise leave the owner disabled and
      // this loop waiting for a WM_CLOSE that can no longer come.
      while (IsWindow(popup) && !frame.closed) {
        {
          std::lock_guard<std::mutex> lock(core_->mu);
          if (QuitDueLocked()) break;
        }
        g_main_context_iteration(context_, TRUE);
      }
    }
    EnableWindow(owner, true);
    if (IsWindow(owner)) SetFocus(owner);
  }

  // The record changes at once, so IsVisible answers immediately; the GTK window follows on the UI
  // thread.
  void ShowWindow(Hwnd hwnd, bool visible) override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return;
      w->visible = visible;
    }
    OnUi([hwnd](GtkDesktop& d) { d.ApplyVisible(hwnd); });
  }

  bool IsVisible(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    const Window* w = FindLocked(hwnd);
    return w != nullptr && w->visible;
  }

  // As with visibility, the record is updated at once and GTK sensitivity follows on the UI
  // thread; OnButton, OnMotion and OnKey read the record.
  void EnableWindow(Hwnd hwnd, bool enabled) override {
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return;
      w->enabled = enabled;
    }
    OnUi([hwnd, enabled](GtkDesktop& d) {
      if (Widgets* w = d.WidgetsOf(hwnd)) gtk_widget_set_sensitive(w->window, enabled);
    });
  }

  bool IsEnabled(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    const Window* w = FindLocked(hwnd);
    return w != nullptr && w->enabled;
  }

  Rect GetWindowRect(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    const Window* w = FindLocked(hwnd);
    return w != nullptr ? w->spec.rect : Rect{};
  }

  // Only a change of size counts: moving without resizing sends no WM_SIZE. The UI thread gets
  // WM_SIZE at once, other threads post it.
  void MoveWindow(Hwnd hwnd, const Rect& rect) override {
    bool resized;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return;
      resized = w->spec.rect.Width() != rect.Width() || w->spec.rect.Height() != rect.Height();
      w->spec.rect = rect;
    }
    if (resized) {
      if (OnUiThread()) {
        CallHandler(hwnd, WM_SIZE, 0, SizeParam(rect));
      } else {
        PostMessage(hwnd, WM_SIZE, 0, SizeParam(rect));
      }
    }
    // The GTK window is moved and resized even when only the position changed.
    OnUi([hwnd](GtkDesktop& d) { d.ApplyGeometry(hwnd); });
  }

  // GDK is read only on the UI thread; other threads get the last stored value.
  Rect WorkArea() const override {
    if (OnUiThread()) const_cast<GtkDesktop*>(this)->RefreshWorkArea();
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->work_area;
  }

  // Queues a redraw; the draw signal then delivers WM_PAINT through OnDraw.
  void Invalidate(Hwnd hwnd) override {
    OnUi([hwnd](GtkDesktop& d) {
      if (Widgets* w = d.WidgetsOf(hwnd)) gtk_widget_queue_draw(w->area);
    });
  }

  // UI thread only. 0 clears the focus. The old window gets WM_KILLFOCUS with the new handle, the
  // new one WM_SETFOCUS with the old.
  void SetFocus(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    Hwnd old;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      // A non-zero handle that names no window leaves the focus unchanged.
      if (hwnd != 0 && FindLocked(hwnd) == nullptr) return;
      old = core_->focus;
      if (old == hwnd) return;
      core_->focus = hwnd;
    }
    if (old != 0) CallHandler(old, WM_KILLFOCUS, hwnd, 0);
    // The WM_KILLFOCUS handler may have moved the focus again; then the new window gets no
    // WM_SETFOCUS.
    if (hwnd == 0 || GetFocus() != hwnd) return;
    CallHandler(hwnd, WM_SETFOCUS, old, 0);
    // The keyboard follows, for a window on the screen (presenting a hidden one would show it).
    Widgets* w = WidgetsOf(hwnd);
    // Only a window both recorded as visible and shown by GTK is presented.
    if (w != nullptr && IsVisible(hwnd) && gtk_widget_get_visible(w->window)) {
      gtk_window_present(GTK_WINDOW(w->window));
      gtk_widget_grab_focus(w->area);
    }
  }

  Hwnd GetFocus() const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->focus;
  }

  Clock& GetClock() const override { return *clock_; }

 private:
  // Counts nested loops. When the program's loop (Run) returns as the outermost one,
  // senders are released: nobody will answer them. A RunUntil or modal loop that returns
  // leaves them waiting for the next loop.
  class LoopScope {
   public:
    // Starting any loop re-opens sends after an ended program loop.
    explicit LoopScope(GtkDesktop* d, bool program_loop = false)
        : d_(d), program_loop_(program_loop) {
      std::lock_guard<std::mutex> lock(d_->core_->mu);
      d_->core_->loop_ended = false;
      ++d_->loop_depth_;
    }
    ~LoopScope() {
      std::lock_guard<std::mutex> lock(d_->core_->mu);
      // Senders are failed only when the outermost loop is the program loop; RunUntil and RunModal
      // leave them queued.
      if (--d_->loop_depth_ == 0 && program_loop_) {
        d_->core_->loop_ended = true;
        d_->core_->FailSendsLocked([](const QueuedMessage&) { return true; });
      }
    }

   private:
    GtkDesktop* d_;
    bool program_loop_;
  };

  // Keeps frames_ a stack of the active loops' frames; Dispatch only looks at the top one.
  class FrameScope {
   public:
    FrameScope(GtkDesktop* d, Frame* frame) : d_(d) { d_->frames_.push_back(frame); }
    ~FrameScope() { d_->frames_.pop_back(); }

   private:
    GtkDesktop* d_;
  };

  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

  void Wake() { g_main_context_wakeup(context_); }

  // Runs `fn` on the UI thread: now when called there, else queued into its loop.
  void OnUi(std::function<void(GtkDesktop&)> fn) {
    if (OnUiThread()) {
      fn(*this);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (core_->shut_down) return;
    }
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<UiCall*>(data);
          if (call->core->desktop != nullptr) call->fn(*call->core->desktop);
          return G_SOURCE_REMOVE;
        },
        new UiCall{core_, std::move(fn)}, [](gpointer data) { delete static_cast<UiCall*>(data); });
  }

  // One invoke drains the whole sent queue; it may find it empty if Pump or the queue source got
  // there first.
  static gboolean DeliverSentCall(gpointer data) {
    Core& core = **static_cast<std::shared_ptr<Core>*>(data);
    if (core.desktop != nullptr) core.desktop->DeliverSent();
    return G_SOURCE_REMOVE;
  }

  void DeliverSent() {
    while (true) {
      QueuedMessage item;
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        if (core_->sent.empty()) return;
        item = std::move(core_->sent.front());
        core_->sent.pop_front();
      }
      Dispatch(item);
    }
  }

  // The caller holds mu. It returns a non-const pointer from a const method because the records
  // live in Core.
  Window* FindLocked(Hwnd hwnd) const {
    auto it = core_->windows.find(hwnd);
    return it == core_->windows.end() ? nullptr : &it->second;
  }

  Widgets* WidgetsOf(Hwnd hwnd) {
    auto it = widgets_.find(hwnd);
    return it == widgets_.end() ? nullptr : &it->second;
  }

  bool QuitDueLocked() const {
    return core_->quit_pending && core_->sent.empty() && core_->posted.empty();
  }

  // The next message due now, in retrieval order: sent, posted, quit, timers. Painting is
  // GTK's (the draw signal).
  Next TakeNextLocked(QueuedMessage& out, Skip* skip) {
    Core& c = *core_;
    if (!c.sent.empty()) {
      out = std::move(c.sent.front());
      c.sent.pop_front();
      return Next::kItem;
    }
    if (!c.posted.empty()) {
      out = std::move(c.posted.front());
      c.posted.pop_front();
      return Next::kItem;
    }
    // kQuit takes nothing; callers that get it dispatch nothing.
    if (c.quit_pending) return Next::kQuit;
    const TimePoint now = clock_->Now();
    auto due = DueTimerLocked(now, skip);
    // Nothing is due yet: the earliest timer is still in the future, or every timer is skipped.
    if (due == c.timers.end() || due->second.due > now) return Next::kNone;
    // Missed periods are not made up: one WM_TIMER, then a full period from now.
    due->second.due = now + due->second.period;
    if (skip != nullptr) skip->insert(due->first);
    // wParam carries the timer id; lParam is 0.
    out = {due->first.first, WM_TIMER, due->first.second, 0, nullptr};
    return Next::kItem;
  }

  // The timer that is due first (maybe in the future), or end().
  std::map<TimerKey, Timer>::iterator DueTimerLocked(TimePoint, Skip* skip) {
    auto first = core_->timers.end();
    for (auto it = core_->timers.begin(); it != core_->timers.end(); ++it) {
      if (skip != nullptr && skip->count(it->first) != 0) continue;
      if (first == core_->timers.end() || it->second.due < first->second.due) first = it;
    }
    return first;
  }

  // GSource: ready when a message is queued or a timer is due; otherwise the poll sleeps
  // until the next timer (real-time clocks; a hand-moved clock wakes the context itself).
  bool Prepare(gint* timeout) {
    *timeout = -1;
    std::lock_guard<std::mutex> lock(core_->mu);
    if (!core_->sent.empty() || !core_->posted.empty()) {
      *timeout = 0;
      return true;
    }
    // While a quit is pending no timer makes the source ready, so the loops' own quit checks get
    // their turn.
    if (core_->quit_pending) return false;
    const TimePoint now = clock_->Now();
    auto due = DueTimerLocked(now, pump_skip_);
    if (due == core_->timers.end()) return false;
    if (due->second.due <= now) {
      *timeout = 0;
      return true;
    }
    // With a clock that does not run on its own, no timeout is set: the advance listener wakes the
    // context instead.
    if (clock_->IsRealTime()) {
      // Rounded up so the poll does not wake just before the timer is due: 2.3 ms becomes 3.
      // Clamped to G_MAXINT.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(due->second.due - now);
      *timeout = static_cast<gint>(std::min<std::int64_t>(wait.count(), G_MAXINT));
    }
    return false;
  }

  // One message per source dispatch; GLib calls Prepare again before the next.
  void DispatchOne() {
    QueuedMessage item;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (TakeNextLocked(item, pump_skip_) != Next::kItem) return;
    }
    Dispatch(item);
  }

  static gboolean SourcePrepare(GSource* source, gint* timeout) {
    return reinterpret_cast<QueueSource*>(source)->desktop->Prepare(timeout);
  }
  // check runs after the poll; it reuses Prepare against the current time and discards the
  // timeout.
  static gboolean SourceCheck(GSource* source) {
    gint timeout;
    return reinterpret_cast<QueueSource*>(source)->desktop->Prepare(&timeout);
  }
  // CONTINUE keeps the source attached for the Desktop's life.
  static gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<QueueSource*>(source)->desktop->DispatchOne();
    return G_SOURCE_CONTINUE;
  }

  // Only a posted (never a sent) WM_CLOSE to the top frame's popup or also window ends a modal
  // loop, and only after its handler has returned, whether the handler destroyed the window or
  // not.
  void Dispatch(const QueuedMessage& item) {
    Frame* frame = frames_.empty() ? nullptr : frames_.back();
    const bool closes =
        frame != nullptr && frame->modal && !item.send && item.msg == WM_CLOSE &&
        (item.hwnd == frame->popup || (frame->also != 0 && item.hwnd == frame->also));
    LResult result = CallHandler(item.hwnd, item.msg, item.wparam, item.lparam);
    if (closes) frame->closed = true;
    // The sender's result is the handler's return value.
    if (item.send) {
      std::lock_guard<std::mutex> lock(core_->mu);
      item.send->done = true;
      item.send->result = result;
      core_->send_done.notify_all();
    }
  }

  // Runs on the UI thread only, which is also the only thread that destroys windows, so
  // the handler found here stays valid for the call.
  LResult CallHandler(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                      bool* handled_out = nullptr) {
    MessageHandler* handler;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return 0;
      handler = w->handler;
    }
    ++dispatched_;
    bool handled = false;
    LResult result = handler->HandleMessage(hwnd, msg, wparam, lparam, handled);
    if (handled_out != nullptr) *handled_out = handled;
    if (handled) return result;
    switch (msg) {
      case WM_CLOSE:
        // Unless the handler handled WM_CLOSE, the window is destroyed here.
        DestroyWindow(hwnd);
        return 0;
      case WM_NCHITTEST:
        // The client area: OnButton then treats the press as a plain click, not a move drag.
        return HTCLIENT;
      case WM_SYSCOMMAND:
        // The low four bits are dropped, so values that differ only in them choose the same
        // command.
        SysCommand(hwnd, wparam & 0xFFF0);
        return 0;
      default:
        return 0;
    }
  }

  // Does nothing for a window without widgets; unknown commands are ignored.
  void SysCommand(Hwnd hwnd, WParam command) {
    Widgets* w = WidgetsOf(hwnd);
    if (w == nullptr) return;
    GtkWindow* window = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // Without a GdkWindow (not realized yet) the state is empty, so SC_RESTORE unmaximizes.
    const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
    switch (command) {
      case SC_MINIMIZE:
        gtk_window_iconify(window);
        break;
      case SC_MAXIMIZE:
        gtk_window_maximize(window);
        break;
      case SC_RESTORE:
        if (state & GDK_WINDOW_STATE_ICONIFIED) {
          gtk_window_deiconify(window);
        } else {
          gtk_window_unmaximize(window);
        }
        break;
      case SC_CLOSE:
        // Closing goes through WM_CLOSE, so the handler can still refuse.
        CallHandler(hwnd, WM_CLOSE, 0, 0);
        break;
      default:
        break;
    }
  }

  // Uses the primary monitor, or the first one when none is primary. An empty work area leaves the
  // previous value: GDK's x, y, width, height of 0, 27, 1920, 1053 becomes Rect{0, 27, 1920,
  // 1080}.
  void RefreshWorkArea() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) return;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width <= 0 || r.height <= 0) return;
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->work_area = Rect{r.x, r.y, r.x + r.width, r.y + r.height};
  }

  // --- widgets ---------------------------------------------------------------------

  void Connect(gpointer instance, const char* signal, GCallback callback, Hwnd hwnd) {
    g_signal_connect_data(
        instance, signal, callback, new Link{this, hwnd},
        [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
  }

  void CreateWidgets(Hwnd hwnd, const WindowSpec& spec) {
    Widgets w;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w.window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_decorated(window, FALSE);  // the document draws its own title bar
    gtk_window_set_default_size(window, std::max(spec.rect.Width(), 1),
                                std::max(spec.rect.Height(), 1));
    // Requested position; the window manager may place the window elsewhere, and OnConfigure
    // reports where it did.
    gtk_window_move(window, spec.rect.left, spec.rect.top);
    if (Widgets* owner = WidgetsOf(spec.owner)) {
      gtk_window_set_transient_for(window, GTK_WINDOW(owner->window));
      gtk_window_set_skip_taskbar_hint(window, TRUE);
    }
    w.area = gtk_drawing_area_new();
    gtk_widget_set_app_paintable(w.area, TRUE);
    // The area must be focusable for grab_focus to give it the keyboard.
    gtk_widget_set_can_focus(w.area, TRUE);
    // A drawing area receives none of these events unless asked.
    gtk_widget_add_events(w.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_KEY_PRESS_MASK |
                                      GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(w.window), w.area);
    gtk_widget_show(w.area);
    gtk_widget_grab_focus(w.area);
    // The multi-context follows the user's input method (IBus, Fcitx) and falls back to
    // GTK's simple one, so composed text (Chinese) arrives committed.
    w.im = gtk_im_multicontext_new();

    Connect(w.window, "delete-event", G_CALLBACK(&OnDelete), hwnd);
    Connect(w.window, "configure-event", G_CALLBACK(&OnConfigure), hwnd);
    // Keys and focus are taken from the window, input from the area.
    Connect(w.window, "key-press-event", G_CALLBACK(&OnKey), hwnd);
    Connect(w.window, "key-release-event", G_CALLBACK(&OnKey), hwnd);
    Connect(w.window, "focus-in-event", G_CALLBACK(&OnFocusChange), hwnd);
    Connect(w.window, "focus-out-event", G_CALLBACK(&OnFocusChange), hwnd);
    Connect(w.area, "draw", G_CALLBACK(&OnDraw), hwnd);
    // The input method needs the area's GdkWindow, which exists only once the area is realized.
    Connect(w.area, "realize", G_CALLBACK(&OnRealize), hwnd);
    Connect(w.area, "button-press-event", G_CALLBACK(&OnButton), hwnd);
    Connect(w.area, "button-release-event", G_CALLBACK(&OnButton), hwnd);
    Connect(w.area, "motion-notify-event", G_CALLBACK(&OnMotion), hwnd);
    Connect(w.im, "commit", G_CALLBACK(&OnCommit), hwnd);
    Connect(w.im, "preedit-changed", G_CALLBACK(&OnPreeditChanged), hwnd);
    // Stored last, after the signals are connected; handlers that fire before this find no widgets
    // through WidgetsOf.
    widgets_[hwnd] = w;
  }

  // The input method is detached from the GdkWindow before it is released; destroying the window
  // destroys the area with it.
  static void DestroyWidgets(Widgets& w) {
    if (w.im != nullptr) {
      gtk_im_context_set_client_window(w.im, nullptr);
      g_object_unref(w.im);
      w.im = nullptr;
    }
    if (w.window != nullptr) gtk_widget_destroy(w.window);
    w.window = w.area = nullptr;
  }

  // Showing moves and resizes the window from the record first, so it appears at its recorded
  // geometry; an already shown window is not touched again. Sizes are at least 1x1.
  void ApplyVisible(Hwnd hwnd) {
    Widgets* w = WidgetsOf(hwnd);
    if (w == nullptr) return;
    Rect rect;
    bool visible;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* record = FindLocked(hwnd);
      if (record == nullptr) return;
      rect = record->spec.rect;
      visible = record->visible;
    }
    GtkWindow* window = GTK_WINDOW(w->window);
    if (visible && !gtk_widget_get_visible(w->window)) {
      gtk_window_move(window, rect.left, rect.top);
      gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
      gtk_widget_show(w->window);
    } else if (!visible) {
      gtk_widget_hide(w->window);
    }
  }

  void ApplyGeometry(Hwnd hwnd) {
    Widgets* w = WidgetsOf(hwnd);
    if (w == nullptr) return;
    const Rect rect = GetWindowRect(hwnd);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_move(window, rect.left, rect.top);
    gtk_window_resize(window, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
  }

  // --- signal handlers (UI thread, inside GTK's dispatch) ------------------------------

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    // The window manager's close button asks; the window's WM_CLOSE decides.
    if (!d->closing_ && d->IsEnabled(link->hwnd)) d->PostMessage(link->hwnd, WM_CLOSE, 0, 0);
    return TRUE;
  }

  // The window manager's geometry becomes the recorded rect; WM_SIZE follows only when the size
  // changed.
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    if (d->closing_) return FALSE;
    const Rect now{event->x, event->y, event->x + event->width, event->y + event->height};
    bool resized;
    {
      std::lock_guard<std::mutex> lock(d->core_->mu);
      Window* w = d->FindLocked(link->hwnd);
      if (w == nullptr) return FALSE;
      resized = w->spec.rect.Width() != now.Width() || w->spec.rect.Height() != now.Height();
      w->spec.rect = now;
    }
    if (resized) d->CallHandler(link->hwnd, WM_SIZE, 0, SizeParam(now));
    return FALSE;
  }

  // The cairo context goes in lParam and is valid only during the call. An unhandled WM_PAINT is
  // painted white.
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    if (d->closing_) return TRUE;
    bool handled = false;
    d->CallHandler(link->hwnd, WM_PAINT, 0, reinterpret_cast<LParam>(cr), &handled);
    if (!handled) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
    }
    return TRUE;
  }

  static void OnRealize(GtkWidget* area, gpointer data) {
    auto* link = static_cast<Link*>(data);
    if (Widgets* w = link->desktop->WidgetsOf(link->hwnd)) {
      gtk_im_context_set_client_window(w->im, gtk_widget_get_window(area));
    }
  }

  // Ignored while closing or while disabled. Only the left button reports releases and double
  // clicks, and only the left and right buttons send presses.
  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    const Hwnd hwnd = link->hwnd;
    if (d->closing_ || !d->IsEnabled(hwnd)) return TRUE;
    const LParam point = PointOf(event->x, event->y);
    if (event->type == GDK_BUTTON_RELEASE) {
      if (event->button == 1) d->CallHandler(hwnd, WM_LBUTTONUP, 0, point);
      return TRUE;
    }
    // GTK reports a double click as two ordinary presses followed by a GDK_2BUTTON_PRESS, so
    // handlers see two WM_LBUTTONDOWN, then WM_LBUTTONDBLCLK.
    if (event->type == GDK_2BUTTON_PRESS) {
      if (event->button == 1) d->CallHandler(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
      return TRUE;
    }
    // Triple presses and other event types are swallowed.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    // A click activates the window, as on other desktops: the keyboard goes to it.
    d->SetFocus(hwnd);
    if (event->button == 3) {
      d->CallHandler(hwnd, WM_RBUTTONDOWN, MK_RBUTTON, point);
      return TRUE;
    }
    if (event->button != 1) return TRUE;
    // A press on what the handler calls a caption starts the window manager's move drag from root
    // coordinates; no WM_LBUTTONDOWN is sent then.
    if (d->CallHandler(hwnd, WM_NCHITTEST, 0, point) == HTCAPTION) {
      if (Widgets* w = d->WidgetsOf(hwnd)) {
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time);
      }
      return TRUE;
    }
    d->CallHandler(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, point);
    return TRUE;
  }

  // wParam carries the left and right button bits held during the motion.
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    if (d->closing_ || !d->IsEnabled(link->hwnd)) return TRUE;
    WParam keys = 0;
    if (event->state & GDK_BUTTON1_MASK) keys |= MK_LBUTTON;
    if (event->state & GDK_BUTTON3_MASK) keys |= MK_RBUTTON;
    d->CallHandler(link->hwnd, WM_MOUSEMOVE, keys, PointOf(event->x, event->y));
    return TRUE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    const Hwnd hwnd = link->hwnd;
    if (d->closing_ || !d->IsEnabled(hwnd)) return TRUE;
    Widgets* w = d->WidgetsOf(hwnd);
    if (w == nullptr) return TRUE;
    // While the input method composes, its keys (Enter commits, Backspace edits the
    // composition) are its own.
    const int vk = w->composing ? 0 : VirtualKeyFromKeyval(event->keyval);
    if (vk != 0) {
      // lParam 1 is a repeat count of one.
      d->CallHandler(hwnd, event->type == GDK_KEY_PRESS ? WM_KEYDOWN : WM_KEYUP,
                     static_cast<WParam>(vk), 1);
      // The pointer is fetched again because the handler may have destroyed the window.
      w = d->WidgetsOf(hwnd);  // the handler may have destroyed the window
      if (w == nullptr) return TRUE;
    }
    // Every key also reaches the input method, whose commit signal then yields WM_CHAR.
    gtk_im_context_filter_keypress(w->im, event);
    return TRUE;
  }

  // Returns FALSE so GTK's own focus handling still runs.
  static gboolean OnFocusChange(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    if (d->closing_) return FALSE;
    Widgets* w = d->WidgetsOf(link->hwnd);
    if (w == nullptr) return FALSE;
    if (event->in) {
      gtk_im_context_focus_in(w->im);
      return FALSE;
    }
    gtk_im_context_focus_out(w->im);
    // The keyboard went elsewhere. When it did not go to another of our windows (known
    // only once GTK has told that one), nobody of ours has the focus: WM_KILLFOCUS, on
    // which popups close.
    if (d->GetFocus() == link->hwnd) {
      // An idle source runs after the events already pending, by which time GTK has reported any
      // focus-in on another of our windows.
      GSource* later = g_idle_source_new();
      g_source_set_callback(
          later,
          [](gpointer p) -> gboolean {
            // Like OnUi's calls, it holds Core so it does nothing once the Desktop is gone.
            auto* check = static_cast<UiCall*>(p);
            if (check->core->desktop != nullptr) check->fn(*check->core->desktop);
            return G_SOURCE_REMOVE;
          },
          new UiCall{d->core_,
                     [hwnd = link->hwnd](GtkDesktop& desktop) { desktop.FocusLeft(hwnd); }},
          [](gpointer p) { delete static_cast<UiCall*>(p); });
      g_source_attach(later, d->context_);
      // The attached context holds its own reference.
      g_source_unref(later);
    }
    return FALSE;
  }

  // Focus is cleared only if it has not moved meanwhile and no window of ours is active;
  // SetFocus(0) sends WM_KILLFOCUS.
  void FocusLeft(Hwnd hwnd) {
    if (GetFocus() != hwnd) return;
    for (const auto& [other, w] : widgets_) {
      if (gtk_window_is_active(GTK_WINDOW(w.window))) return;
    }
    SetFocus(0);
  }

  // One WM_CHAR per code point of the committed UTF-8. The window is checked before each one,
  // because a handler may destroy it.
  static void OnCommit(GtkIMContext*, const gchar* text, gpointer data) {
    auto* link = static_cast<Link*>(data);
    GtkDesktop* d = link->desktop;
    if (d->closing_ || text == nullptr) return;
    for (char32_t c : CodePointsOf(text)) {
      if (!d->IsWindow(link->hwnd)) return;
      d->CallHandler(link->hwnd, WM_CHAR, static_cast<WParam>(c), 1);
    }
  }

  // The string GTK returns is always freed, even when empty.
  static void OnPreeditChanged(GtkIMContext* im, gpointer data) {
    auto* link = static_cast<Link*>(data);
    Widgets* w = link->desktop->WidgetsOf(link->hwnd);
    if (w == nullptr) return;
    gchar* text = nullptr;
    gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
    w->composing = text != nullptr && text[0] != '\0';
    g_free(text);
  }

  // Never null after construction.
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Core> core_;
  // The constructing thread; OnUiThread compares against it.
  std::thread::id ui_thread_;
  GMainContext* context_;
  // Whether the constructor acquired the default context, and so whether the destructor releases
  // it.
  bool acquired_ = false;
  GSource* source_ = nullptr;
  int listener_id_ = 0;
  int loop_depth_ = 0;  // guarded by core_->mu
  // UI thread only:
  bool closing_ = false;
  // Only windows whose widgets still exist; DestroyWindow removes an entry before destroying its
  // widgets.
  std::map<Hwnd, Widgets> widgets_;
  // Pointers to Frames on the stacks of the active loops; FrameScope pushes and pops them.
  std::vector<Frame*> frames_;
  // The innermost Pump's skip set, null outside Pump; Prepare and DispatchOne use it.
  Skip* pump_skip_ = nullptr;
  // Increases with every handler call; only differences are used.
  std::uint64_t dispatched_ = 0;
};

}  // namespace

// GTK is initialized once per process; if that fails, every later call returns null as well. Null
// is also returned when no default display exists.
std::unique_ptr<Desktop> CreateGtkDesktop(std::shared_ptr<Clock> clock) {
  static const bool initialised = [] {
    // Keep the C library's numeric formatting "C" (parsers rely on it); take only the
    // character type from the environment, which keyboard input needs.
    gtk_disable_setlocale();
    // Only LC_CTYPE follows the environment; the other categories stay "C".
    std::setlocale(LC_CTYPE, "");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  if (!initialised || gdk_display_get_default() == nullptr) return nullptr;
  return std::make_unique<GtkDesktop>(std::move(clock));
}

}  // namespace tw::desktop
