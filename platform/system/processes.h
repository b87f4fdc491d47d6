// Ending running programs by name (the process snapshot of other systems), over /proc.
#pragma once

#include <string>

namespace tw::sys {

// Sends SIGKILL to every process of the user whose executable matches name, ignoring
// case: name is compared with the file-name part and with the whole path of the
// executable, and of the first command-line word (scripts run under an interpreter).
// The own process is never ended. The result is that of the last attempt; false when no
// process matched.
bool TerminateProcessesByName(const std::string& name);

// True when the machine runs a 64-bit kernel (x86_64, aarch64, ...), whatever this
// program was built for.
bool Is64BitMachine();

}  // namespace tw::sys
