// weston with its headless backend on a socket of a test's own: one output of the given
// scale and no seat (nobody can click). With `pictures`, weston renders (pixman) and lets
// weston-screenshooter take pictures of the output (--debug). Ended with the object.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace tw::test {

class WestonHeadless {
 public:
  struct Options {
    int scale = 1;
    bool pictures = false;
  };

  static bool Installed() { return std::filesystem::exists("/usr/bin/weston"); }

  // `runtime_dir` is the clients' XDG_RUNTIME_DIR (it must exist, mode 0700); weston's
  // output goes to `log`. ok() once its socket is there.
  WestonHeadless(std::string runtime_dir, std::string socket, std::string log, Options options)
      : runtime_dir_(std::move(runtime_dir)), socket_(std::move(socket)), log_(std::move(log)) {
    std::vector<std::string> argv = {"/usr/bin/weston",      "--backend=headless-backend.so",
                                     "--socket=" + socket_,  "--idle-time=0",
                                     "--no-config",          "--width=1280",
                                     "--height=800",         "--scale=" + std::to_string(options.scale)};
    if (options.pictures) {
      argv.push_back("--use-pixman");
      argv.push_back("--debug");
    }
    pid_ = Spawn(argv, Environment(), log_);
    for (int i = 0; i < 200 && !std::filesystem::exists(SocketPath()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ok_ = std::filesystem::exists(SocketPath());
  }
  ~WestonHeadless() { StopChild(pid_); }
  WestonHeadless(const WestonHeadless&) = delete;
  WestonHeadless& operator=(const WestonHeadless&) = delete;

  bool ok() const { return ok_; }
  const std::string& socket() const { return socket_; }
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A picture of the whole output (in device pixels) written to `png`; false when weston
  // was started without `pictures` or weston-screenshooter is missing.
  bool Screenshot(const std::string& png) const { return Screenshot(runtime_dir_, socket_, png); }
  // The same from a client of the compositor that knows only its runtime folder and socket.
  static bool Screenshot(const std::string& runtime_dir, const std::string& socket,
                         const std::string& png) {
    if (!std::filesystem::exists("/usr/bin/weston-screenshooter")) return false;
    char pattern[] = "/tmp/tw_weston_shot_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    const std::string dir = pattern;
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir,
                                          "WAYLAND_DISPLAY=" + socket, "PATH=/usr/bin:/bin"};
    // It writes wayland-screenshot-<time>.png into its working directory.
    const pid_t pid = Spawn({"/usr/bin/weston-screenshooter"}, env, dir + "/log", dir);
    int status = 0;
    const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                       WEXITSTATUS(status) == 0;
    bool written = false;
    if (ended) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") {
          std::filesystem::copy_file(entry.path(), png,
                                     std::filesystem::copy_options::overwrite_existing);
          written = true;
        }
      }
    }
    std::filesystem::remove_all(dir);
    return written;
  }

 private:
  std::string SocketPath() const { return runtime_dir_ + "/" + socket_; }
  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + runtime_dir_, "PATH=/usr/bin:/bin"};
  }

  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& output, const std::string& cwd = "") {
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> argp, envp;
    for (std::string& a : args) argp.push_back(a.data());
    for (std::string& v : vars) envp.push_back(v.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      setpgid(0, 0);  // away from the terminal's signals, as the test's other children
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    if (fd >= 0) close(fd);
    return pid;
  }

  std::string runtime_dir_;
  std::string socket_;
  std::string log_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace tw::test
