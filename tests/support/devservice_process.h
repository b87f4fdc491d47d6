// Runs the devservice program on loopback for a test or a benchmark: starts it with
// --write-service-ini into a private folder, waits for the file, reads the ports, and
// stops it (SIGTERM to its own pid) when destroyed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "tests/support/child_process.h"

namespace tw::test {

class DevServiceProcess {
 public:
  // `program` is the devservice executable; `args` are passed after --write-service-ini.
  explicit DevServiceProcess(const std::string& program, std::vector<std::string> args = {}) {
    char pattern[] = "/tmp/tw-devservice-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ini_ = dir_ + "/service.ini";
    log_ = dir_ + "/devservice.log";
    std::vector<std::string> argv_text = {program, "--write-service-ini", ini_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ != 0 && std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(ini_)) break;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up (bad arguments, port taken)
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ReadIni();
  }
  ~DevServiceProcess() {
    Stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  DevServiceProcess(const DevServiceProcess&) = delete;
  DevServiceProcess& operator=(const DevServiceProcess&) = delete;

  // Stops it and returns its exit status.
  int Stop() {
    if (pid_ != 0) {
      const int status = StopChild(pid_);
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = 0;
    }
    return exit_status_;
  }

  bool running() const { return pid_ != 0; }
  int exit_status() const { return exit_status_; }
  const std::string& ini_path() const { return ini_; }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Values of service.ini by key ("account" -> "127.0.0.1:PORT").
  const std::map<std::string, std::string>& ini() const { return values_; }
  int PortOf(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return 0;
    return std::atoi(it->second.substr(it->second.rfind(':') + 1).c_str());
  }
  int service_port() const { return PortOf("account"); }
  int probe_port() const { return PortOf("probe"); }

 private:
  void ReadIni() {
    std::ifstream in(ini_);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }

  std::string dir_;
  std::string ini_;
  std::string log_;
  pid_t pid_ = 0;
  int exit_status_ = -1;
  std::map<std::string, std::string> values_;
};

}  // namespace tw::test
