// The running program, starting other programs, opening links (the shell's "Open" verb),
// and the kernel version.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw::sys {

// Full path of the running executable ("" when it cannot be read).
std::string ExecutablePath();
// Folder of the running executable, without a trailing slash.
std::string ExecutableDir();

// Starts `path` with `args` (argv[1..]) detached: in its own session, stdin from
// /dev/null, never left as a zombie of ours. No shell is involved, so the arguments reach
// the program exactly as given. False when `path` is not an executable file or the
// program could not be started, or when `path` is not absolute (nothing is run from the
// working folder).
bool LaunchProgram(const std::string& path, const std::vector<std::string>& args);

// Opens `target` as the desktop does: a link with a scheme ("http://...", "vqld://...",
// "mailto:...") or an existing non-executable file or folder goes to xdg-open; an
// executable file (or a bare program name found on PATH) is started with LaunchProgram.
// False when the target is empty, missing, or nothing could be started.
bool ShellOpen(const std::string& target);

// True when `target` begins with an RFC 3986 scheme of two or more characters and ':'.
bool HasUrlScheme(const std::string& target);

// Kernel version (major, minor), e.g. (6, 1); (0, 0) when unknown.
std::pair<unsigned, unsigned> OsVersion();
// Parses the leading "major.minor" of a kernel release text such as "6.1.0-18-amd64".
std::pair<unsigned, unsigned> ParseKernelRelease(const std::string& release);

}  // namespace tw::sys
