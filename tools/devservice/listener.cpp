#include "tools/devservice/listener.h"

#include <sys/socket.h>

#include <utility>

namespace tw::devservice {

Listener::Listener(std::string name, LogSink log) : name_(std::move(name)), log_(std::move(log)) {
  // Clients keep connections alive, and each open connection holds a worker.
  server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000);
  server_.set_socket_options([this](int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_fd_ = fd;
  });
  server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    // Targets only: bodies carry credentials.
    if (log_) log_(name_ + " " + req.method + " " + req.target + " " + std::to_string(res.status));
  });
}

Listener::~Listener() { Stop(); }

bool Listener::Bind(int port) {
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return false;
  // The library listens with a backlog of 5; raise it so a burst of connects is not
  // answered with dropped SYNs.
  if (listen_fd_ >= 0) listen(listen_fd_, SOMAXCONN);
  return true;
}

void Listener::Start() {
  if (port_ <= 0 || thread_.joinable()) return;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is ignored until the accept loop runs.
  while (!server_.is_running()) std::this_thread::yield();
}

void Listener::Stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

}  // namespace tw::devservice
