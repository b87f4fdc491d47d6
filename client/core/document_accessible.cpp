/*
 * Bridges the engine's accessible tree to the desktop layer. Snapshot converts the tree into
 * desktop items and, as it recurses, fills elements_ from node id to element. Every later
 * operation looks its id up there, so an id is valid only until the next Snapshot. Actions are
 * sent to the attached window as input messages: a mouse move and a button pair for a press, arrow
 * keys for selection, and one WM_CHAR per code point for typing. Positions given to the desktop
 * are counted in characters, converted from the engine's UTF-8 byte offsets.
 */
#include "client/core/document_accessible.h"

#include <glib.h>

namespace htmlayout {
namespace {

using tw::desktop::AccessibleItem;

// This counts the code points of UTF-8 text, bounded by the byte length; for example, "né" is 3
// bytes but 2 characters.
int CharCount(const std::string& utf8) {
  return static_cast<int>(g_utf8_strlen(utf8.c_str(), static_cast<gssize>(utf8.size())));
}

}  // namespace

AccessibleItem DocumentAccessible::Convert(const tw::ui::AccessibleNode& node) {
  AccessibleItem item;
  item.id = node.id;
  item.role = tw::ui::ToString(node.role);
  item.name = node.name;
  // The engine's x, y, width and height become left, top, right and bottom edges; x=10 with
  // width=30 spans 10..40.
  item.box = {node.box.x, node.box.y, node.box.x + node.box.width, node.box.y + node.box.height};
  item.focusable = node.states.focusable;
  item.focused = node.states.focused;
  item.sensitive = node.states.sensitive;
  item.checkable = node.states.checkable;
  item.checked = node.states.checked;
  item.editable = node.states.editable;
  item.actionable = node.actionable;
  // Entry and password nodes are both text items, and only password nodes are also marked secret.
  item.text = node.role == tw::ui::AccessibleRole::kEntry ||
              node.role == tw::ui::AccessibleRole::kPasswordText;
  item.secret = node.role == tw::ui::AccessibleRole::kPasswordText;
  // Recording the element during the recursion is what later lets Press, Text and the others reach
  // it by id.
  elements_[node.id] = node.element;
  item.children.reserve(node.children.size());
  for (const auto& child : node.children) item.children.push_back(Convert(child));
  return item;
}

AccessibleItem DocumentAccessible::Snapshot() {
  // The map is cleared first, so ids from an older snapshot resolve to nothing; an unloaded
  // document gives an empty item and an empty map.
  elements_.clear();
  if (!document_.IsLoaded()) return {};
  return Convert(tw::ui::BuildAccessibleTree(document_, roles_));
}

tw::ui::Element DocumentAccessible::Find(std::uint64_t id) const {
  auto it = elements_.find(id);
  return it == elements_.end() ? tw::ui::Element() : it->second;
}

void DocumentAccessible::Send(tw::desktop::Msg msg, tw::desktop::WParam wparam,
                              tw::desktop::LParam lparam) {
  // Until Attach supplies a window, every message is dropped.
  if (desktop_ != nullptr && hwnd_ != 0) desktop_->SendMessage(hwnd_, msg, wparam, lparam);
}

bool DocumentAccessible::Press(std::uint64_t id) {
  const tw::ui::Element element = Find(id);
  // An item scrolled out of its list's box is brought in first: a click lands where it shows.
  if (element) document_.ScrollIntoView(element);
  const auto box = element ? document_.BoxOf(element) : std::nullopt;
  // An element with no box or a zero-sized box cannot be clicked, so the press reports false.
  if (!box || box->width <= 0 || box->height <= 0) return false;
  // A click in its middle, as the pointer would give it.
  const auto point = tw::desktop::MakePointParam(box->x + box->width / 2, box->y + box->height / 2);
  // The move precedes the button pair, as a real pointer's would.
  Send(tw::desktop::WM_MOUSEMOVE, 0, point);
  Send(tw::desktop::WM_LBUTTONDOWN, tw::desktop::MK_LBUTTON, point);
  Send(tw::desktop::WM_LBUTTONUP, 0, point);
  return true;
}

bool DocumentAccessible::Focus(std::uint64_t id) {
  const tw::ui::Element element = Find(id);
  if (!element || !document_.BoxOf(element)) return false;
  document_.SetFocus(element);
  if (desktop_ != nullptr && hwnd_ != 0) desktop_->Invalidate(hwnd_);
  return true;
}

std::string DocumentAccessible::Text(std::uint64_t id) {
  const tw::ui::Element element = Find(id);
  if (!element) return "";
  const std::string text = element.GetValue().Text();
  // A password field reports one bullet per character instead of its value; a 5-character password
  // gives 5 bullets.
  if (element.GetAttribute("type").value_or("") != "password") return text;
  std::string bullets;
  for (int i = CharCount(text); i > 0; --i) bullets += "\u2022";
  return bullets;
}

int DocumentAccessible::Caret(std::uint64_t id) {
  const tw::ui::Element element = Find(id);
  const auto caret = element ? document_.FieldCaret(element) : std::nullopt;
  if (!caret) return -1;
  const std::string text = element.GetValue().Text();
  // FieldCaret is treated as a byte offset into the UTF-8 value; it is clamped to the text length
  // and then converted to characters.
  return CharCount(text.substr(0, std::min(*caret, text.size())));
}

std::pair<int, int> DocumentAccessible::Selection(std::uint64_t id) {
  const tw::ui::Element element = Find(id);
  const auto range = element ? document_.FieldSelection(element) : std::nullopt;
  // No selection is reported as the empty range {0, 0}.
  if (!range) return {0, 0};
  const std::string text = element.GetValue().Text();
  auto chars = [&](std::size_t bytes) {
    return CharCount(text.substr(0, std::min(bytes, text.size())));
  };
  return {chars(range->first), chars(range->second)};
}

void DocumentAccessible::Select(const tw::ui::Element& field, int start, int end) {
  using namespace tw::desktop;
  document_.SetFocus(field);
  // Home puts the caret at the start. Plain Right presses then move it to start, and Right presses
  // with KF_SHIFT extend the selection to end; for start 2 and end 5 that is 2 plain and 3 shifted
  // presses.
  Send(WM_KEYDOWN, VK_HOME, 1);
  for (int i = 0; i < start; ++i) Send(WM_KEYDOWN, VK_RIGHT, 1);
  for (int i = start; i < end; ++i) Send(WM_KEYDOWN, VK_RIGHT, 1 | KF_SHIFT);
}

bool DocumentAccessible::SetSelection(std::uint64_t id, int start, int end) {
  const tw::ui::Element element = Find(id);
  // Only an element with a caret, that is an editable field, accepts a selection.
  if (!element || document_.FieldCaret(element) == std::nullopt) return false;
  const int count = CharCount(element.GetValue().Text());
  // Both ends are clamped to [0, count] and put in order. With count 4, (6, 1) becomes (4, 1),
  // which selects 1..4.
  start = std::clamp(start, 0, count);
  end = std::clamp(end, 0, count);
  Select(element, std::min(start, end), std::max(start, end));
  return true;
}

bool DocumentAccessible::ReplaceText(std::uint64_t id, int start, int end,
                                     const std::string& utf8) {
  const tw::ui::Element element = Find(id);
  if (!element || document_.FieldCaret(element) == std::nullopt) return false;
  const int count = CharCount(element.GetValue().Text());
  start = std::clamp(start, 0, count);
  // A negative end means the end of the text; otherwise end is kept at or after start. With count
  // 10, start 3 and end -1 select 3..10.
  end = end < 0 ? count : std::clamp(end, start, count);
  // The keyboard's way: the caret to `start`, the range selected, typed over.
  Select(element, start, end);
  using namespace tw::desktop;
  // Empty text deletes the selected range; with nothing selected, no key is sent.
  if (utf8.empty()) {
    if (end > start) Send(WM_KEYDOWN, VK_DELETE, 1);
    return true;
  }
  // Each code point is typed over the selection as one WM_CHAR. An invalid (-1) or incomplete (-2)
  // sequence stops the loop, but everything before it has already been typed.
  for (const char* p = utf8.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char_validated(p, -1);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    Send(WM_CHAR, static_cast<WParam>(c), 1);
  }
  return true;
}

}  // namespace htmlayout
