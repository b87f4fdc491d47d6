// A private D-Bus "system" bus for tests, and NetworkManager's D-Bus API served on it by
// python3-dbusmock's networkmanager template. The test process points
// DBUS_SYSTEM_BUS_ADDRESS at the private bus before anything asks for the system bus, so
// the code under test (libnm, the connectivity check) talks to the mock and never to the
// machine's bus.
//
// One bus per test process (GLib keeps one system-bus connection per process); the mock
// can be started and stopped any number of times on it (NetworkManager going away and
// coming back). Tests skip with the reason when dbus-daemon or dbusmock is missing.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace tw::test {

inline constexpr const char* kNmBusName = "org.freedesktop.NetworkManager";
inline constexpr const char* kNmPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";

class PrivateSystemBus {
 public:
  // The process's bus, started on first use; nullptr (and `why`) when it cannot be.
  static PrivateSystemBus* Get(std::string* why) {
    static std::string failure;
    static PrivateSystemBus* bus = [] {
      auto* made = new PrivateSystemBus;
      if (!made->Start(&failure)) {
        delete made;
        return static_cast<PrivateSystemBus*>(nullptr);
      }
      // Ended at exit, after every test (and everything on the bus) is done.
      std::atexit([] { delete bus; });
      return made;
    }();
    if (bus == nullptr && why != nullptr) *why = failure;
    return bus;
  }

  ~PrivateSystemBus() {
    StopNetworkManager();
    if (connection_ != nullptr) g_object_unref(connection_);
    if (system_ != nullptr) g_object_unref(system_);
    StopChild(daemon_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  GDBusConnection* connection() const { return connection_; }

  // Starts the networkmanager template (with its defaults: connectivity full, no device)
  // and waits until it owns its name. False, and `why`, when it does not come up.
  bool StartNetworkManager(std::string* why) {
    if (mock_ > 0) return true;
    if (access("/usr/bin/python3", X_OK) != 0) {
      *why = "no /usr/bin/python3";
      return false;
    }
    const std::string log = dir_ + "/dbusmock.log";
    mock_ =
        Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "networkmanager"},
              log, nullptr);
    if (mock_ <= 0 || !WaitForName(true)) {
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      *why = "python3-dbusmock's networkmanager template did not start: " + text.substr(0, 400);
      StopNetworkManager();
      return false;
    }
    return true;
  }

  // NetworkManager goes away: the mock ends and its name is released.
  void StopNetworkManager() {
    if (mock_ <= 0) return;
    StopChild(mock_);
    mock_ = 0;
    WaitForName(false);
  }

  // A call to the mock; the reply (to unref) or nullptr, and the error text in `error`.
  GVariant* Call(const std::string& path, const char* interface, const char* method, GVariant* args,
                 std::string* error = nullptr) {
    GError* failure = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, kNmBusName, path.c_str(), interface, method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (reply == nullptr) {
      if (error != nullptr) *error = failure != nullptr ? failure->message : "no reply";
      if (failure != nullptr) g_error_free(failure);
    }
    return reply;
  }
  // Call() for methods whose reply is not needed; true when it succeeded.
  bool Do(const std::string& path, const char* interface, const char* method, GVariant* args,
          std::string* error = nullptr) {
    GVariant* reply = Call(path, interface, method, args, error);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  PrivateSystemBus() = default;

  bool Start(std::string* why) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
      *why = "no /usr/bin/dbus-daemon";
      return false;
    }
    char pattern[] = "/tmp/tw-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      *why = "no temporary folder";
      return false;
    }
    dir_ = pattern;
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:dir="
        << dir_
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    int address_pipe[2];
    if (pipe2(address_pipe, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    daemon_ =
        Spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"},
              dir_ + "/dbus-daemon.log", &address_pipe[1]);
    close(address_pipe[1]);
    std::string address;
    char c = 0;
    while (daemon_ > 0 && read(address_pipe[0], &c, 1) == 1 && c != '\n') address += c;
    close(address_pipe[0]);
    if (address.empty()) {
      *why = "dbus-daemon did not start";
      return false;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    // GLib's shared system-bus connection, made now on the private bus. It would end the
    // process when the bus goes away at exit; it must not.
    system_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error == nullptr ? &error : nullptr);
    if (system_ == nullptr || connection_ == nullptr) {
      *why = std::string("cannot connect to the private bus: ") +
             (error != nullptr ? error->message : "?");
      if (error != nullptr) g_error_free(error);
      return false;
    }
    g_dbus_connection_set_exit_on_close(system_, FALSE);
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    return true;
  }

  bool NameHasOwner() {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kNmBusName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
  }

  bool WaitForName(bool owned) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (NameHasOwner() == owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The program with stdout to `*stdout_fd` (or the log) and stderr to the log.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::string& log,
                     const int* stdout_fd) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid != 0) {
      if (log_fd >= 0) close(log_fd);
      return pid;
    }
    // A test that crashes must not leave its bus or mock behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (log_fd >= 0) {
      dup2(log_fd, STDERR_FILENO);
      dup2(stdout_fd != nullptr ? *stdout_fd : log_fd, STDOUT_FILENO);
    }
    execv(args[0], args.data());
    _exit(127);
  }

  std::string dir_;
  pid_t daemon_ = 0;
  pid_t mock_ = 0;
  GDBusConnection* system_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace tw::test
