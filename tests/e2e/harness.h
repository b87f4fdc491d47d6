// End-to-end harness: runs the real devservice and the real headless client as child
// processes in a throw-away home, feeds the client automation commands and reads its
// JSON answers. Every wait has a time-out; children are killed (their whole process
// group) when the harness objects go away, so a failing test never leaves them behind.
//
//   tw::e2e::Sandbox sandbox;                         // temp HOME, XDG_*, sysroot
//   auto service = tw::e2e::DevService::Start(sandbox);
//   auto client = tw::e2e::Client::Start(sandbox, *service);
//   client->Value(".login-form .phone-number", "13800000001");
//   client->Press(".login-form .long-button");
//   client->Wait();
//   EXPECT_EQ(client->Query(":root")["class"], "normal-container index");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"

namespace tw::e2e {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::string BinaryPath(const std::string& name) {
  return std::string(TW_BINARY_DIR) + "/bin/" + name;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A temporary folder with the environment of one user: HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR and TAVOLOWIFI_SYSROOT all inside it. Removed at the end
// unless TW_E2E_KEEP=1.
class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/tw_e2e_XXXXXX";
    if (mkdtemp(pattern) != nullptr) root_ = pattern;
    for (const char* sub : {"home", "home/.config", "home/.local/share", "run", "sysroot"}) {
      std::filesystem::create_directories(root_ + "/" + sub);
    }
    chmod((root_ + "/run").c_str(), 0700);
  }
  ~Sandbox() {
    const char* keep = getenv("TW_E2E_KEEP");
    if (!root_.empty() && !(keep && std::string(keep) == "1")) {
      std::error_code ec;
      std::filesystem::remove_all(root_, ec);
    }
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string ConfigHome() const { return Path("home/.config"); }
  // The client's per-user settings file.
  std::string SettingsIni() const { return ConfigHome() + "/tavolowifi/tavolowifi.ini"; }

  // No session bus unless a test brings its own: a client run from a developer's desktop
  // must not put test passwords into that person's keyring.
  std::map<std::string, std::string> Environment() const {
    return {{"HOME", Path("home")},
            {"XDG_CONFIG_HOME", Path("home/.config")},
            {"XDG_DATA_HOME", Path("home/.local/share")},
            {"XDG_RUNTIME_DIR", Path("run")},
            {"TAVOLOWIFI_SYSROOT", Path("sysroot")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("run/no-session-bus")}};
  }

 private:
  std::string root_;
};

// A child process with its standard input and output on pipes and its standard error in a
// file. Runs in its own process group, which is killed when the object goes away.
class ChildProcess {
 public:
  // With `output_to_file`, standard output goes to the standard error file too (for a
  // child that prints a log nobody reads from a pipe).
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env,
                                             const std::string& stderr_path,
                                             bool output_to_file = false) {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      close(in_pipe[0]);
      close(in_pipe[1]);
      return nullptr;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls
    // happen between fork and exec.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (env.count(name) == 0) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
      for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_fd}) {
        if (fd >= 0) close(fd);
      }
      return nullptr;
    }
    if (pid == 0) {
      // A test that dies (a crash, the runner's time-out) takes its children with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      setpgid(0, 0);
      dup2(in_pipe[0], 0);
      dup2(output_to_file && err_fd >= 0 ? err_fd : out_pipe[1], 1);
      if (err_fd >= 0) dup2(err_fd, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    setpgid(pid, pid);
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (err_fd >= 0) close(err_fd);
    auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
    child->pid_ = pid;
    child->stdin_fd_ = in_pipe[1];
    child->stdout_fd_ = out_pipe[0];
    child->stderr_path_ = stderr_path;
    return child;
  }

  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  std::string Stderr() const { return ReadWholeFile(stderr_path_); }

  bool WriteLine(const std::string& line) {
    if (stdin_fd_ < 0) return false;
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    signal(SIGPIPE, SIG_IGN);
    while (left > 0) {
      ssize_t n = write(stdin_fd_, p, left);
      if (n <= 0) return false;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void CloseStdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
  }

  // One line of standard output (without the newline); nullopt at end of output or when
  // nothing came within `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      if (stdout_fd_ < 0) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{stdout_fd_, POLLIN, 0};
      int ready = poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
      if (n <= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status once the process ended within `timeout`; nullopt (and the process
  // killed) otherwise. A process ended by a signal gives 128 + the signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return exit_code_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        Reap(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(10ms);
    }
    Kill();
    return std::nullopt;
  }

  void Kill() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) Reap(status);
      pid_ = -1;
    }
    CloseStdin();
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdout_fd_ = -1;
  }

 private:
  ChildProcess() = default;
  void Reap(int status) {
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Whatever the process left in its group goes too.
    kill(-pid_, SIGKILL);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stderr_path_;
  std::string buffer_;
  std::optional<int> exit_code_;
};

// Reads key=value lines of section [service] of a service.ini.
inline std::map<std::string, std::string> ReadServiceIni(const std::string& path) {
  std::map<std::string, std::string> values;
  std::istringstream in(ReadWholeFile(path));
  std::string line;
  bool in_service = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_service = line == "[service]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (in_service && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// "host:port" (or a bare host) as an endpoint.
inline http::Endpoint EndpointOf(const std::string& host_port) {
  http::Endpoint endpoint;
  std::size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) {
    endpoint.host = host_port;
    return endpoint;
  }
  endpoint.host = host_port.substr(0, colon);
  endpoint.port = static_cast<std::uint16_t>(std::stoi(host_port.substr(colon + 1)));
  return endpoint;
}

// The local service, started with --write-service-ini on ephemeral loopback ports.
class DevService {
 public:
  static std::unique_ptr<DevService> Start(const Sandbox& sandbox,
                                           std::vector<std::string> extra_args = {},
                                           std::chrono::milliseconds timeout = 20s) {
    auto service = std::unique_ptr<DevService>(new DevService());
    service->ini_path_ = sandbox.Path("service.ini");
    service->log_path_ = sandbox.Path("devservice.log");
    std::filesystem::remove(service->ini_path_);
    std::vector<std::string> argv = {BinaryPath("devservice"), "--write-service-ini",
                                     service->ini_path_};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    service->process_ = ChildProcess::Start(argv, sandbox.Environment(), service->log_path_,
                                            /*output_to_file=*/true);
    if (!service->process_) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::map<std::string, std::string> values = ReadServiceIni(service->ini_path_);
      if (values.count("account") != 0 && values.count("public_key") != 0) {
        service->values_ = values;
        return service;
      }
      int status = 0;
      if (waitpid(service->process_->pid(), &status, WNOHANG) != 0) return nullptr;
      std::this_thread::sleep_for(20ms);
    }
    return nullptr;
  }

  const std::string& ini_path() const { return ini_path_; }
  std::string Log() const { return ReadWholeFile(log_path_); }
  // A value of its service.ini ("account", "public_key", ...).
  std::string Setting(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }

  // A request to one of its hosts ("account", "business", "product", ...); the parsed
  // JSON body, or nullopt when the request failed or the body is not JSON.
  std::optional<json> Request(const std::string& host_key, const std::string& method,
                              const std::string& path, std::optional<std::string> body = {},
                              std::vector<std::string> headers = {}) {
    http::Request request;
    request.endpoint = EndpointOf(Setting(host_key));
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    if (body) {
      request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
      request.body = std::move(body);
    }
    auto done = std::make_shared<std::promise<http::Response>>();
    std::future<http::Response> answer = done->get_future();
    if (http_.Start(std::move(request), [done](http::Response r) { done->set_value(r); }) == 0) {
      return std::nullopt;
    }
    if (answer.wait_for(30s) != std::future_status::ready) return std::nullopt;
    http::Response response = answer.get();
    if (response.outcome != http::Outcome::kOk) return std::nullopt;
    json parsed = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // The last verification code the service sent to `phone` ("" when none).
  std::string LastCode(const std::string& phone) {
    std::optional<json> answer = Request("account", "GET", "/control/last_code?phone=" + phone);
    if (!answer || !answer->contains("code")) return "";
    return (*answer)["code"].get<std::string>();
  }

  // The service's whole state (GET /_control/state): counters of reports and the like.
  json State() { return Request("account", "GET", "/_control/state").value_or(json::object()); }

  // Ends every session (the next request that needs one is answered 401).
  bool ExpireSessions() {
    return Request("account", "POST", "/control/expire_sessions", std::string()).has_value();
  }

 private:
  DevService() : http_("tavolowifi-e2e") {}
  std::string ini_path_;
  std::string log_path_;
  std::map<std::string, std::string> values_;
  http::Client http_;
  std::unique_ptr<ChildProcess> process_;  // last: killed before the HTTP client goes
};

// The real client, headless, in the sandbox's home, against the service's service.ini.
class Client {
 public:
  static std::unique_ptr<Client> Start(const Sandbox& sandbox, const DevService& service,
                                       std::map<std::string, std::string> extra_env = {},
                                       const std::string& name = "client") {
    std::map<std::string, std::string> env = sandbox.Environment();
    env["TAVOLOWIFI_SERVICE_INI"] = service.ini_path();
    env["TAVOLOWIFI_DEBUG"] = "1";
    for (auto& [k, v] : extra_env) env[k] = v;
    auto client = std::unique_ptr<Client>(new Client());
    client->stderr_path_ = sandbox.Path(name + ".stderr");
    client->process_ =
        ChildProcess::Start({BinaryPath("tavolowifi"), "--headless"}, env, client->stderr_path_);
    if (!client->process_) return nullptr;
    return client;
  }

  // Sends one command and returns its JSON answer; {"error": "harness: ..."} when the
  // client did not answer in time or answered something that is not JSON.
  json Command(const std::string& line, std::chrono::milliseconds timeout = 30s) {
    transcript_ += "> " + line + "\n";
    if (!process_->WriteLine(line)) return Fail("cannot write to the client");
    std::optional<std::string> answer = process_->ReadLine(timeout);
    if (!answer) return Fail("no answer within the time-out");
    // Whole-document answers would drown the rest: the transcript keeps their start.
    transcript_ += "< " + (answer->size() > 400 ? answer->substr(0, 400) + "..." : *answer) + "\n";
    json parsed = json::parse(*answer, nullptr, false);
    if (parsed.is_discarded()) return Fail("answer is not JSON: " + *answer);
    return parsed;
  }

  json Query(const std::string& selector) { return Command("query " + Quote(selector)); }
  json Value(const std::string& selector, const std::string& text) {
    return Command("value " + Quote(selector) + " " + text);
  }
  json Press(const std::string& selector) { return Command("press " + Quote(selector)); }
  // A mouse click at the centre of the element's box, through the document's hit-testing:
  // {"error": ...} when something else lies there.
  json Click(const std::string& selector) { return Command("click " + Quote(selector)); }
  json Key(const std::string& selector, int code) {
    return Command("key " + Quote(selector) + " " + std::to_string(code));
  }
  json Timer(int id) { return Command("timer " + std::to_string(id)); }
  json Wait(int ms = 15000) { return Command("wait " + std::to_string(ms), 60s); }

  // Text fields of a query ("class", "text", "value", "tag"); "" when absent.
  std::string Field(const std::string& selector, const std::string& field) {
    json answer = Query(selector);
    if (!answer.is_object() || !answer.contains(field)) return "";
    return answer[field].is_string() ? answer[field].get<std::string>() : answer[field].dump();
  }
  std::string Style(const std::string& selector, const std::string& property) {
    json answer = Query(selector);
    if (!answer.contains("style") || !answer["style"].contains(property)) return "";
    return answer["style"][property].get<std::string>();
  }
  std::uint32_t State(const std::string& selector) {
    json answer = Query(selector);
    return answer.contains("state") ? answer["state"].get<std::uint32_t>() : 0;
  }

  // "quit", then the exit status (nullopt when it did not end in time; it is killed).
  std::optional<int> Quit(std::chrono::milliseconds timeout = 20s) {
    process_->WriteLine("quit");
    process_->ReadLine(timeout);
    process_->CloseStdin();
    return process_->Wait(timeout);
  }

  // The client's standard error (its debug output with TAVOLOWIFI_DEBUG=1).
  std::string Stderr() const { return ReadWholeFile(stderr_path_); }

  // Everything sent and received, and the client's standard error: for failure messages.
  std::string Transcript() const {
    return transcript_ + "--- client stderr ---\n" + ReadWholeFile(stderr_path_);
  }

  static std::string Quote(const std::string& selector) { return "\"" + selector + "\""; }

 private:
  Client() = default;
  json Fail(const std::string& why) {
    transcript_ += "! " + why + "\n";
    return json{{"error", "harness: " + why}};
  }

  std::unique_ptr<ChildProcess> process_;
  std::string stderr_path_;
  std::string transcript_;
};

}  // namespace tw::e2e
