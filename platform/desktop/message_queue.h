// The bookkeeping both backends share: window records, the queues of sent and posted
// messages, timers on the injected clock, the pending quit, the focus and the loop depth.
// A backend adds only how its loop sleeps and wakes (a condition variable, GLib's poll)
// and what a window is on the screen. Thread safe; handlers are never called from here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"

namespace tw::desktop {

// Packs a window size the way WM_SIZE carries it.
LParam SizeParam(const Rect& r);

class MessageQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimerKey = std::pair<Hwnd, std::uintptr_t>;

  struct SendState {
    bool done = false;
    LResult result = 0;
  };
  struct Item {
    Hwnd hwnd = 0;
    Msg msg = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    std::shared_ptr<SendState> send;  // set for a message sent from another thread
  };
  enum class Next { kNone, kItem, kQuit };
  // What one Pump already delivered: every paint and timer at most once per call.
  struct Skip {
    std::set<TimerKey> timers;
    std::set<Hwnd> paints;
  };

  // `wake` runs (under the queue's lock, from any thread) whenever new work may be due;
  // it must not call back into the queue.
  MessageQueue(std::shared_ptr<Clock> clock, std::function<void()> wake = {});
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  Clock& GetClock() const { return *clock_; }

  // --- windows ---
  Hwnd AddWindow(const WindowSpec& spec, MessageHandler* handler);
  // Marks the window as being destroyed and lists the windows it owns; false when it is
  // not a window or already on its way out.
  bool BeginDestroy(Hwnd hwnd, std::vector<Hwnd>* owned);
  // Forgets the window: its timers stop, its posted messages are dropped, senders waiting
  // on it get 0, and it loses the focus.
  void RemoveWindow(Hwnd hwnd);
  bool Contains(Hwnd hwnd) const;
  Hwnd Find(const std::string& class_name, const std::string& title) const;
  MessageHandler* HandlerOf(Hwnd hwnd) const;  // null for a non-window
  std::vector<Hwnd> Windows() const;

  // False for a non-window. Becoming visible asks for a paint.
  bool SetVisible(Hwnd hwnd, bool visible);
  bool IsVisible(Hwnd hwnd) const;
  bool SetEnabled(Hwnd hwnd, bool enabled);
  bool IsEnabled(Hwnd hwnd) const;
  Rect RectOf(Hwnd hwnd) const;  // empty for a non-window
  // Stores the rectangle; false for a non-window. `resized` tells whether the size changed
  // (which also asks for a paint).
  bool SetRect(Hwnd hwnd, const Rect& rect, bool* resized);
  void RequestPaint(Hwnd hwnd);

  // Replaces the focus; false (nothing changed) for a non-window or the same window.
  bool ExchangeFocus(Hwnd hwnd, Hwnd* old);
  Hwnd Focus() const;

  // --- messages ---
  // From a thread other than the UI thread: queues the message, calls `on_queued` (under
  // the lock) and blocks until Complete answers it or the window, the loop or the queue
  // goes away (0).
  LResult SendAndWait(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                      const std::function<void()>& on_queued = {});
  // A posted WM_QUIT sets the pending quit.
  bool Post(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam);
  void PostQuit(int exit_code);
  // Hands a sent message's result to its sender (no-op for a posted one).
  void Complete(const Item& item, LResult result);
  // The oldest message sent from another thread, if any.
  bool TakeSent(Item& out);
  // The next message due now in retrieval order: sent, posted, quit, paint (when
  // `with_paints`), timers. A due timer fires once; missed periods are not made up.
  Next TakeNext(Item& out, Skip* skip, bool with_paints);
  // A quit is pending and nothing is queued before it.
  bool QuitDue() const;
  // Takes the pending quit: its exit code, or nothing when none is due.
  std::optional<int> TakeQuit();
  bool HasQueued() const;
  // When the first timer not in `skip` is due (maybe past); nothing without timers.
  std::optional<TimePoint> NextTimerDue(const Skip* skip) const;

  // --- timers ---
  void SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms);
  void KillTimer(Hwnd hwnd, std::uintptr_t id);
  bool IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const;

  // --- loops ---
  // Counts nested loops. When the program's loop (Run) ends as the outermost one, senders
  // are released: nobody will answer them. Another loop that ends leaves them waiting for
  // the next one, so an answer that arrives between two loops is not lost.
  void EnterLoop();
  void LeaveLoop(bool program_loop);
  // One loop's lifetime: EnterLoop now, LeaveLoop when the scope ends.
  class LoopScope {
   public:
    explicit LoopScope(MessageQueue& queue, bool program_loop = false)
        : queue_(queue), program_loop_(program_loop) {
      queue_.EnterLoop();
    }
    ~LoopScope() { queue_.LeaveLoop(program_loop_); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

   private:
    MessageQueue& queue_;
    bool program_loop_;
  };
  // A Pump is a loop turn too: senders may wait again.
  void ReopenLoop();
  // The queue's owner is going: every sender gets 0 now and later ones at once.
  void ShutDown();
  bool IsShutDown() const;

  // For a loop that sleeps on the queue itself (headless): a number that moves whenever
  // new work may be there, and a wait until it moved, `deadline` passed, or (real-time
  // clocks) the next timer is due. A hand-moved clock wakes the queue through Wake.
  std::uint64_t WakeSeq() const;
  void WaitForWork(std::uint64_t seq, std::optional<TimePoint> deadline);
  void Wake();

 private:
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

  Window* FindLocked(Hwnd hwnd) const;
  void WakeLocked();
  void SetQuitLocked(int exit_code);
  template <typename Pred>
  void FailSendsLocked(Pred pred);
  std::map<TimerKey, Timer>::iterator FirstTimerLocked(const Skip* skip) const;

  std::shared_ptr<Clock> clock_;
  std::function<void()> wake_;
  mutable std::mutex mu_;
  std::condition_variable work_;       // a loop sleeping on the queue waits here
  std::condition_variable send_done_;  // senders wait here for their result
  mutable std::map<Hwnd, Window> windows_;
  std::deque<Item> sent_;
  std::deque<Item> posted_;
  mutable std::map<TimerKey, Timer> timers_;
  bool quit_pending_ = false;
  int quit_code_ = 0;
  bool loop_ended_ = false;
  bool shut_down_ = false;
  int loop_depth_ = 0;
  std::uint64_t wake_seq_ = 0;
  Hwnd next_hwnd_ = 1;
  Hwnd focus_ = 0;
};

}  // namespace tw::desktop
