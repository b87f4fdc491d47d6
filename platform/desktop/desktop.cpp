#include "platform/desktop/desktop.h"

namespace tw::desktop {

void Desktop::SetClipboardText(bool primary, const std::string& utf8) {
  std::lock_guard<std::mutex> lock(clipboard_mu_);
  clipboard_[primary ? 1 : 0] = utf8;
}

std::optional<std::string> Desktop::GetClipboardText(bool primary) {
  std::lock_guard<std::mutex> lock(clipboard_mu_);
  return clipboard_[primary ? 1 : 0];
}

}  // namespace tw::desktop
