/*
 * Maps a pressed element to the UI check it stands for. UiCheckRules holds one rule per check with
 * up to two patterns, each matched as a selector, an id or an exact class attribute.
 * RouteButtonPress tries the rules in table order and returns the first check whose pattern
 * resolves to the pressed element. ToString gives a check's debug name.
 */
#include "client/core/ui_routing.h"

namespace tw::client {

const std::array<UiCheckRule, kUiCheckCount>& UiCheckRules() {
  // Order matters because the first matching rule wins; an empty second pattern never matches, so
  // a rule with one pattern is tested only once.
  static const std::array<UiCheckRule, kUiCheckCount> rules = {{
      {UiCheck::kMinimize, MatchBy::kSelector, "div.system-btn-minimize", ""},
      {UiCheck::kMaximize, MatchBy::kOwnClass, "system-btn-bg system-btn-maximize", ""},
      {UiCheck::kRestore, MatchBy::kOwnClass,
       "system-btn-bg system-btn-maximize system-btn-reduction", ""},
      {UiCheck::kClose, MatchBy::kSelector, "div.system-btn-close", ""},
      {UiCheck::kToolItem, MatchBy::kSelector, ".body-container .tool-item", ""},
      {UiCheck::kNavNav, MatchBy::kId, "navNav", ""},
      {UiCheck::kNavVideo, MatchBy::kId, "navVideo", ""},
      {UiCheck::kSignIn, MatchBy::kSelector, ".login-form .long-button", ""},
      {UiCheck::kTryAgain, MatchBy::kSelector, ".try-again", ""},
      {UiCheck::kVerifyCode, MatchBy::kSelector, ".reg-form .verify-btn", ".find-form .verify-btn"},
      {UiCheck::kRegister, MatchBy::kSelector, ".reg-form .long-button", ""},
      {UiCheck::kResetPassword, MatchBy::kSelector, ".find-form .long-button", ""},
      {UiCheck::kGoOnline, MatchBy::kSelector, ".btn-shangwang", ""},
      {UiCheck::kAccountCentre, MatchBy::kSelector, ".member-center", ".user-center"},
      {UiCheck::kNavUser, MatchBy::kSelector, ".nav-user-btn", ""},
      {UiCheck::kRecharge, MatchBy::kSelector, ".recharge-btn", ""},
      {UiCheck::kLogout, MatchBy::kSelector, ".logout", ""},
      {UiCheck::kChangePassword, MatchBy::kSelector, ".change-pwd-button", ""},
      {UiCheck::kAutoRenewOff, MatchBy::kSelector, ".cancel-auto-buy", ""},
      {UiCheck::kAutoRenewOn, MatchBy::kSelector, ".user-info-box .auto-buy", ""},
      {UiCheck::kAutoStartBox, MatchBy::kSelector, ".auto-start-box", ""},
      {UiCheck::kSystemMenu, MatchBy::kSelector, ".system-btn-menu", ""},
      {UiCheck::kJoinWifi, MatchBy::kOwnClass, "internet-item", ""},
      {UiCheck::kRemoveDevice, MatchBy::kOwnClass, "remove-device-btn", ""},
      {UiCheck::kPayPending, MatchBy::kOwnClass, "blue-button order-btn", ""},
      {UiCheck::kOrderPackage, MatchBy::kOwnClass, "package-btn", ""},
      {UiCheck::kOpenPortal, MatchBy::kSelector, ".portal-modal .open-portal-btn", ""},
  }};
  return rules;
}

namespace {

bool Matches(const ui::Element& root, const ui::Element& target, MatchBy by,
             std::string_view text) {
  // Empty patterns are unused slots and never match.
  if (text.empty()) return false;
  switch (by) {
    case MatchBy::kSelector:
      // Select yields a single element, so only the element it returns routes; another element
      // matching the same selector does not.
      return root.Select(text) == target;
    case MatchBy::kId:
      // As with selectors, only the element FindById returns for the id routes.
      return root.FindById(text) == target;
    case MatchBy::kOwnClass:
      // The whole class attribute must equal the text: classes "system-btn-bg system-btn-maximize"
      // give maximize, while adding "system-btn-reduction" gives restore; a missing attribute
      // compares as empty and never matches.
      return target.GetAttribute("class").value_or("") == text;
  }
  return false;
}

}  // namespace

std::optional<UiCheck> RouteButtonPress(const ui::Element& root, const ui::Element& target) {
  // A null root or target routes nowhere.
  if (!root || !target) return std::nullopt;
  for (const UiCheckRule& rule : UiCheckRules()) {
    if (Matches(root, target, rule.by, rule.first) || Matches(root, target, rule.by, rule.second)) {
      return rule.check;
    }
  }
  return std::nullopt;
}

const char* ToString(UiCheck check) {
  static constexpr const char* kNames[kUiCheckCount] = {
      "minimize",       "maximize",       "restore",         "close",          "tool-item",
      "nav-nav",        "nav-video",      "sign-in",         "try-again",      "verify-code",
      "register",       "reset-password", "go-online",       "account-centre", "nav-user",
      "recharge",       "logout",         "change-password", "auto-renew-off", "auto-renew-on",
      "auto-start-box", "system-menu",    "join-wifi",       "remove-device",  "pay-pending",
      "order-package"};
  // The name table is indexed by the enum value minus one; any value whose index falls outside the
  // table gives "unknown".
  int index = static_cast<int>(check) - 1;
  return index >= 0 && index < kUiCheckCount ? kNames[index] : "unknown";
}

}  // namespace tw::client
