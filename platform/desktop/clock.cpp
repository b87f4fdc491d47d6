/*
 * Supplies two clocks: a process-wide real-time clock backed by std::chrono::steady_clock, and
 * ManualClock, whose time is an atomic tick count that moves only through Advance. After each
 * move, Advance runs every registered listener while holding the listener mutex.
 */
#include "platform/desktop/desktop.h"

namespace tw::desktop {
namespace {

class SteadyClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // The function-local static is built once, with thread-safe initialisation, so every caller
  // shares the same clock instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

std::chrono::steady_clock::time_point ManualClock::Now() const {
  // now_ counts steady_clock ticks from the clock's epoch and starts at 0, so after Advance(5ms)
  // this returns epoch + 5 ms.
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(now_.load(std::memory_order_acquire)));
}

void ManualClock::Advance(std::chrono::milliseconds by) {
  if (by.count() < 0) return;  // a steady clock never goes back
  // The milliseconds are converted to steady_clock ticks before adding. With nanosecond ticks,
  // Advance(5ms) adds 5,000,000.
  now_.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count(),
                 std::memory_order_acq_rel);
  // Listeners run under the lock so that none runs after RemoveAdvanceListener returned.
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  for (auto& [id, listener] : listeners_) listener();
}

int ManualClock::AddAdvanceListener(std::function<void()> on_advance) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // Ids start at 1 and are never reused, so removing a stale id cannot drop a newer listener.
  int id = next_listener_id_++;
  listeners_[id] = std::move(on_advance);
  return id;
}

void ManualClock::RemoveAdvanceListener(int id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  // Erasing an unknown id does nothing.
  listeners_.erase(id);
}

}  // namespace tw::desktop
