/*
 * Holds the Desktop state that needs no backend. This is two in-process clipboard slots and a
 * one-shot activation token, each guarded by its own mutex, plus the display names of the tray
 * hosts.
 */
#include "platform/desktop/desktop.h"

#include <utility>

namespace tw::desktop {

void Desktop::SetClipboardText(bool primary, const std::string& utf8) {
  std::lock_guard<std::mutex> lock(clipboard_mu_);
  // Slot 1 holds the primary selection and slot 0 the copy-and-paste clipboard.
  clipboard_[primary ? 1 : 0] = utf8;
}

std::optional<std::string> Desktop::GetClipboardText(bool primary) {
  std::lock_guard<std::mutex> lock(clipboard_mu_);
  return clipboard_[primary ? 1 : 0];
}

void Desktop::SetActivationToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(activation_mu_);
  activation_token_ = token;
}

std::string Desktop::TakeActivationToken() {
  std::lock_guard<std::mutex> lock(activation_mu_);
  // Leaves an empty string behind, so a second call returns "" until SetActivationToken runs
  // again.
  return std::exchange(activation_token_, std::string());
}

std::string_view ToString(TrayHost host) {
  switch (host) {
    case TrayHost::kNone:
      return "none";
    case TrayHost::kStatusNotifier:
      return "StatusNotifierItem";
    case TrayHost::kXEmbed:
      return "XEmbed tray";
    case TrayHost::kHeadless:
      return "headless";
  }
  // Reached only for a value outside the named enumerators.
  return "?";
}

}  // namespace tw::desktop
