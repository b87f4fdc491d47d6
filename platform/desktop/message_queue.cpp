/*
 * Holds, under one mutex, the window records, the sent and posted queues, timers, the pending
 * quit, the focus and the loop depth that a desktop message loop draws from. Other threads add
 * work through SendAndWait, Post or SetTimer, and each such change goes through WakeLocked, which
 * bumps wake_seq_, notifies work_ and runs the wake callback so a sleeping loop gets up. The loop
 * then takes work through TakeNext in the order sent, posted, quit, paint, timer. A sent message
 * carries a shared SendState that Complete fills in; when its window, the program loop or the
 * queue goes away, FailSendsLocked fills it with 0 instead, and either way send_done_ releases the
 * blocked sender.
 */
#include "platform/desktop/message_queue.h"

#include <algorithm>

namespace tw::desktop {
namespace {

// Windows raises shorter periods to its minimum too (USER_TIMER_MINIMUM).
constexpr std::chrono::milliseconds kMinTimerPeriod{10};

}  // namespace

// Width goes in the low 16 bits and height in the high 16, each masked first: 800 by 600 gives
// 0x02580320, and a width of 70000 would wrap to 4464.
LParam SizeParam(const Rect& r) {
  return static_cast<LParam>((static_cast<std::uint32_t>(r.Width()) & 0xFFFF) |
                             ((static_cast<std::uint32_t>(r.Height()) & 0xFFFF) << 16));
}

// A null clock falls back to whatever SystemClock() returns.
MessageQueue::MessageQueue(std::shared_ptr<Clock> clock, std::function<void()> wake)
    : clock_(clock ? std::move(clock) : SystemClock()), wake_(std::move(wake)) {}

// The caller must hold mu_. The pointer is only good while the lock is held and the window is not
// erased.
MessageQueue::Window* MessageQueue::FindLocked(Hwnd hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : &it->second;
}

// wake_seq_ moves before the notify, so WaitForWork's predicate sees the change. wake_ runs under
// mu_ and must not re-enter the queue.
void MessageQueue::WakeLocked() {
  ++wake_seq_;
  work_.notify_all();
  if (wake_) wake_();
}

void MessageQueue::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  WakeLocked();
}

template <typename Pred>
void MessageQueue::FailSendsLocked(Pred pred) {
  // The predicate also marks each matching sender done with result 0 while mu_ is held. Waiters
  // are notified only when at least one item was removed.
  auto it = std::remove_if(sent_.begin(), sent_.end(), [&](const Item& m) {
    if (!pred(m)) return false;
    m.send->done = true;
    m.send->result = 0;
    return true;
  });
  if (it != sent_.end()) {
    sent_.erase(it, sent_.end());
    send_done_.notify_all();
  }
}

Hwnd MessageQueue::AddWindow(const WindowSpec& spec, MessageHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  // Handles start at 1 and are never reused, so 0 stays free to mean no window, as Find and focus_
  // use it. A new record is invisible, enabled and has no paint pending.
  Hwnd hwnd = next_hwnd_++;
  Window& w = windows_[hwnd];
  w.spec = spec;
  w.handler = handler;
  return hwnd;
}

bool MessageQueue::BeginDestroy(Hwnd hwnd, std::vector<Hwnd>* owned) {
  std::lock_guard<std::mutex> lock(mu_);
  Window* w = FindLocked(hwnd);
  // A second call for the same window returns false, so walking owned windows cannot revisit one.
  // Entries are appended to `owned`, which is not cleared.
  if (w == nullptr || w->destroying) return false;
  w->destroying = true;
  for (const auto& [other, record] : windows_) {
    if (record.spec.owner == hwnd) owned->push_back(other);
  }
  return true;
}

void MessageQueue::RemoveWindow(Hwnd hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_.erase(hwnd);
  // Timer keys are (hwnd, id) pairs, so this drops every timer of the window whatever its id.
  std::erase_if(timers_, [hwnd](const auto& entry) { return entry.first.first == hwnd; });
  std::erase_if(posted_, [hwnd](const Item& m) { return m.hwnd == hwnd; });
  FailSendsLocked([hwnd](const Item& m) { return m.hwnd == hwnd; });
  if (focus_ == hwnd) focus_ = 0;
}

bool MessageQueue::Contains(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(mu_);
  return windows_.count(hwnd) != 0;
}

Hwnd MessageQueue::Find(const std::string& class_name, const std::string& title) const {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty argument matches anything. The result is the lowest matching handle, because the map
  // iterates in key order.
  for (const auto& [hwnd, w] : windows_) {
    if ((class_name.empty() || w.spec.class_name == class_name) &&
        (title.empty() || w.spec.title == title)) {
      return hwnd;
    }
  }
  return 0;
}

MessageHandler* MessageQueue::HandlerOf(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Window* w = FindLocked(hwnd);
  return w != nullptr ? w->handler : nullptr;
}

std::vector<Hwnd> MessageQueue::Windows() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Hwnd> out;
  for (const auto& [hwnd, w] : windows_) out.push_back(hwnd);
  return out;
}

bool MessageQueue::SetVisible(Hwnd hwnd, bool visible) {
  std::lock_guard<std::mutex> lock(mu_);
  Window* w = FindLocked(hwnd);
  if (w == nullptr) return false;
  // Only a hidden-to-visible change asks for a paint, but the loop is woken either way.
  if (visible && !w->visible) w->needs_paint = true;
  w->visible = visible;
  WakeLocked();
  return true;
}

bool MessageQueue::IsVisible(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Window* w = FindLocked(hwnd);
  return w != nullptr && w->visible;
}

bool MessageQueue::SetEnabled(Hwnd hwnd, bool enabled) {
  std::lock_guard<std::mutex> lock(mu_);
  Window* w = FindLocked(hwnd);
  if (w == nullptr) return false;
  w->enabled = enabled;
  return true;
}

bool MessageQueue::IsEnabled(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Window* w = FindLocked(hwnd);
  return w != nullptr && w->enabled;
}

Rect MessageQueue::RectOf(Hwnd hwnd) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Window* w = FindLocked(hwnd);
  return w != nullptr ? w->spec.rect : Rect{};
}

bool MessageQueue::SetRect(Hwnd hwnd, const Rect& rect, bool* resized) {
  std::lock_guard<std::mutex> lock(mu_);
  Window* w = FindLocked(hwnd);
  if (w == nullptr) return false;
  *resized = w->spec.rect.Width() != rect.Width() || w->spec.rect.Height() != rect.Height();
  w->spec.rect = rect;
  if (*resized) w->needs_paint = true;
  return true;
}

void MessageQueue::RequestPaint(Hwnd hwnd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Window* w = FindLocked(hwnd)) {
    w->needs_paint = true;
    WakeLocked();
  }
}

bool MessageQueue::ExchangeFocus(Hwnd hwnd, Hwnd* old) {
  std::lock_guard<std::mutex> lock(mu_);
  // A handle of 0 clears the focus. `old` is left untouched for a non-window but is filled in for
  // the same window.
  if (hwnd != 0 && FindLocked(hwnd) == nullptr) return false;
  *old = focus_;
  if (focus_ == hwnd) return false;
  focus_ = hwnd;
  return true;
}

Hwnd MessageQueue::Focus() const {
  std::lock_guard<std::mutex> lock(mu_);
  return focus_;
}

LResult MessageQueue::SendAndWait(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam,
                                  const std::function<void()>& on_queued) {
  std::unique_lock<std::mutex> lock(mu_);
  // These early returns give 0, the same value a handler may answer with.
  if (shut_down_ || loop_ended_ || windows_.count(hwnd) == 0) return 0;
  // Shared ownership keeps the state alive after TakeSent or TakeNext moves the item out of sent_
  // and hands it to Complete.
  auto state = std::make_shared<SendState>();
  sent_.push_back({hwnd, msg, wparam, lparam, state});
  if (on_queued) on_queued();
  WakeLocked();
  // The predicate guards against spurious wakeups. Only Complete or FailSendsLocked sets `done`.
  send_done_.wait(lock, [&] { return state->done; });
  return state->result;
}

void MessageQueue::SetQuitLocked(int exit_code) {
  quit_pending_ = true;
  quit_code_ = exit_code;
  WakeLocked();
}

bool MessageQueue::Post(Hwnd hwnd, Msg msg, WParam wparam, LParam lparam) {
  std::lock_guard<std::mutex> lock(mu_);
  if (windows_.count(hwnd) == 0) return false;
  // A quit is never queued. A later quit overwrites the exit code of a pending one.
  if (msg == WM_QUIT) {
    SetQuitLocked(static_cast<int>(wparam));
    return true;
  }
  posted_.push_back({hwnd, msg, wparam, lparam, nullptr});
  WakeLocked();
  return true;
}

void MessageQueue::PostQuit(int exit_code) {
  std::lock_guard<std::mutex> lock(mu_);
  SetQuitLocked(exit_code);
}

void MessageQueue::Complete(const Item& item, LResult result) {
  // Posted items, paints and timers have no SendState, so only sent messages reach the lock.
  if (!item.send) return;
  std::lock_guard<std::mutex> lock(mu_);
  item.send->done = true;
  item.send->result = result;
  send_done_.notify_all();
}

bool MessageQueue::TakeSent(Item& out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sent_.empty()) return false;
  out = std::move(sent_.front());
  sent_.pop_front();
  return true;
}

std::map<MessageQueue::TimerKey, MessageQueue::Timer>::iterator MessageQueue::FirstTimerLocked(
    const Skip* skip) const {
  auto first = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (skip != nullptr && skip->timers.count(it->first) != 0) continue;
    // The strict comparison keeps the lowest key among timers with equal due times.
    if (first == timers_.end() || it->second.due < first->second.due) first = it;
  }
  return first;
}

MessageQueue::Next MessageQueue::TakeNext(Item& out, Skip* skip, bool with_paints) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!sent_.empty()) {
    out = std::move(sent_.front());
    sent_.pop_front();
    return Next::kItem;
  }
  if (!posted_.empty()) {
    out = std::move(posted_.front());
    posted_.pop_front();
    return Next::kItem;
  }
  // The quit is reported but not consumed; TakeQuit clears it. Paints and timers wait behind it.
  if (quit_pending_) return Next::kQuit;
  if (with_paints) {
    for (auto& [hwnd, w] : windows_) {
      // With a Skip, each window paints at most once per Pump, since its handle is recorded once
      // served.
      if (!w.needs_paint || (skip != nullptr && skip->paints.count(hwnd) != 0)) continue;
      w.needs_paint = false;
      if (skip != nullptr) skip->paints.insert(hwnd);
      out = {hwnd, WM_PAINT, 0, 0, nullptr};
      return Next::kItem;
    }
  }
  const TimePoint now = clock_->Now();
  auto due = FirstTimerLocked(skip);
  if (due == timers_.end() || due->second.due > now) return Next::kNone;
  // Missed periods are not made up: one WM_TIMER, then a full period from now.
  due->second.due = now + due->second.period;
  if (skip != nullptr) skip->timers.insert(due->first);
  // The timer id travels in wparam.
  out = {due->first.first, WM_TIMER, due->first.second, 0, nullptr};
  return Next::kItem;
}

bool MessageQueue::QuitDue() const {
  std::lock_guard<std::mutex> lock(mu_);
  return quit_pending_ && sent_.empty() && posted_.empty();
}

std::optional<int> MessageQueue::TakeQuit() {
  std::lock_guard<std::mutex> lock(mu_);
  // A quit is handed out only once both queues are drained, so messages posted before it are
  // delivered first.
  if (!quit_pending_ || !sent_.empty() || !posted_.empty()) return std::nullopt;
  quit_pending_ = false;
  return quit_code_;
}

bool MessageQueue::HasQueued() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !sent_.empty() || !posted_.empty();
}

std::optional<MessageQueue::TimePoint> MessageQueue::NextTimerDue(const Skip* skip) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto first = FirstTimerLocked(skip);
  if (first == timers_.end()) return std::nullopt;
  return first->second.due;
}

void MessageQueue::SetTimer(Hwnd hwnd, std::uintptr_t id, std::uint32_t period_ms) {
  const std::chrono::milliseconds period =
      std::max(std::chrono::milliseconds(period_ms), kMinTimerPeriod);
  std::lock_guard<std::mutex> lock(mu_);
  if (windows_.count(hwnd) == 0) return;
  // Setting an existing id replaces its period and restarts it from now. A non-window is ignored
  // silently.
  timers_[{hwnd, id}] = Timer{period, clock_->Now() + period};
  WakeLocked();
}

void MessageQueue::KillTimer(Hwnd hwnd, std::uintptr_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  // An unknown key is a no-op, and the loop is not woken.
  timers_.erase({hwnd, id});
}

bool MessageQueue::IsTimerRunning(Hwnd hwnd, std::uintptr_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return timers_.count({hwnd, id}) != 0;
}

void MessageQueue::EnterLoop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Entering any loop lets senders queue again after a program loop ended.
  loop_ended_ = false;
  ++loop_depth_;
}

void MessageQueue::LeaveLoop(bool program_loop) {
  std::lock_guard<std::mutex> lock(mu_);
  // Nested loops and non-program loops leave pending senders waiting.
  if (--loop_depth_ == 0 && program_loop) {
    loop_ended_ = true;
    FailSendsLocked([](const Item&) { return true; });
  }
}

void MessageQueue::ReopenLoop() {
  std::lock_guard<std::mutex> lock(mu_);
  loop_ended_ = false;
}

void MessageQueue::ShutDown() {
  std::lock_guard<std::mutex> lock(mu_);
  shut_down_ = true;
  // shut_down_ also makes every later SendAndWait return 0 at once.
  FailSendsLocked([](const Item&) { return true; });
}

bool MessageQueue::IsShutDown() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shut_down_;
}

std::uint64_t MessageQueue::WakeSeq() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wake_seq_;
}

void MessageQueue::WaitForWork(std::uint64_t seq, std::optional<TimePoint> deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // On a real-time clock, the earliest timer bounds the sleep. Its distance on the clock is moved
  // onto steady_clock: clock now 1000 and due 1040 means waiting until steady now plus 40. A due
  // time already past makes wait_until return at once. On other clocks timers do not bound the
  // wait.
  if (clock_->IsRealTime() && !timers_.empty()) {
    TimePoint next_due = TimePoint::max();
    // All timers count here, since no Skip is consulted.
    for (const auto& [key, t] : timers_) next_due = std::min(next_due, t.due);
    const TimePoint when = std::chrono::steady_clock::now() + (next_due - clock_->Now());
    if (!deadline || when < *deadline) deadline = when;
  }
  // If wake_seq_ moved since the caller read `seq`, the wait returns at once, so work that arrived
  // in between is not slept through.
  auto changed = [&] { return wake_seq_ != seq; };
  if (deadline) {
    work_.wait_until(lock, *deadline, changed);
  } else {
    work_.wait(lock, changed);
  }
}

}  // namespace tw::desktop
