// What a window tells assistive technology (a screen reader) about its content, in terms
// of no toolkit: a tree of items with roles, names, states and boxes, and the operations a
// reader performs on them. A window hands its source out when asked with WM_GETOBJECT;
// the backend builds its accessibility objects from it only once something asks for them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/desktop.h"

namespace tw::desktop {

// lParam: AccessibleSource** to fill. The handler returns 1 when it filled it.
inline constexpr Msg WM_GETOBJECT = 0x003D;

struct AccessibleItem {
  std::uint64_t id = 0;  // stable for as long as the item exists
  std::string role;      // an AT-SPI role name: "push button", "entry", "list item"...
  std::string name;
  Rect box;  // window coordinates
  bool focusable = false, focused = false, sensitive = true, checkable = false, checked = false,
       editable = false, actionable = false, text = false, secret = false;
  std::vector<AccessibleItem> children;
};

class AccessibleSource {
 public:
  virtual ~AccessibleSource() = default;
  // The whole tree as it is now; the root stands for the window's content.
  virtual AccessibleItem Snapshot() = 0;
  // Does what a click on the item does. False when the item is gone.
  virtual bool Press(std::uint64_t id) = 0;
  virtual bool Focus(std::uint64_t id) = 0;
  // A text item's text (a secret one's as bullets) and caret, in characters.
  virtual std::string Text(std::uint64_t id) = 0;
  virtual int Caret(std::uint64_t id) = 0;
  // The selected range [start, end); start == end when nothing is selected.
  virtual std::pair<int, int> Selection(std::uint64_t id) = 0;
  // Puts a text item's caret at `end` and selects [start, end) (nothing when equal) as the
  // keyboard would. False when the item is not a text field.
  virtual bool SetSelection(std::uint64_t id, int start, int end) = 0;
  // Replaces characters [start, end) with `utf8` as typing would. False when not editable.
  virtual bool ReplaceText(std::uint64_t id, int start, int end, const std::string& utf8) = 0;
  // Called after anything that may have changed the tree; only while set (by the backend,
  // once assistive technology asked for the tree). Null stops it.
  void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }
  void NotifyChanged() {
    if (listener_) listener_();
  }

 private:
  std::function<void()> listener_;
};

}  // namespace tw::desktop
