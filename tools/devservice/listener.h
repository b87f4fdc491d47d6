// One HTTP listener of the local service on 127.0.0.1 (never another address): an
// httplib server on its own thread, each request line logged.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

namespace tw::devservice {

class Listener {
 public:
  using LogSink = std::function<void(const std::string& line)>;

  // `name` prefixes each log line ("service", "probe", "gateway").
  Listener(std::string name, LogSink log);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  httplib::Server& server() { return server_; }
  const std::string& name() const { return name_; }

  // Binds to 127.0.0.1:`port` (0: an ephemeral port); the socket listens from here on.
  // Returns false when the port cannot be had.
  bool Bind(int port);
  int port() const { return port_; }
  // Serves on a thread of its own.
  void Start();
  void Stop();

 private:
  std::string name_;
  LogSink log_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int listen_fd_ = -1;
};

}  // namespace tw::devservice
