#include "platform/system/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/system/debug.h"

namespace tw::sys {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kTokenPrefix[] = "token ";
// The longest request a holder reads: "show", the token line and their newlines.
constexpr std::size_t kMaxRequest =
    sizeof kShowRequest - 1 + sizeof kTokenPrefix - 1 + SingleInstance::kMaxTokenSize + 1;

std::string Escape(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  // "." and ".." alone would name folders.
  if (out.empty() || out == "." || out == "..") out = "%" + out;
  return out;
}

std::string Hash(const std::string& name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string BaseName(const std::string& dir, const std::string& name) {
  std::string base = dir + "/tavolowifi-" + Escape(name);
  // sun_path holds 108 bytes with the terminator; ".sock" must still fit.
  if (base.size() + 5 >= sizeof(sockaddr_un::sun_path)) base = dir + "/tavolowifi-" + Hash(name);
  return base;
}

// $XDG_RUNTIME_DIR is private to the user; /tmp is shared, so there we use a folder of our
// own that nobody else can have planted.
std::string DefaultDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  }
  std::string dir = "/tmp/tavolowifi-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 0077) != 0) {
    DebugOutput("single instance: unsafe folder " + dir);
    return "";
  }
  return dir;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Tells the holder to show itself. The holder may have taken the lock a moment ago and
// not be listening yet, so a refused connection is tried again for a short while.
void SendShowRequest(const std::string& socket_path, const std::string& token) {
  sockaddr_un address;
  if (!MakeAddress(socket_path, address)) return;
  std::string request = kShowRequest;
  if (SingleInstance::IsActivationToken(token)) request += kTokenPrefix + token + "\n";
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::size_t sent = 0;
      while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(fd);
      return;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() >= give_up) {
      DebugOutput("single instance: the running instance does not answer");
      return;
    }
    ::usleep(20 * 1000);
  }
}

// The token a request carries: the line after "show", when it is one.
std::string TokenOf(std::string_view request) {
  request.remove_prefix(sizeof kShowRequest - 1);
  if (request.substr(0, sizeof kTokenPrefix - 1) != kTokenPrefix) return "";
  request.remove_prefix(sizeof kTokenPrefix - 1);
  const std::size_t end = request.find('\n');
  if (end == std::string_view::npos) return "";  // cut short
  std::string token(request.substr(0, end));
  return SingleInstance::IsActivationToken(token) ? token : "";
}

}  // namespace

bool SingleInstance::IsActivationToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenSize) return false;
  for (unsigned char c : token) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string SingleInstance::ActivationTokenFromEnvironment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && IsActivationToken(value)) return value;
  }
  return "";
}

std::string SingleInstance::LockPathFor(const std::string& dir, const std::string& name) {
  return BaseName(dir, name) + ".lock";
}

std::string SingleInstance::SocketPathFor(const std::string& dir, const std::string& name) {
  return BaseName(dir, name) + ".sock";
}

std::unique_ptr<SingleInstance> SingleInstance::Acquire(const std::string& name,
                                                        ShowRequest on_show_request,
                                                        const std::string& dir,
                                                        const std::string& activation_token) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->on_show_request_ = std::move(on_show_request);
  std::string folder = dir.empty() ? DefaultDir() : dir;
  if (folder.empty()) return instance;
  instance->lock_path_ = LockPathFor(folder, name);
  instance->socket_path_ = SocketPathFor(folder, name);

  int fd = ::open(instance->lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    DebugOutput("single instance: cannot open " + instance->lock_path_ + ": " +
                std::strerror(errno));
    return instance;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      SendShowRequest(instance->socket_path_, activation_token);
      return nullptr;
    }
    DebugOutput("single instance: cannot lock " + instance->lock_path_ + ": " + std::strerror(err));
    return instance;
  }
  instance->lock_fd_ = fd;

  // Holding the lock makes any socket file left by a crashed holder ours to replace.
  ::unlink(instance->socket_path_.c_str());
  sockaddr_un address;
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || !MakeAddress(instance->socket_path_, address) ||
      ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 8) != 0 || ::pipe2(instance->stop_pipe_, O_CLOEXEC) != 0) {
    DebugOutput("single instance: no show socket: " + std::string(std::strerror(errno)));
    if (listen_fd >= 0) ::close(listen_fd);
    return instance;
  }
  ::chmod(instance->socket_path_.c_str(), 0600);
  instance->listen_fd_ = listen_fd;
  instance->listener_ = std::thread([raw = instance.get()] { raw->Listen(); });
  return instance;
}

void SingleInstance::Listen() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only our own user may ask us to come forward.
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    bool trusted = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 &&
                   peer.uid == ::getuid();
    char buffer[kMaxRequest + 1] = {};
    size_t got = 0;
    // The sender writes its request and closes. A silent peer must not hold the listener:
    // wait at most a second for each part of the request.
    while (trusted && got < kMaxRequest) {
      pollfd one{client, POLLIN, 0};
      if (::poll(&one, 1, 1000) <= 0) break;
      ssize_t n = ::recv(client, buffer + got, kMaxRequest - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(client);
    const std::string_view request(buffer, got);
    if (trusted && request.substr(0, sizeof kShowRequest - 1) == kShowRequest && on_show_request_) {
      on_show_request_(TokenOf(request));
    }
  }
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
    listener_.join();
  }
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  // The lock file stays: removing it would let a newcomer lock a fresh file while another
  // process still waits on the old one.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

FileLock::Result FileLock::Acquire(const std::string& path, std::unique_ptr<FileLock>& out,
                                   std::string* why) {
  out.reset();
  auto failed = [why](const std::string& reason) {
    if (why) *why = reason;
    return Result::kFailed;
  };
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return failed(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return failed("not a file of this user");
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::kBusy;
    return failed(std::strerror(err));
  }
  out.reset(new FileLock(fd));
  return Result::kHeld;
}

// The file stays: removing it would let a newcomer lock a fresh file while another process
// still waits on the old one.
FileLock::~FileLock() { ::close(fd_); }

}  // namespace tw::sys
