// Small helpers of the windowed end-to-end tests: running a command line (xdotool,
// ImageMagick), asking whether a program is installed, counting log lines, waiting, a
// picture of a window once it has stopped changing.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tw::e2e {

// Runs a command; its standard output (stderr folded in), trimmed at the end.
inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Checks `done` every tenth of a second, at most `tenths` times.
inline bool SpinUntil(const std::function<bool()>& done, int tenths = 150) {
  for (int i = 0; i < tenths; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A picture of X window `window` in `path` once the window has stopped changing (answers
// handled, painted): the same picture three times over half a second, as a busy machine
// may pause between two answers; a caret's blinking or a countdown ends the wait after
// five seconds. `x` runs a command line on the window's display.
inline std::string SettledWindowShot(const std::function<std::string(const std::string&)>& x,
                                     const std::string& window, const std::string& path) {
  const std::string next = path + ".next.png";
  x("import -window " + window + " " + path);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int same = 0; same < 2 && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    x("import -window " + window + " " + next);
    same = x("compare -metric AE " + path + " " + next + " /dev/null") == "0" ? same + 1 : 0;
    std::filesystem::rename(next, path);
  }
  return path;
}

}  // namespace tw::e2e
