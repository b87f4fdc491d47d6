// Diagnostic lines for developers (the debugger output of other systems). Written to
// stderr only when TAVOLOWIFI_DEBUG=1; callers never pass passwords, session secrets or keys.
#pragma once

#include <string>
#include <string_view>

namespace tw::sys {

// True when TAVOLOWIFI_DEBUG is "1" in the environment (read at each call).
bool DebugEnabled();

// Writes one line (a newline is added when missing) to stderr when DebugEnabled(), its
// text passed through EscapeControls. Safe from any thread; lines from different threads
// do not interleave.
void DebugOutput(std::string_view utf8_line);

// Lines carry text from answers and headers: control characters (C0, DEL and the UTF-8
// forms of C1, U+0080..U+009F) become "\xHH" / "\u00HH", so nothing written can steer
// a terminal or split a line. Everything else, other UTF-8 included, is kept.
std::string EscapeControls(std::string_view text);

}  // namespace tw::sys
