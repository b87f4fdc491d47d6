#include "platform/desktop/desktop.h"

namespace tw::desktop {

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
  return "?";
}

}  // namespace tw::desktop
