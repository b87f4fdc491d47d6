/*
 * Finds the running executable through /proc/self/exe, starts programs detached with a double fork
 * and execve, and reads the kernel version from uname. LaunchProgram builds every argument before
 * forking. It learns whether exec failed through a close-on-exec pipe, so it can report a failure
 * to start without waiting for the program itself. ShellOpen uses FindOnPath and HasUrlScheme to
 * choose between running the target with LaunchProgram and handing it to xdg-open.
 */
#include "platform/system/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system/debug.h"

extern char** environ;

namespace tw::sys {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Needs a regular file that this process may execute, so a folder with execute permission is
  // refused.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name ("xdg-open") resolved through PATH, as the shell would.
std::string FindOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const char* path = std::getenv("PATH");
  // When PATH is unset, the search falls back on this list.
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets an entry after a trailing ':' be visited too; it is then skipped as empty.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // An empty or relative PATH entry means the working folder: never searched.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  // readlink writes no terminating NUL; the length it returns bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A program in the root folder: "/x" gives "/", while "/usr/bin/x" gives "/usr/bin".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool LaunchProgram(const std::string& path, const std::vector<std::string>& args) {
  // A relative name would be resolved against the working folder, which may be anyone's.
  if (path.empty() || path[0] != '/' || !IsExecutableFile(path)) return false;

  // Everything the children touch is prepared here: between fork and exec only
  // async-signal-safe calls are allowed in a threaded program.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(path);
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  // argv points into storage, which must stay alive until execve.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  // The grandchild writes errno into this pipe when it cannot start; O_CLOEXEC closes the write
  // end on a successful exec.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (null_fd >= 0) ::close(null_fd);
    return false;
  }

  // Double fork: the grandchild is adopted by init, so no zombie of ours is left behind.
  pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);
    sigset_t none;
    // The signal mask and an ignored SIGPIPE would be inherited across exec, so the program gets
    // the defaults back.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // dup2 leaves the new stdin without close-on-exec, so it survives execve.
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    ::execve(argv[0], argv.data(), environ);
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }

  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  // Reaps the intermediate child, which exits right after its own fork.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded (close-on-exec).
  int err = 0;
  ssize_t n;
  do {
    // Blocks until the grandchild has exec'd or exited, because only then is the last write end
    // closed.
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    DebugOutput("LaunchProgram: cannot start " + path + ": errno=" + std::to_string(err));
    return false;
  }
  return true;
}

bool HasUrlScheme(const std::string& target) {
  size_t colon = target.find(':');
  // At least two characters must come before ':', so "c:" is not a scheme while "ab:x" is.
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool ShellOpen(const std::string& target) {
  if (target.empty()) return false;
  std::string opener = FindOnPath("xdg-open");
  if (HasUrlScheme(target)) {
    if (opener.empty()) return false;
    return LaunchProgram(opener, {target});
  }
  // The checks run in this order: a scheme goes to xdg-open, an absolute executable is started
  // itself, a bare name found on PATH is started, and any other existing path goes to xdg-open.
  if (target[0] == '/' && IsExecutableFile(target)) return LaunchProgram(target, {});
  if (target.find('/') == std::string::npos) {
    std::string program = FindOnPath(target);
    if (!program.empty()) return LaunchProgram(program, {});
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || opener.empty()) return false;
  // A relative name would reach xdg-open as a possible option ("-x"): make it a path.
  std::string path = target;
  if (path[0] != '/') path = "./" + path;
  return LaunchProgram(opener, {path});
}

std::pair<unsigned, unsigned> ParseKernelRelease(const std::string& release) {
  unsigned parts[2] = {0, 0};
  size_t i = 0;
  for (int part = 0; part < 2; ++part) {
    // For example, "6.1.0-18-amd64" gives (6, 1), "6" gives (6, 0) and "linux" gives (0, 0).
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) {
      return part == 0 ? std::pair<unsigned, unsigned>{0, 0}
                       : std::pair<unsigned, unsigned>{parts[0], 0};
    }
    unsigned long value = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      value = value * 10 + static_cast<unsigned>(release[i] - '0');
      // Each part is capped at 65535, so a long run of digits cannot overflow.
      if (value > 0xFFFF) value = 0xFFFF;
      ++i;
    }
    parts[part] = static_cast<unsigned>(value);
    if (part == 0) {
      if (i >= release.size() || release[i] != '.') return {parts[0], 0};
      ++i;
    }
  }
  return {parts[0], parts[1]};
}

std::pair<unsigned, unsigned> OsVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return {0, 0};
  return ParseKernelRelease(name.release);
}

}  // namespace tw::sys
