/*
 * Implements the engine's tree node. A node is an element or a text with attributes, state bits
 * and a control value, owns its children through shared pointers and points back to its parent
 * with a raw pointer. Destruction, comparison, text collection and element visits walk the tree
 * with explicit stacks instead of recursion, so deep trees cannot exhaust the call stack. Changes
 * are reported to the DocumentCore held by the tree's top node: a few as lists of restyled or
 * replaced elements, more as a full rebuild. Helpers classify tags and replace malformed UTF-8.
 */
#include "platform/uiengine/node.h"

#include "platform/uiengine/document.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace tw::ui {
namespace {

// fetch_add hands out distinct ids even across threads; relaxed order is enough for uniqueness.
std::atomic<std::uint64_t> next_node_id{1};

// The separators for class lists; the vertical tab is not one of them.
bool IsClassSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Lower(std::string_view s) {
  std::string out(s);
  // Each byte goes through unsigned char so that bytes above 0x7F are valid arguments to tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::shared_ptr<Node> Node::MakeElement(std::string tag) {
  return std::make_shared<Node>(Kind::kElement, std::move(tag));
}

std::shared_ptr<Node> Node::MakeText(std::string text) {
  return std::make_shared<Node>(Kind::kText, std::move(text));
}

Node::Node(Kind k, std::string tag_or_text)
    : kind(k), id(next_node_id.fetch_add(1, std::memory_order_relaxed)) {
  // The kind decides whether the string becomes the tag or the text; the other field stays empty.
  if (k == Kind::kElement) {
    tag = std::move(tag_or_text);
  } else {
    text = std::move(tag_or_text);
  }
}

Node::~Node() {
  // A chain of 100,000 nested nodes would recurse 100,000 destructors deep; instead take
  // over the children of every node that dies with us and let them go one by one.
  std::vector<std::shared_ptr<Node>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    node->parent = nullptr;
    // A node still held elsewhere is only detached and keeps its children. A node held only here
    // has its children moved out first; it dies at the end of the iteration, and its destructor
    // finds no children to recurse into.
    if (node.use_count() == 1) {
      for (auto& child : node->children) pending.push_back(std::move(child));
      node->children.clear();
    }
  }
}

// Linear search with an exact, case-sensitive name; the first match wins.
const std::string* Node::FindAttribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Returns whether anything changed, so setting the current value again gives false. A new name
// goes at the end, keeping the attributes' order.
bool Node::SetAttribute(std::string_view name, std::string_view value) {
  for (auto& [key, current] : attributes) {
    if (key == name) {
      if (current == value) return false;
      current.assign(value);
      return true;
    }
  }
  attributes.emplace_back(std::string(name), std::string(value));
  return true;
}

bool SameContent(const Node& a, const Node& b) {
  // The pointer over an element and the keyboard focus on it are not its content: a list
  // rebuilt unchanged under them keeps its elements, and so the hover and the focus.
  constexpr std::uint32_t kWhereThePersonIs = STATE_HOVER | STATE_ACTIVE | STATE_FOCUS;
  // Iterative, like every walk over a tree: pairs of nodes still to compare.
  std::vector<std::pair<const Node*, const Node*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Attributes are compared in order, and ids, parents and sibling indexes are not compared at
    // all.
    if (x->kind != y->kind || x->tag != y->tag || x->text != y->text ||
        x->attributes != y->attributes ||
        (x->state & ~kWhereThePersonIs) != (y->state & ~kWhereThePersonIs) ||
        x->value != y->value || x->children.size() != y->children.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x->children.size(); ++i) {
      pending.emplace_back(x->children[i].get(), y->children[i].get());
    }
  }
  return true;
}

// Removes only the first attribute of that name.
bool Node::RemoveAttribute(std::string_view name) {
  auto it = std::find_if(attributes.begin(), attributes.end(),
                         [name](const auto& a) { return a.first == name; });
  if (it == attributes.end()) return false;
  attributes.erase(it);
  return true;
}

bool Node::HasClass(std::string_view name) const {
  const std::string* cls = FindAttribute("class");
  if (cls == nullptr || name.empty()) return false;
  std::string_view rest = *cls;
  // With class " a  bb\tc" and name "bb": the first pass skips one space, takes "a" and drops it;
  // the next skips two spaces and finds "bb". Trailing separators give an empty token and end the
  // loop. An empty name never matches.
  while (!rest.empty()) {
    std::size_t start = 0;
    while (start < rest.size() && IsClassSpace(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !IsClassSpace(rest[end])) ++end;
    if (end > start && rest.substr(start, end - start) == name) return true;
    rest.remove_prefix(end);
  }
  return false;
}

void Node::AppendChild(std::shared_ptr<Node> child) {
  if (!child) return;
  // The parent pointer and sibling_index are set from this node's current child count; a null
  // child is ignored.
  child->parent = this;
  child->sibling_index = children.size();
  children.push_back(std::move(child));
}

void Node::RemoveAllChildren() {
  // The parent pointers are cleared so children held elsewhere no longer point at this node.
  for (auto& child : children) child->parent = nullptr;
  children.clear();
}

Node* Node::PreviousElementSibling() const {
  if (parent == nullptr) return nullptr;
  const auto& siblings = parent->children;
  // Relies on sibling_index. The `i-- > 0` form visits sibling_index - 1 down to 0 without
  // wrapping below zero.
  for (std::size_t i = sibling_index; i-- > 0;) {
    if (siblings[i]->IsElement()) return siblings[i].get();
  }
  return nullptr;
}

Node* Node::NextElementSibling() const {
  if (parent == nullptr) return nullptr;
  const auto& siblings = parent->children;
  for (std::size_t i = sibling_index + 1; i < siblings.size(); ++i) {
    if (siblings[i]->IsElement()) return siblings[i].get();
  }
  return nullptr;
}

int Node::Depth() const {
  int depth = 0;
  // Counts ancestors: a root has depth 0.
  for (const Node* n = parent; n != nullptr; n = n->parent) ++depth;
  return depth;
}

DocumentCore* Node::Core() const {
  const Node* top = this;
  while (top->parent != nullptr) top = top->parent;
  return top->core;
}

void Node::MarkDirty() const {
  if (DocumentCore* c = Core()) {
    c->dirty = true;
    c->rebuild = true;
  }
}

namespace {

// Beyond this many changed elements in one turn, building the document anew is cheaper.
constexpr std::size_t kMaxChangedInPlace = 64;

void NoteChange(DocumentCore* c, std::vector<std::weak_ptr<Node>>& list, std::weak_ptr<Node> n) {
  // Once a rebuild is due, the lists are no longer filled. When the two lists together hold 64
  // entries, the next change turns into a rebuild and the lists are cleared. A node changed twice
  // is listed twice.
  c->dirty = true;
  if (c->rebuild) return;
  if (c->restyled.size() + c->replaced.size() >= kMaxChangedInPlace) {
    c->rebuild = true;
    c->ClearChanges();
    return;
  }
  list.push_back(std::move(n));
}

}  // namespace

void Node::MarkRestyle() {
  if (DocumentCore* c = Core()) NoteChange(c, c->restyled, weak_from_this());
}

void Node::MarkContentChanged() {
  if (DocumentCore* c = Core()) NoteChange(c, c->replaced, weak_from_this());
}

std::string Node::TextContent() const {
  if (IsText()) return text;
  std::string out;
  std::vector<const Node*> stack;
  // Children are pushed in reverse so the stack pops them in document order. The texts of all
  // descendant text nodes are concatenated.
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->IsText()) {
      out += n->text;
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
      stack.push_back(it->get());
    }
  }
  return out;
}

std::string Node::InputType() const {
  const std::string* type = FindAttribute("type");
  // A missing or empty type reads as "text"; any other value is lowercased, so "CheckBox" reads as
  // "checkbox".
  if (type == nullptr || type->empty()) return "text";
  return Lower(*type);
}

bool Node::IsCheckable() const {
  if (!IsElement()) return false;
  const std::string* type = FindAttribute("type");
  if (type != nullptr) {
    const std::string t = Lower(*type);
    if (t == "checkbox" || t == "radio") return true;
  }
  const std::string* behavior = FindAttribute("behavior");
  // A behavior attribute of "checkbox" also counts, compared without case.
  return behavior != nullptr && Lower(*behavior) == "checkbox";
}

bool Node::IsEditable() const {
  if (!IsInput()) return false;
  const std::string type = InputType();
  return type == "text" || type == "password" || type == "email" || type == "tel" ||
         type == "number" || type == "search" || type == "url";
}

void VisitElements(Node* root, const std::function<bool(Node*)>& visit) {
  // A false from visit ends the whole walk, not only the subtree. Text children are skipped, and
  // the root must be an element.
  if (root == nullptr || !root->IsElement() || !visit(root)) return;
  // Each node is touched once, in document order: a long list's items are read as they
  // lie in memory, not all pushed first and read again.
  struct Level {
    Node* node;
    std::size_t next;  // index of the child to visit next
  };
  std::vector<Level> stack{{root, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    // top is not touched after push_back, which may move the stack's storage.
    Node* child = top.node->children[top.next++].get();
    if (!child->IsElement()) continue;
    if (!visit(child)) return;
    stack.push_back({child, 0});
  }
}

bool IsVoidElement(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "br",     "col",   "embed", "hr",       "img",     "input", "keygen", "link",
      "meta", "param", "source", "track", "wbr",   "basefont", "bgsound", "frame", "image"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

bool IsRawTextElement(std::string_view tag) {
  return tag == "script" || tag == "style" || tag == "xmp" || tag == "iframe" || tag == "noembed" ||
         tag == "noframes" || tag == "plaintext";
}

// Maximal valid prefixes are kept; a rejected one is written as one three-byte replacement and
// then skipped. For bytes E2 82 41, E2 wants three bytes, 82 fits and 41 does not, so good is 2
// and 41 is read next as ASCII. A lead such as C0 or F5 gets length 0 and is replaced alone.
std::string SanitizeUtf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    // RFC 3629 section 4: the well-formed sequences, by lead byte.
    int length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      // Narrower second-byte ranges after E0, ED, F0 and F4 reject overlong forms, surrogates and
      // values above the Unicode range.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t good = 1;  // bytes of a maximal valid prefix
    if (length > 0) {
      // Stops at the input's end too, so a sequence cut short at the end is replaced once.
      for (; good < static_cast<std::size_t>(length) && i + good < in.size(); ++good) {
        const auto b = static_cast<unsigned char>(in[i + good]);
        const unsigned char min = good == 1 ? lo : 0x80;
        const unsigned char max = good == 1 ? hi : 0xBF;
        if (b < min || b > max) break;
      }
    }
    if (length > 0 && good == static_cast<std::size_t>(length)) {
      out.append(in.substr(i, good));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += good;
  }
  return out;
}

}  // namespace tw::ui
