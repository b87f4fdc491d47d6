// Element operations of the document engine. A null handle answers every operation with
// an empty result and changes nothing.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/system/debug.h"
#include "platform/uiengine/document.h"
#include "platform/uiengine/html.h"
#include "platform/uiengine/node.h"
#include "platform/uiengine/selector.h"
#include "platform/uiengine/style.h"

namespace tw::ui {
namespace {

// HTML attribute names: no space, quote, "/", ">", "=" or control character (those would
// break the serialised markup), case-folded.
std::optional<std::string> AttributeName(std::string_view name) {
  // Refuses an empty name and otherwise returns a lower-cased copy, so "Data-ID" becomes "data-id"
  // while "a b" or "x=y" yields nullopt and the caller changes nothing.
  if (name.empty()) return std::nullopt;
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // The byte is compared and folded as unsigned char so bytes above 0x7F, as in UTF-8 names,
    // pass unchanged and never reach std::tolower as negative values.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '/' || c == '>' || c == '=' ||
        c == '<') {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

// A null node gives a null handle; otherwise the node must already be owned by a shared_ptr for
// shared_from_this to share it.
Element Wrap(Node* n) { return n != nullptr ? Element(n->shared_from_this()) : Element(); }

// Bools answer themselves, numbers are true when non-zero, and strings are true unless "", "false"
// or "0" (so "no" is true); every other kind of value is false.
bool Truthy(const Value& v) {
  if (v.IsBool()) return v.Json().get<bool>();
  if (v.IsInt()) return v.Int() != 0;
  if (v.IsFloat()) return v.Float(0) != 0;
  if (v.IsString()) {
    const std::string t = v.Text();
    return !t.empty() && t != "false" && t != "0";
  }
  return false;
}

// What tells an element from others to a person: its tag, kind (the first word of its class:
// "item" of "item connected"), id, title and the first words inside it (a list item's
// network name, a button's label).
std::string Identity(Node& n) {
  // Depth-first walk for the first text with non-blank characters: children are pushed in reverse
  // so the leftmost is popped first, and whitespace-only texts are skipped.
  std::string words;
  std::vector<Node*> pending{&n};
  while (!pending.empty() && words.empty()) {
    Node* at = pending.back();
    pending.pop_back();
    if (at->IsText()) {
      const auto first = at->text.find_first_not_of(" \t\r\n\f");
      if (first != std::string::npos) {
        const auto last = at->text.find_last_not_of(" \t\r\n\f");
        // Only the ends are trimmed; spaces inside the text stay part of the words.
        words = at->text.substr(first, last - first + 1);
      }
      continue;
    }
    for (auto it = at->children.rbegin(); it != at->children.rend(); ++it)
      pending.push_back(it->get());
  }
  std::string key = n.tag;
  if (const std::string* classes = n.FindAttribute("class")) {
    const auto first = classes->find_first_not_of(' ');
    if (first != std::string::npos) {
      // Parts are joined by NUL bytes so that, for example, class "ab" plus id "c" cannot match
      // class "a" plus id "bc"; an absent and an empty id or title give the same key.
      key += '\0';
      key += classes->substr(first, classes->find(' ', first) - first);
    }
  }
  for (const char* attribute : {"id", "title"}) {
    const std::string* v = n.FindAttribute(attribute);
    key += '\0';
    if (v != nullptr) key += *v;
  }
  return key + '\0' + words;
}

// The element of `fresh` that stands for `focused` (a descendant of the content being
// replaced): the one that looks the same to a person, the nearest to its old place among
// several. Null when none does.
Node* Counterpart(Node& old_root, Node& focused, const std::vector<std::shared_ptr<Node>>& fresh) {
  // `place` counts the same-tag elements before `focused` in the old content, leaving out the
  // root. Fresh elements are counted the same way across all new top nodes. Example: the focused
  // item was the third li (place 2) and matching li sit at new positions 1 and 4, giving distances
  // 1 and 2, so position 1 wins; ties keep the earlier one.
  const std::string key = Identity(focused);
  int place = 0, at = 0;
  VisitElements(&old_root, [&](Node* n) {
    if (n == &focused) place = at;
    at += n != &old_root && n->tag == focused.tag ? 1 : 0;
    return true;
  });
  Node* best = nullptr;
  int best_distance = 0;
  at = 0;
  for (const auto& top : fresh) {
    VisitElements(top.get(), [&](Node* n) {
      if (n->tag != focused.tag) return true;
      const int distance = std::abs(at++ - place);
      // The distance is tested first, so Identity is built only for candidates closer than the
      // best so far.
      if ((best == nullptr || distance < best_distance) && Identity(*n) == key) {
        best = n;
        best_distance = distance;
      }
      return true;
    });
  }
  return best;
}

}  // namespace

// A text node cannot be an Element; such a handle becomes null.
Element::Element(std::shared_ptr<Node> node) : node_(std::move(node)) {
  if (node_ && !node_->IsElement()) node_.reset();
}

Element Element::Select(std::string_view selector) const {
  if (!node_) return {};
  auto parsed = CachedSelector(selector);
  // A selector that does not parse answers with a null handle, not an error.
  if (!parsed) return {};
  return Wrap(SelectFirst(*parsed, node_.get()));
}

std::vector<Element> Element::SelectAll(std::string_view selector) const {
  std::vector<Element> out;
  if (!node_) return out;
  auto parsed = CachedSelector(selector);
  if (!parsed) return out;
  for (Node* n : tw::ui::SelectAll(*parsed, node_.get())) out.push_back(Wrap(n));
  return out;
}

Element Element::FindByAttribute(std::string_view name, std::string_view value) const {
  if (!node_) return {};
  // The name is case-folded but the value is compared exactly; the walk includes this element
  // itself and stops at the first match.
  const auto key = AttributeName(name);
  if (!key) return {};
  Node* found = nullptr;
  VisitElements(node_.get(), [&](Node* n) {
    const std::string* v = n->FindAttribute(*key);
    if (v == nullptr || *v != value) return true;
    found = n;
    return false;
  });
  return Wrap(found);
}

std::string Element::Tag() const { return node_ ? node_->tag : std::string(); }

std::vector<std::pair<std::string, std::string>> Element::Attributes() const {
  if (!node_) return {};
  // Returns a copy, so later changes to the element do not alter it.
  return node_->attributes;
}

std::optional<std::string> Element::GetAttribute(std::string_view name) const {
  if (!node_) return std::nullopt;
  const auto key = AttributeName(name);
  if (!key) return std::nullopt;
  const std::string* v = node_->FindAttribute(*key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void Element::SetAttribute(std::string_view name, std::string_view value) {
  if (!node_) return;
  const auto key = AttributeName(name);
  if (!key) {
    // Nothing is changed; the refused name is logged cut to 64 bytes.
    tw::sys::DebugOutput("uiengine: attribute name refused: " + std::string(name.substr(0, 64)));
    return;
  }
  // Invalid UTF-8 in the value is replaced; a restyle is marked only when the stored value
  // actually changed.
  if (node_->SetAttribute(*key, SanitizeUtf8(value))) node_->MarkRestyle();
}

void Element::RemoveAttribute(std::string_view name) {
  if (!node_) return;
  const auto key = AttributeName(name);
  // An invalid name is ignored silently here, unlike SetAttribute.
  if (key && node_->RemoveAttribute(*key)) node_->MarkRestyle();
}

std::string Element::GetStyle(std::string_view property) const {
  if (!node_) return {};
  const std::string* style = node_->FindAttribute("style");
  return style != nullptr ? InlineStyleValue(*style, property) : std::string();
}

void Element::SetStyle(std::string_view property, std::string_view value) {
  if (!node_) return;
  const std::string* style = node_->FindAttribute("style");
  auto updated =
      WithInlineStyle(style ? *style : std::string_view(), property, SanitizeUtf8(value));
  // WithInlineStyle answers nullopt for a property or value it refuses; an empty result means no
  // inline property is left, so the attribute is removed rather than kept as style="".
  if (!updated) {
    tw::sys::DebugOutput("uiengine: style refused: " + std::string(property.substr(0, 64)));
    return;
  }
  const bool changed =
      updated->empty() ? node_->RemoveAttribute("style") : node_->SetAttribute("style", *updated);
  if (changed) node_->MarkRestyle();
}

std::uint32_t Element::GetState() const { return node_ ? node_->state : 0; }

void Element::SetState(std::uint32_t set_bits, std::uint32_t clear_bits, bool redraw) {
  if (!node_) return;
  // Clearing happens before setting, so a bit in both masks ends up set. Example: state 0x06, set
  // 0x08, clear 0x02 gives 0x0C.
  const std::uint32_t state = (node_->state & ~clear_bits) | set_bits;
  if (state == node_->state) return;
  node_->state = state;
  // With redraw false the bits change but no restyle is marked.
  if (redraw) node_->MarkRestyle();
}

std::string Element::Text() const { return node_ ? node_->TextContent() : std::string(); }

void Element::SetText(std::string_view utf8) {
  // Void elements such as input take no content.
  if (!node_ || IsVoidElement(node_->tag)) return;
  std::string text = SanitizeUtf8(utf8);
  const auto& children = node_->children;
  // Empty text matches no children, and other text matches one identical text child; either way
  // nothing is replaced or marked.
  const bool same =
      text.empty() ? children.empty()
                   : children.size() == 1 && children[0]->IsText() && children[0]->text == text;
  if (same) return;  // the same text again changes nothing a user could see
  node_->RemoveAllChildren();
  // Empty text leaves no children at all rather than an empty text node.
  if (!text.empty()) node_->AppendChild(Node::MakeText(std::move(text)));
  node_->MarkContentChanged();
}

void Element::SetHtml(std::string_view utf8) {
  if (!node_ || IsVoidElement(node_->tag)) return;
  // The fragment is parsed in the context of this element's tag and depth.
  auto nodes = ParseFragment(utf8, node_->tag, node_->Depth());
  // The same content again (a list rebuilt from an unchanged answer) keeps the elements
  // there are, so the document need not be laid out again.
  if (nodes.size() == node_->children.size() &&
      std::equal(nodes.begin(), nodes.end(), node_->children.begin(),
                 [](const auto& a, const auto& b) { return SameContent(*a, *b); })) {
    return;
  }
  // The keyboard focus inside the old content passes to the same element in the new (a
  // list rebuilt with an item moved keeps the focus on that item).
  Node* focused = nullptr;
  // Finds the first focused descendant, not this element itself, and stops the walk once found.
  VisitElements(node_.get(), [&](Node* n) {
    if (n != node_.get() && (n->state & STATE_FOCUS)) focused = n;
    return focused == nullptr;
  });
  // Must run before the old children are removed, since Identity and the place count read the old
  // subtree.
  Node* refocus = focused != nullptr ? Counterpart(*node_, *focused, nodes) : nullptr;
  node_->RemoveAllChildren();
  for (auto& n : nodes) node_->AppendChild(std::move(n));
  // A detached element still gets its new children, but no callbacks run and nothing is marked
  // changed.
  if (DocumentCore* core = node_->Core()) {
    if (refocus != nullptr && core->on_focus_replaced) core->on_focus_replaced(*refocus);
    if (core->on_insert) core->on_insert(*node_);
    node_->MarkContentChanged();
  }
}

std::string Element::InnerHtml() const { return node_ ? SerializeInner(*node_) : std::string(); }

std::string Element::OuterHtml() const { return node_ ? SerializeOuter(*node_) : std::string(); }

Value Element::GetValue() const {
  if (!node_) return {};
  // Checkable elements are tested before inputs, so a check box answers its checked state and not
  // its text.
  if (node_->IsCheckable()) return Value::FromBool((node_->state & STATE_CHECKED) != 0);
  if (node_->IsInput()) {
    // A typed value takes precedence over the value attribute; without either the answer is "".
    if (node_->value) return Value::FromText(*node_->value);
    const std::string* attr = node_->FindAttribute("value");
    return Value::FromText(attr ? *attr : std::string());
  }
  return Value::FromText(node_->TextContent());
}

void Element::SetValue(const Value& value) {
  if (!node_) return;
  if (node_->IsCheckable()) {
    // Goes through SetState, so a restyle follows only when STATE_CHECKED actually flips.
    SetState(Truthy(value) ? STATE_CHECKED : 0, Truthy(value) ? 0 : STATE_CHECKED);
    return;
  }
  if (node_->IsInput()) {
    // An input's value is held apart from its value attribute, and a restyle is marked even when
    // the value is unchanged.
    node_->value = SanitizeUtf8(value.Text());
    node_->MarkRestyle();
    return;
  }
  SetText(value.Text());
}

Element Element::Parent() const { return node_ ? Wrap(node_->ParentElement()) : Element(); }

std::vector<Element> Element::Children() const {
  std::vector<Element> out;
  if (!node_) return out;
  for (const auto& child : node_->children) {
    // Text children are skipped; only elements are returned.
    if (child->IsElement()) out.emplace_back(child);
  }
  return out;
}

void Element::Update() {
  if (node_) node_->MarkRestyle();
}

}  // namespace tw::ui
