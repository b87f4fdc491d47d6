// What assistive technology (a screen reader) is told of a document: a tree of the elements
// a person perceives or operates, each with a role, a name and states, built from the
// element tree as it is laid out now. Toolkit-free: the desktop layer turns it into its own
// accessibility objects. Built only when asked for, so it costs nothing while nobody asks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/uiengine/document.h"
#include "platform/uiengine/keyboard.h"

namespace tw::ui {

enum class AccessibleRole {
  kDocument,
  kLabel,
  kEntry,
  kPasswordText,
  kPushButton,
  kLink,
  kCheckBox,
  kRadioButton,
  kList,
  kListItem,
  kDialog,
  kAlert,
  kImage,
};
const char* ToString(AccessibleRole role);

struct AccessibleStates {
  bool focusable = false;
  bool focused = false;
  bool sensitive = true;
  bool checkable = false;
  bool checked = false;
  bool editable = false;
};

struct AccessibleNode {
  Element element;       // the document's root for the document node
  std::uint64_t id = 0;  // the element's, stable for its life
  AccessibleRole role = AccessibleRole::kDocument;
  std::string name;
  AccessibleStates states;
  Box box;                  // border box in viewport pixels
  bool actionable = false;  // a press acts on it (Action "click")
  std::vector<AccessibleNode> children;
};

// The element's accessible name: aria-label, then (except for text fields) its visible
// text, then its title, then its placeholder. White space is collapsed, and a space between
// two CJK characters (a spaced-out "登 录") is dropped, as it is typography, not a word gap.
// With the document, text inside elements it does not display (a status shown only by a
// class, such as a list item's "已连接") is not read out.
std::string AccessibleName(const Element& element, Document* document = nullptr);

// The tree of what is displayed now. Elements that are neither perceived nor operated are
// left out and their children lifted to the nearest kept ancestor; an element with text of
// its own is a label holding all its text.
AccessibleNode BuildAccessibleTree(Document& document, const KeyboardRoles& roles);

// The tree as text, one node a line, indented: "push button "登录" [focusable]". What a
// screen-reader user would hear, for reading and for tests.
std::string DumpAccessibleTree(const AccessibleNode& root);

}  // namespace tw::ui
