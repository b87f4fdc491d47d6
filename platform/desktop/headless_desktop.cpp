// The headless backend: one queue of sent and posted messages per Desktop, timers on the
// injected clock, windows that are records (no drawing).

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"

namespace tw::desktop {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
using TimerKey = std::pair<Hwnd, std::uintptr_t>;

// Windows raises shorter periods to its minimum too (USER_TIMER_MINIMUM).
constexpr std::chrono::milliseconds kMinTimerPeriod{10};
// Bounds one Pump against a handler that posts to itself for ever.
constexpr int kPumpLimit = 100000;
constexpr Rect kWorkArea{0, 0, 1920, 1040};
// RunUntil's condition may turn true through another thread without any message: look
// at it again at least this often.
constexpr std::chrono::milliseconds kConditionRecheck{20};

struct SendState {
  bool done = false;
  LResult result = 0;
};

struct QueuedMessage {
  Hwnd hwnd = 0;
  Msg msg = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  std::shared_ptr<SendState> send;  // set for a message sent from another thread
};

struct Window {
  WindowSpec spec;
  MessageHandler* handler = nullptr;
  bool visible = false;
  bool enabled = true;
  bool needs_paint = false;
  bool destroying = false;
};

struct Timer {
  std::chrono::milliseconds period{0};
  TimePoint due{};
};

// State shared with sending threads. A sender keeps it alive while it wakes from its
// wait, so destroying the Desktop under a blocked sender is safe.
struct Core {
  std::mutex mu;
  std::condition_variable work;       // the UI thread waits here for something to do
  std::condition_variable send_done;  // senders wait here for their result
  std::map<Hwnd, Window> windows;
  std::deque<QueuedMessage> sent;
  std::deque<QueuedMessage> posted;
  std::map<TimerKey, Timer> timers;
  bool quit_pending = false;
  int quit_code = 0;
  bool loop_ended = false;  // the outermost Run returned: nobody will answer sends
  bool shut_down = false;
  std::uint64_t wake_seq = 0;  // moves whenever there may be new work
  Hwnd next_hwnd = 1;
  Hwnd focus = 0;

  void WakeLocked() {
    ++wake_seq;
    work.notify_all();
  }

  // Answers 0 to every waiting sender whose message matches.
  template <typename Pred>
  void FailSendsLocked(Pred pred) {
    auto it = std::remove_if(sent.begin(), sent.end(), [&](const QueuedMessage& m) {
      if (!pred(m)) return false;
      m.send->done = true;
      m.send->result = 0;
      return true;
    });
    if (it != sent.end()) {
      sent.erase(it, sent.end());
      send_done.notify_all();
    }
  }
};

enum class Next { kNone, kItem, kQuit };

struct Skip {
  std::set<TimerKey> timers;
  std::set<Hwnd> paints;
};

class HeadlessDesktop : public Desktop {
 public:
  explicit HeadlessDesktop(std::shared_ptr<Clock> clock)
      : clock_(clock ? std::move(clock) : SystemClock()),
        core_(std::make_shared<Core>()),
        ui_thread_(std::this_thread::get_id()) {
    std::weak_ptr<Core> weak = core_;
    listener_id_ = clock_->AddAdvanceListener([weak] {
      if (auto core = weak.lock()) {
        std::lock_guard<std::mutex> lock(core->mu);
        core->WakeLocked();
      }
    });
  }

  ~HeadlessDesktop() override {
    clock_->RemoveAdvanceListener(listener_id_);
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->shut_down = true;
    core_->FailSendsLocked([](const QueuedMessage&) { return true; });
  }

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
    if (CallHandler(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&spec)) == -1) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (!IsWindow(hwnd)) return 0;
    CallHandler(hwnd, WM_SIZE, 0, SizeParam(spec.rect));
    return hwnd;
  }

  void DestroyWindow(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    std::vector<Hwnd> owned;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      auto it = core_->windows.find(hwnd);
      if (it == core_->windows.end() || it->second.destroying) return;
      it->second.destroying = true;
      for (const auto& [other, w] : core_->windows) {
        if (w.spec.owner == hwnd) owned.push_back(other);
      }
    }
    for (Hwnd other : owned) DestroyWindow(other);
    CallHandler(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->windows.erase(hwnd);
    for (auto it = core_->timers.begin(); it != core_->timers.end();) {
      it = it->first.first == hwnd ? core_->timers.erase(it) : std::next(it);
    }
    std::erase_if(core_->posted, [hwnd](const QueuedMessage& m) { return m.hwnd == hwnd; });
    core_->FailSendsLocked([hwnd](const QueuedMessage& m) { return m.hwnd == hwnd; });
    if (core_->focus == hwnd) core_->focus = 0;
  }

  bool IsWindow(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->windows.count(hwnd) != 0;
  }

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

  LResult SendMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    if (OnUiThread()) return CallHandler(hwnd, msg, wparam, lparam);
    std::shared_ptr<Core> core = core_;
    std::unique_lock<std::mutex> lock(core->mu);
    if (core->shut_down || core->loop_ended || core->windows.count(hwnd) == 0) return 0;
    auto state = std::make_shared<SendState>();
    core->sent.push_back({hwnd, msg, wparam, lparam, state});
    core->WakeLocked();
    core->send_done.wait(lock, [&] { return state->done; });
    return state->result;
  }

  bool PostMessage(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->windows.count(hwnd) == 0) return false;
    if (msg == WM_QUIT) {
      SetQuitLocked(static_cast<int>(wparam));
      return true;
    }
    core_->posted.push_back({hwnd, msg, wparam, lparam, nullptr});
    core_->WakeLocked();
    return true;
  }

  void PostQuitMessage(int exit_code) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    SetQuitLocked(exit_code);
  }

  void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) override {
    std::chrono::milliseconds period =
        std::max(std::chrono::milliseconds(period_ms), kMinTimerPeriod);
    std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->windows.count(hwnd) == 0) return;
    core_->timers[{hwnd, id}] = Timer{period, clock_->Now() + period};
    core_->WakeLocked();
  }

  void KillTimer(Hwnd hwnd, std::uintptr_t id) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->timers.erase({hwnd, id});
  }

  bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->timers.count({hwnd, id}) != 0;
  }

  int Run() override {
    if (!OnUiThread()) return 0;
    LoopScope scope(this, /*program_loop=*/true);
    std::unique_lock<std::mutex> lock(core_->mu);
    while (true) {
      QueuedMessage item;
      Next next = TakeNextLocked(item, nullptr);
      if (next == Next::kItem) {
        lock.unlock();
        Dispatch(item);
        lock.lock();
      } else if (next == Next::kQuit) {
        core_->quit_pending = false;
        return core_->quit_code;
      } else {
        WaitLocked(lock, std::nullopt);
      }
    }
  }

  int Pump() override {
    if (!OnUiThread()) return 0;
    Skip skip;
    int count = 0;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      core_->loop_ended = false;
    }
    while (count < kPumpLimit) {
      QueuedMessage item;
      {
        std::lock_guard<std::mutex> lock(core_->mu);
        if (TakeNextLocked(item, &skip) != Next::kItem) break;
      }
      Dispatch(item);
      ++count;
    }
    return count;
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    if (!done) return false;
    if (!OnUiThread()) return done();
    LoopScope scope(this);
    const TimePoint deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      std::unique_lock<std::mutex> lock(core_->mu);
      QueuedMessage item;
      Next next = TakeNextLocked(item, nullptr);
      if (next == Next::kItem) {
        lock.unlock();
        Dispatch(item);
        continue;
      }
      // A quit stays pending for the outer loop.
      const TimePoint now = std::chrono::steady_clock::now();
      if (next == Next::kQuit || now >= deadline) break;
      WaitLocked(lock, std::min(deadline, now + kConditionRecheck));
    }
    return done();
  }

  void RunModal(Hwnd owner, Hwnd popup, Hwnd also_close_on) override {
    if (!OnUiThread() || !IsWindow(popup)) return;
    LoopScope scope(this);
    EnableWindow(owner, false);
    ShowWindow(popup, true);
    SetFocus(popup);
    // A popup destroyed by any other path would otherwise leave the owner disabled and
    // this loop waiting for a WM_CLOSE that can no longer come.
    while (IsWindow(popup)) {
      std::unique_lock<std::mutex> lock(core_->mu);
      QueuedMessage item;
      Next next = TakeNextLocked(item, nullptr);
      if (next == Next::kQuit) break;
      if (next == Next::kNone) {
        WaitLocked(lock, std::nullopt);
        continue;
      }
      lock.unlock();
      bool closes = !item.send && item.msg == WM_CLOSE &&
                    (item.hwnd == popup || (also_close_on != 0 && item.hwnd == also_close_on));
      Dispatch(item);
      if (closes) break;
    }
    EnableWindow(owner, true);
    if (IsWindow(owner)) SetFocus(owner);
  }

  void ShowWindow(Hwnd hwnd, bool visible) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (Window* w = FindLocked(hwnd)) {
      if (visible && !w->visible) w->needs_paint = true;
      w->visible = visible;
      core_->WakeLocked();
    }
  }

  bool IsVisible(Hwnd hwnd) const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    const Window* w = FindLocked(hwnd);
    return w != nullptr && w->visible;
  }

  void EnableWindow(Hwnd hwnd, bool enabled) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (Window* w = FindLocked(hwnd)) w->enabled = enabled;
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

  void MoveWindow(Hwnd hwnd, const Rect& rect) override {
    bool resized;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return;
      resized = w->spec.rect.Width() != rect.Width() || w->spec.rect.Height() != rect.Height();
      w->spec.rect = rect;
      if (resized) w->needs_paint = true;
    }
    if (!resized) return;
    if (OnUiThread()) {
      CallHandler(hwnd, WM_SIZE, 0, SizeParam(rect));
    } else {
      PostMessage(hwnd, WM_SIZE, 0, SizeParam(rect));
    }
  }

  Rect WorkArea() const override { return kWorkArea; }

  void Invalidate(Hwnd hwnd) override {
    std::lock_guard<std::mutex> lock(core_->mu);
    if (Window* w = FindLocked(hwnd)) {
      w->needs_paint = true;
      core_->WakeLocked();
    }
  }

  void SetFocus(Hwnd hwnd) override {
    if (!OnUiThread()) return;
    Hwnd old;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      if (hwnd != 0 && FindLocked(hwnd) == nullptr) return;
      old = core_->focus;
      if (old == hwnd) return;
      core_->focus = hwnd;
    }
    if (old != 0) CallHandler(old, WM_KILLFOCUS, hwnd, 0);
    if (hwnd != 0 && GetFocus() == hwnd) CallHandler(hwnd, WM_SETFOCUS, old, 0);
  }

  Hwnd GetFocus() const override {
    std::lock_guard<std::mutex> lock(core_->mu);
    return core_->focus;
  }

  Clock& GetClock() const override { return *clock_; }

 private:
  // Counts nested loops. When the program's loop (Run) returns as the outermost one,
  // senders are released: nobody will answer them. A RunUntil or modal loop that returns
  // leaves them waiting for the next loop turn, as between two commands of the headless
  // automation: an answer that arrives then is handled by the next loop, not lost.
  class LoopScope {
   public:
    explicit LoopScope(HeadlessDesktop* d, bool program_loop = false)
        : d_(d), program_loop_(program_loop) {
      std::lock_guard<std::mutex> lock(d_->core_->mu);
      d_->core_->loop_ended = false;
      ++d_->loop_depth_;
    }
    ~LoopScope() {
      std::lock_guard<std::mutex> lock(d_->core_->mu);
      if (--d_->loop_depth_ == 0 && program_loop_) {
        d_->core_->loop_ended = true;
        d_->core_->FailSendsLocked([](const QueuedMessage&) { return true; });
      }
    }

   private:
    HeadlessDesktop* d_;
    bool program_loop_;
  };

  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread_; }

  static LParam SizeParam(const Rect& r) {
    return static_cast<LParam>((static_cast<std::uint32_t>(r.Width()) & 0xFFFF) |
                               ((static_cast<std::uint32_t>(r.Height()) & 0xFFFF) << 16));
  }

  Window* FindLocked(Hwnd hwnd) const {
    auto it = core_->windows.find(hwnd);
    return it == core_->windows.end() ? nullptr : &it->second;
  }

  void SetQuitLocked(int exit_code) {
    core_->quit_pending = true;
    core_->quit_code = exit_code;
    core_->WakeLocked();
  }

  // The next message due now, in retrieval order: sent, posted, quit, paint, timers.
  // `skip` (Pump) lets every window paint and every timer fire at most once per call.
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
    if (c.quit_pending) return Next::kQuit;
    for (auto& [hwnd, w] : c.windows) {
      if (!w.needs_paint || (skip != nullptr && skip->paints.count(hwnd) != 0)) continue;
      w.needs_paint = false;
      if (skip != nullptr) skip->paints.insert(hwnd);
      out = {hwnd, WM_PAINT, 0, 0, nullptr};
      return Next::kItem;
    }
    const TimePoint now = clock_->Now();
    auto due = c.timers.end();
    for (auto it = c.timers.begin(); it != c.timers.end(); ++it) {
      if (it->second.due > now || (skip != nullptr && skip->timers.count(it->first) != 0)) continue;
      if (due == c.timers.end() || it->second.due < due->second.due) due = it;
    }
    if (due == c.timers.end()) return Next::kNone;
    // Missed periods are not made up: one WM_TIMER, then a full period from now.
    due->second.due = now + due->second.period;
    if (skip != nullptr) skip->timers.insert(due->first);
    out = {due->first.first, WM_TIMER, due->first.second, 0, nullptr};
    return Next::kItem;
  }

  // Sleeps until new work may be there, the next timer is due (real-time clocks only; a
  // hand-moved clock wakes us through its listener) or `deadline` passes.
  void WaitLocked(std::unique_lock<std::mutex>& lock, std::optional<TimePoint> deadline) {
    if (clock_->IsRealTime() && !core_->timers.empty()) {
      TimePoint next_due = TimePoint::max();
      for (const auto& [key, t] : core_->timers) next_due = std::min(next_due, t.due);
      TimePoint when = std::chrono::steady_clock::now() + (next_due - clock_->Now());
      if (!deadline || when < *deadline) deadline = when;
    }
    const std::uint64_t seq = core_->wake_seq;
    auto changed = [&] { return core_->wake_seq != seq; };
    if (deadline) {
      core_->work.wait_until(lock, *deadline, changed);
    } else {
      core_->work.wait(lock, changed);
    }
  }

  void Dispatch(const QueuedMessage& item) {
    LResult result = CallHandler(item.hwnd, item.msg, item.wparam, item.lparam);
    if (item.send) {
      std::lock_guard<std::mutex> lock(core_->mu);
      item.send->done = true;
      item.send->result = result;
      core_->send_done.notify_all();
    }
  }

  // Runs on the UI thread only, which is also the only thread that destroys windows, so
  // the handler found here stays valid for the call.
  LResult CallHandler(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
    MessageHandler* handler;
    {
      std::lock_guard<std::mutex> lock(core_->mu);
      Window* w = FindLocked(hwnd);
      if (w == nullptr) return 0;
      handler = w->handler;
    }
    bool handled = false;
    LResult result = handler->HandleMessage(hwnd, msg, wparam, lparam, handled);
    if (handled) return result;
    if (msg == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
  }

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Core> core_;
  std::thread::id ui_thread_;
  int listener_id_ = 0;
  int loop_depth_ = 0;  // guarded by core_->mu
};

}  // namespace

std::unique_ptr<Desktop> CreateHeadlessDesktop(std::shared_ptr<Clock> clock) {
  return std::make_unique<HeadlessDesktop>(std::move(clock));
}

}  // namespace tw::desktop
