// Message boxes: a modal GTK dialog when a display is there (DISPLAY or WAYLAND_DISPLAY)
// and the caller allows one; otherwise the caption and text go to stderr and the answer
// is the default button (the first one).
#pragma once

#include <string>

namespace tw::sys {

enum class MessageBoxButtons { kOk, kOkCancel, kYesNo };
enum class MessageBoxIcon { kNone, kInformation, kWarning, kError };
enum class MessageBoxResult { kOk, kCancel, kYes, kNo };
const char* ToString(MessageBoxResult result);

// True when a display is reachable by name (the variables are set).
bool DisplayAvailable();

// Texts are UTF-8. allow_dialog false (silent programs, tests) never opens a window.
MessageBoxResult ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons = MessageBoxButtons::kOk,
                                MessageBoxIcon icon = MessageBoxIcon::kNone,
                                bool allow_dialog = true);

}  // namespace tw::sys
