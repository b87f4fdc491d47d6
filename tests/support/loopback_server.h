// A real HTTP server on 127.0.0.1 with an ephemeral port, for tests that talk to it.
#pragma once

#include <httplib.h>
#include <sys/socket.h>

#include <string>
#include <thread>

namespace tw::test {

class LoopbackServer {
 public:
  LoopbackServer() {
    // Clients keep connections alive; enough workers that none waits on another's socket.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.set_tcp_nodelay(true);
    server_.set_socket_options([this](int fd) {
      int yes = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      listen_fd_ = fd;
    });
  }
  ~LoopbackServer() { Stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds (the socket listens from here on) and serves on a thread. Returns the port.
  int Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The library listens with a backlog of 5; a burst of connects would see SYNs dropped
    // and retried a second later. Listening again only raises the backlog.
    if (port_ <= 0) return port_;
    if (listen_fd_ >= 0) listen(listen_fd_, SOMAXCONN);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs: a Stop right after Start would hang.
    while (!server_.is_running()) std::this_thread::yield();
    return port_;
  }
  void Stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  int listen_fd_ = -1;
};

}  // namespace tw::test
