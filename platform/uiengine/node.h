// The engine's own mutable document tree. Element handles (document.h) point at these
// nodes; everything here runs on the thread that owns the document.
#pragma once

#include "platform/system/utf8.h"
#include "platform/uiengine/text_field.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::ui {

class Node;

// The part of a document its nodes reach: the dirty flag that tells the loop to lay the
// document out again. Only the root element of a loaded document points at it.
struct DocumentCore {
  bool dirty = true;
  // What the next layout must redo: `rebuild` when the tree changed in a way only building
  // the render document anew follows; otherwise the elements in `replaced`, whose content was
  // set, get their new content, and those in `restyled`, whose attributes, state or control
  // value changed, their new attributes, and are styled again.
  bool rebuild = true;
  std::vector<std::weak_ptr<Node>> replaced;
  std::vector<std::weak_ptr<Node>> restyled;
  // After a layout, or when building anew covers everything.
  void ClearChanges() {
    replaced.clear();
    restyled.clear();
  }
  // Told about every subtree that enters the document after loading (set HTML), so
  // create-control and attach-behaviour reach inserted elements too.
  std::function<void(Node& subtree)> on_insert;
  // Told when set HTML replaced the focused element and its focus passed to `element`.
  std::function<void(Node& element)> on_focus_replaced;
};

// Trees are never deeper than this: walks are iterative anyway, but the renderer (and the
// HTML parser's scope checks) cost grows with depth. Elements beyond it become siblings at
// this depth, as browsers do.
inline constexpr int kMaxTreeDepth = 256;

class Node : public std::enable_shared_from_this<Node> {
 public:
  enum class Kind : std::uint8_t { kElement, kText };

  static std::shared_ptr<Node> MakeElement(std::string tag);
  static std::shared_ptr<Node> MakeText(std::string text);

  Node(Kind kind, std::string tag_or_text);
  ~Node();  // tears the subtree down without recursion
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool IsElement() const { return kind == Kind::kElement; }
  bool IsText() const { return kind == Kind::kText; }

  const std::string* FindAttribute(std::string_view name) const;
  // True when the attribute changed (was absent or had another value).
  bool SetAttribute(std::string_view name, std::string_view value);
  bool RemoveAttribute(std::string_view name);
  bool HasClass(std::string_view name) const;

  // Children: the parent pointer is kept in step here.
  void AppendChild(std::shared_ptr<Node> child);
  void RemoveAllChildren();
  Node* ParentElement() const { return parent; }
  // The element before this one among its parent's children; null when first.
  Node* PreviousElementSibling() const;
  Node* NextElementSibling() const;

  // Depth below the top of its tree (the top node is 0).
  int Depth() const;
  // The document this node belongs to, or null when detached (or its document is gone).
  DocumentCore* Core() const;
  // The content below this node changed: the document is laid out anew.
  void MarkDirty() const;
  // This element's attributes, state or control value changed: it is restyled in place.
  void MarkRestyle();
  // This element's children were replaced (text or HTML set): its new content is built in
  // place of the old.
  void MarkContentChanged();

  // Concatenated text of every text node below (document order).
  std::string TextContent() const;

  // Input elements: "input" with its lower-cased type ("text" when absent).
  bool IsInput() const { return tag == "input"; }
  std::string InputType() const;
  bool IsCheckable() const;  // check boxes and radio buttons of any tag
  bool IsEditable() const;   // inputs that hold a typed text

  const Kind kind;
  const std::uint64_t id;  // stable for the node's life; data-tw-id of the rendered HTML
  std::string tag;         // lower-case element name
  std::string text;        // text nodes
  std::vector<std::pair<std::string, std::string>> attributes;  // in document order
  std::vector<std::shared_ptr<Node>> children;
  Node* parent = nullptr;         // the parent owns this node; cleared when it lets go
  std::size_t sibling_index = 0;  // position in parent->children, kept by AppendChild
  std::uint32_t state = 0;
  std::optional<std::string> value;  // control value once set; else the "value" attribute
  // Editing state of a text input (caret, selection, pre-edit) once it was focused, typed
  // into or painted; its text follows the control value.
  std::unique_ptr<TextField> field;
  DocumentCore* core = nullptr;  // set on a document's root element only
};

// True when both subtrees hold the same markup, states and control values (node ids aside;
// hover, active and focus are where the person is, not content, and do not count).
bool SameContent(const Node& a, const Node& b);

// Walks the elements of a subtree in document order, `root` first. The visitor returns
// false to stop. Iterative, so tree depth never touches the stack.
void VisitElements(Node* root, const std::function<bool(Node*)>& visit);

// Elements that have no content and no end tag.
bool IsVoidElement(std::string_view tag);
// Elements whose content is raw text (no markup, no character references).
bool IsRawTextElement(std::string_view tag);

// Replaces every byte sequence that is not UTF-8 (overlong forms, surrogates and values
// above U+10FFFF included) by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
using tw::sys::AppendUtf8;

}  // namespace tw::ui
