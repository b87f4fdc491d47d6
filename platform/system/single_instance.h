// One running instance per user and name (the named mutex of other systems): a lock file
// held with flock in $XDG_RUNTIME_DIR (fallback: a private folder /tmp/tavolowifi-UID),
// and a Unix socket beside it on which the holder is told to show itself.
//
// The request is the line "show", then, when the second start came with one, the line
// "token " + the activation token its launcher gave it (a Wayland compositor lets a
// window come forward only with such a token; X11 desktops pass a startup id the same
// way). A holder of an older build reads only the first line and still shows itself.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tw::sys {

class SingleInstance {
 public:
  // The holder's part of a show request: the activation token the second start passed
  // on, empty when it had none (or one that is not a token: see IsActivationToken).
  using ShowRequest = std::function<void(const std::string& activation_token)>;

  // Takes the lock for `name`. Returns null when another instance holds it, after telling
  // that instance "show" over its socket, with `activation_token` when not empty. The
  // holder's `on_show_request` runs on a listener thread (the client turns it into a
  // PostMessage). `dir` overrides the folder of the lock (empty: from the environment as
  // above). When no lock file can be created at all the program must still run: an
  // instance holding no lock is returned.
  static std::unique_ptr<SingleInstance> Acquire(const std::string& name,
                                                 ShowRequest on_show_request,
                                                 const std::string& dir = "",
                                                 const std::string& activation_token = "");

  // What may travel as a token: 1 to kMaxTokenSize printable ASCII characters without
  // spaces (what launchers hand out); anything else is dropped, not passed on.
  static constexpr std::size_t kMaxTokenSize = 512;
  static bool IsActivationToken(const std::string& token);
  // The token this process was started with: XDG_ACTIVATION_TOKEN (Wayland), else
  // DESKTOP_STARTUP_ID (X11 startup notification); empty when neither holds a token.
  // Read it before GTK opens the display, which takes DESKTOP_STARTUP_ID for itself.
  static std::string ActivationTokenFromEnvironment();

  // Stops the listener, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this object holds the lock.
  bool holds_lock() const { return lock_fd_ >= 0; }
  const std::string& lock_path() const { return lock_path_; }
  const std::string& socket_path() const { return socket_path_; }

  // File names used for `name` inside `dir` (the name is escaped so that it cannot leave
  // the folder; a long one is replaced by its hash to fit a socket address).
  static std::string LockPathFor(const std::string& dir, const std::string& name);
  static std::string SocketPathFor(const std::string& dir, const std::string& name);

 private:
  SingleInstance() = default;
  void Listen();

  ShowRequest on_show_request_;
  std::string lock_path_;
  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread listener_;
};

// An exclusive lock on one file, held for the object's life (flock). Unlike SingleInstance
// it fails closed: when the file cannot be opened or locked, nobody holds it.
class FileLock {
 public:
  enum class Result { kHeld, kBusy, kFailed };
  // Opens (creating, mode 0600) the regular file at path, never through a link, refusing
  // one owned by another user, and takes the lock without waiting. why receives the
  // reason for kFailed.
  static Result Acquire(const std::string& path, std::unique_ptr<FileLock>& out,
                        std::string* why = nullptr);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tw::sys
