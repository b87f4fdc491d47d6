/*
 * Walks the numbered entries of /proc and sends SIGKILL to each process that matches the given
 * name. A process matches by its executable path or its first command-line word. When it runs
 * under a shell, Python or Perl interpreter, its second command-line word is checked too. A
 * process whose exe link cannot be read has an empty path, which matches nothing. Is64BitMachine
 * answers from uname's machine text.
 */
#include "platform/system/processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tw::sys {
namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters are folded.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Matches(const std::string& name, const std::string& path) {
  if (path.empty()) return false;
  return EqualsNoCase(name, path) || EqualsNoCase(name, FileNamePart(path));
}

std::string ExeOf(const std::string& pid) {
  std::vector<char> buf(4096);
  std::string link = "/proc/" + pid + "/exe";
  ssize_t n = readlink(link.c_str(), buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string exe(buf.data(), static_cast<std::size_t>(n));
  // The kernel appends this text to the link when the executable was deleted or replaced, so an
  // updated program still matches.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() &&
      exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  return exe;
}

std::string Argv0Of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string first;
  // cmdline holds NUL-separated words; a missing or empty file gives "".
  std::getline(in, first, '\0');
  return first;
}

// For "sh /path/script" or "python3 /path/x": the second word names the program.
std::string Argv1Of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::string word;
  std::getline(in, word, '\0');
  std::getline(in, word, '\0');
  return word;
}

}  // namespace

bool TerminateProcessesByName(const std::string& name) {
  if (name.empty()) return false;
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const pid_t self = getpid();
  bool result = false;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries that are not wholly a positive number, such as "self", and skips this process.
    if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
    std::string id = e->d_name;
    std::string exe = ExeOf(id);
    std::string argv0 = Argv0Of(id);
    bool match = Matches(name, exe) || Matches(name, argv0);
    if (!match) {
      // A script started through its #! line shows the interpreter as exe and argv[0].
      std::string interp = FileNamePart(exe);
      if (!exe.empty() && (interp == "sh" || interp == "bash" || interp == "dash" ||
                           interp.rfind("python", 0) == 0 || interp.rfind("perl", 0) == 0)) {
        match = Matches(name, Argv1Of(id));
      }
    }
    if (!match) continue;
    // Each kill overwrites the result, so only the last matched process decides it.
    result = kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  }
  closedir(proc);
  return result;
}

bool Is64BitMachine() {
  utsname u{};
  if (uname(&u) != 0) return sizeof(void*) == 8;
  const std::string machine = u.machine;
  // True for any machine text containing "64" (x86_64, aarch64, ppc64le) and for s390x. If uname
  // fails, the answer is the pointer width this program was built with.
  return machine.find("64") != std::string::npos || machine == "s390x";
}

}  // namespace tw::sys
