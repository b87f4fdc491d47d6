/*
 * Builds the keyboard roles of the main window and popups. The main window's clickable list is
 * made from every UI check rule. A selector rule gives both its selectors, an id rule gives "#id",
 * and an own-class rule gives the class text turned into a compound selector. The other roles are
 * fixed selectors of the main document.
 */
#include "client/core/keyboard_roles.h"

#include <string>

#include "client/core/ui_routing.h"

namespace tw::client {
namespace {

// Joins selectors with ", " and skips empty ones, so a rule with no second selector adds no stray
// comma.
void Add(std::string& list, const std::string& selector) {
  if (selector.empty()) return;
  if (!list.empty()) list += ", ";
  list += selector;
}

// "a b" (a class attribute's exact text) -> ".a.b".
std::string ClassSelector(std::string_view classes) {
  // Each run of non-space characters starts with a dot, and spaces are dropped. For example, " x
  // y" gives ".x.y", and an empty or all-space text gives "", which Add then skips.
  std::string out;
  bool word = false;
  for (char c : classes) {
    if (c == ' ') {
      word = false;
      continue;
    }
    if (!word) out.push_back('.');
    word = true;
    out.push_back(c);
  }
  return out;
}

}  // namespace

ui::KeyboardRoles MainKeyboardRoles() {
  ui::KeyboardRoles roles;
  // Every check rule's selector becomes clickable, so the keyboard can press any element that a
  // press is routed for.
  for (const UiCheckRule& rule : UiCheckRules()) {
    switch (rule.by) {
      case MatchBy::kSelector:
        Add(roles.clickable, std::string(rule.first));
        Add(roles.clickable, std::string(rule.second));
        break;
      case MatchBy::kId:
        Add(roles.clickable, "#" + std::string(rule.first));
        break;
      case MatchBy::kOwnClass:
        Add(roles.clickable, ClassSelector(rule.first));
        break;
    }
  }
  roles.dialogs = ".modal";
  roles.dialog_close = ".modal-close";
  roles.default_buttons = ".long-button, .blue-button";
  roles.lists = ".internet-list";
  roles.list_items = ".internet-item";
  roles.links = ".form-link, .user-link";
  roles.alerts = ".error-alert-container";
  return roles;
}

ui::KeyboardRoles PopupKeyboardRoles() {
  ui::KeyboardRoles roles;
  roles.clickable = ".menu-item, .close";
  return roles;
}

}  // namespace tw::client
