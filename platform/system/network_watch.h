// Hears when this machine's network may have changed, so that a program can look again at
// once instead of at its next periodic check: NetworkManager's own state, its primary
// connection, its connectivity (full, portal, limited, none) or its active connections
// changing, a network device changing state (a Wi-Fi network joined or left, a cable
// pulled), and the machine waking from suspend (logind's PrepareForSleep(false)).
//
// The signals are read on the system D-Bus by a thread of the watch's own, so the owner's
// loop needs no GLib; `changed` runs on that thread, with a short word saying what moved.
// A burst of signals (one change shows up as several) gives one call per signal: callers
// debounce. Without a system bus nothing is heard and watching() is false.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw::sys {

class NetworkWatch {
 public:
  using Changed = std::function<void(const std::string& what)>;
  explicit NetworkWatch(Changed changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Subscribed on a system bus.
  bool watching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::sys
