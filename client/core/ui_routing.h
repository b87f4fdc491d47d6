// Routing of a button press in the main document: the checks in their fixed order.
// A check matches when the pressed element is the first match of its selector (or the
// element with its id), or, for own-class checks, when the pressed element's "class"
// attribute equals the text exactly.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/uiengine/document.h"

namespace tw::client {

enum class UiCheck {
  kMinimize = 1,
  kMaximize,
  kRestore,
  kClose,
  kToolItem,
  kNavNav,
  kNavVideo,
  kSignIn,
  kTryAgain,
  kVerifyCode,
  kRegister,
  kResetPassword,
  kGoOnline,
  kAccountCentre,
  kNavUser,
  kRecharge,
  kLogout,
  kChangePassword,
  kAutoRenewOff,
  kAutoRenewOn,
  kAutoStartBox,
  kSystemMenu,
  kJoinWifi,
  kRemoveDevice,
  kPayPending,
  kOrderPackage,
  kOpenPortal,
};
inline constexpr int kUiCheckCount = 27;

enum class MatchBy { kSelector, kId, kOwnClass };

struct UiCheckRule {
  UiCheck check;
  MatchBy by;
  std::string_view first;   // selector, id or class text
  std::string_view second;  // a second selector tried after the first, or empty
};

// The checks in routing order.
const std::array<UiCheckRule, kUiCheckCount>& UiCheckRules();

// Which check a press on `target` reaches, searching first matches under `root`.
std::optional<UiCheck> RouteButtonPress(const ui::Element& root, const ui::Element& target);

const char* ToString(UiCheck check);

}  // namespace tw::client
