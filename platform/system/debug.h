// Diagnostic lines for developers (the debugger output of other systems). Written to
// stderr only when TAVOLOWIFI_DEBUG=1; callers never pass passwords, session secrets or keys.
#pragma once

#include <string_view>

namespace tw::sys {

// True when TAVOLOWIFI_DEBUG is "1" in the environment (read at each call).
bool DebugEnabled();

// Writes one line (a newline is added when missing) to stderr when DebugEnabled().
// Safe from any thread; lines from different threads do not interleave.
void DebugOutput(std::string_view utf8_line);

}  // namespace tw::sys
