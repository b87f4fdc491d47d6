/*
 * Builds the tree a screen reader is given from the laid-out document and renders it as indented
 * text. BuildAccessibleTree resolves each selector list in KeyboardRoles once into node sets held
 * by a Builder, then calls Builder::Add on the root's children, or on the active dialog and alerts
 * alone. Add picks one role per element from those sets and the element's own state, and recurses.
 * An element that is neither perceived nor operated adds its children to its parent, so the tree
 * skips wrapper elements. Names come from AccessibleName, which reads shown text through ShownText
 * and tidies it with Tidy. Dump and StateWords turn a finished tree into one line per node.
 */
#include "platform/uiengine/accessibility.h"

#include <cstdlib>
#include <unordered_set>
#include <vector>

#include "platform/uiengine/node.h"

namespace tw::ui {
namespace {

// The code point starting at text[i] and its length in bytes (1 for broken bytes).
char32_t CodePointAt(std::string_view text, std::size_t i, std::size_t* length) {
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
  // stray continuation byte or an invalid lead byte counts as one byte standing for itself. For
  // example 0xC3 >> 5 is 0x6, so it starts two bytes.
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 1;
  // A sequence cut off by the end of the text falls back to one byte, so the loop below never
  // reads past the text.
  if (i + n > text.size()) n = 1;
  // The mask keeps only the lead byte's payload bits, and each continuation byte then adds six
  // more.
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  *length = n;
  return cp;
}

// Kana, CJK ideographs with extension A and compatibility forms, Hangul syllables, and the
// halfwidth and fullwidth forms.
bool IsCjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Tidy(std::string_view text) {
  // Collapse white space, trim.
  std::string collapsed;
  // Set only once something has been kept, so leading white space is dropped. A pending space is
  // written only before the next character, so trailing white space never appears: "  a \n b "
  // becomes "a b".
  bool space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      space = !collapsed.empty();
      continue;
    }
    if (space) collapsed.push_back(' ');
    space = false;
    collapsed.push_back(c);
  }
  // Drop a space between two CJK characters.
  std::string out;
  char32_t before = 0;
  for (std::size_t i = 0; i < collapsed.size();) {
    std::size_t n = 1;
    const char32_t c = CodePointAt(collapsed, i, &n);
    // The space is a single byte, so i + 1 is where the next code point starts. The bound check
    // keeps a final space from being looked past.
    if (c == ' ' && IsCjk(before) && i + 1 < collapsed.size()) {
      std::size_t m = 1;
      if (IsCjk(CodePointAt(collapsed, i + 1, &m))) {
        // Skipping the space leaves `before` on the CJK character, so a following run of spaced
        // CJK characters is joined as well.
        i += 1;
        continue;
      }
    }
    out.append(collapsed, i, n);
    before = c;
    i += n;
  }
  return out;
}

// Only direct text children count. Text inside child elements belongs to those children.
bool HasOwnText(const Node& n) {
  for (const auto& child : n.children) {
    if (!child->IsText()) continue;
    for (char c : child->text) {
      if (!IsSpace(c)) return true;
    }
  }
  return false;
}

// The text inside `top` that the document displays: elements it lays out no box for (display
// none on them or an ancestor) keep theirs to themselves.
std::string ShownText(Document& document, const Node& top) {
  // Walks the tree with an explicit stack. Children are pushed in reverse, so they pop in document
  // order and the text comes out in reading order.
  std::string out;
  std::vector<const Node*> pending{&top};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    if (n->IsText()) {
      out += n->text;
      continue;
    }
    // Comments and any other non-element nodes add nothing.
    if (!n->IsElement()) continue;
    // `top` itself is not checked, because the caller names it. A descendant with no box is
    // skipped along with everything under it.
    if (n != &top && !document.BoxOf(Element(const_cast<Node*>(n)->shared_from_this()))) continue;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      pending.push_back(it->get());
  }
  return out;
}

// One walk's state: the nodes matched by each KeyboardRoles selector list, built once so that Add
// only does set lookups, and the focused element used to mark a node as focused.
struct Builder {
  Document& document;
  const KeyboardRoles& roles;
  std::unordered_set<const Node*> clickable, dialogs, alerts, lists, items, links;
  Element focus;

  bool Operable(Node* n) const {
    if (n->state & STATE_DISABLED) return false;
    const std::string* index = n->FindAttribute("tabindex");
    // A negative tabindex such as "-1" takes the element out of keyboard reach, so it is not
    // offered as operable.
    if (index != nullptr && std::atol(index->c_str()) < 0) return false;
    return clickable.count(n) != 0 || IsFocusableByMarkup(Element(n->shared_from_this()));
  }
  bool HasOperable(Node* n) const {
    bool found = false;
    VisitElements(n, [&](Node* d) {
      // `d != n` leaves the element itself out. A list item counts here even when it is not
      // focusable. The callback returns false at the first hit.
      found = d != n && (Operable(d) || items.count(d) != 0);
      return !found;
    });
    return found;
  }

  static std::unordered_set<const Node*> All(const Element& root, const std::string& selectors) {
    std::unordered_set<const Node*> out;
    // An empty selector list means that role is not used, and SelectAll is not called.
    if (selectors.empty()) return out;
    for (const Element& e : root.SelectAll(selectors)) out.insert(e.node());
    return out;
  }

  // Adds the accessible node for `element` to `into`, or lifts its children into `into` when it is
  // not kept. `parent_disabled` carries a disabled ancestor down the tree.
  void Add(const Element& element, bool parent_disabled, AccessibleNode& into) {
    Node* n = element.node();
    const auto box = document.BoxOf(element);
    if (!box) return;  // not displayed: nor is anything inside
    // A zero-sized element can still pass its children on. It is kept itself only as a dialog,
    // alert or list, which set keep below.
    const bool shown = box->width > 0 && box->height > 0;
    const bool disabled = parent_disabled || (n->state & STATE_DISABLED) != 0;
    if (n->tag == "head" || n->tag == "script" || n->tag == "style") return;
    if (n->IsInput() && n->InputType() == "hidden") return;
    // A control under a panel laid over its view is out of reach, as it is for the pointer
    // and the Tab key, and text there cannot be seen: neither is offered.
    const bool perceived = n->IsEditable() || n->IsCheckable() || items.count(n) != 0 ||
                           lists.count(n) != 0 || Operable(n) || clickable.count(n) != 0 ||
                           HasOwnText(*n);
    // Only what is perceived and has a size is tested for cover. A plain wrapper is not tested, so
    // each of its children is tested on its own.
    if (perceived && shown && document.Covered(element)) return;

    // Filled before the role is chosen, because the mixed-text case copies it into a separate
    // label.
    AccessibleNode node;
    node.element = element;
    node.id = n->id;
    node.box = *box;
    node.states.sensitive = !disabled;
    node.states.focused = element == focus;
    bool leaf = true;
    bool keep = shown;
    // A field of type "password" becomes password text and the rest become entries. Both lose edit
    // and focus states when disabled.
    if (n->IsEditable()) {
      node.role =
          n->InputType() == "password" ? AccessibleRole::kPasswordText : AccessibleRole::kEntry;
      node.states.editable = !disabled;
      node.states.focusable = !disabled;
      node.actionable = true;
    } else if (n->IsCheckable()) {
      const std::string* type = n->FindAttribute("type");
      node.role = type != nullptr && *type == "radio" ? AccessibleRole::kRadioButton
                                                      : AccessibleRole::kCheckBox;
      node.states.checkable = true;
      node.states.checked = (n->state & STATE_CHECKED) != 0;
      node.states.focusable = true;
      node.actionable = true;
    } else if (alerts.count(n) || dialogs.count(n)) {
      node.role = alerts.count(n) ? AccessibleRole::kAlert : AccessibleRole::kDialog;
      leaf = false;
      keep = true;
    } else if (lists.count(n) && into.role == AccessibleRole::kList) {
      // A list inside a list (content set into its own frame) is the same list.
      for (const Element& child : element.Children()) Add(child, disabled, into);
      return;
    } else if (lists.count(n)) {
      node.role = AccessibleRole::kList;
      leaf = false;
      keep = true;
    } else if (items.count(n)) {
      node.role = AccessibleRole::kListItem;
      node.states.focusable = Operable(n);
      node.actionable = true;
    } else if (Operable(n) || clickable.count(n) != 0) {
      // A disabled button is still a button, one that does not respond.
      node.role =
          links.count(n) || n->tag == "a" ? AccessibleRole::kLink : AccessibleRole::kPushButton;
      node.states.focusable = !disabled;
      node.actionable = true;
    } else if (n->tag == "img" && n->FindAttribute("alt") != nullptr) {
      node.role = AccessibleRole::kImage;
    } else if (HasOwnText(*n) && !HasOperable(n)) {
      node.role = AccessibleRole::kLabel;
    } else if (HasOwnText(*n)) {
      // Text around a link: its own words are a label, the link follows as itself.
      AccessibleNode label = node;
      label.role = AccessibleRole::kLabel;
      for (const auto& child : n->children) {
        if (child->IsText()) label.name += child->text;
      }
      label.name = Tidy(label.name);
      if (shown) into.children.push_back(std::move(label));
      for (const Element& child : element.Children()) Add(child, disabled, into);
      return;
    } else {
      // Neither perceived nor operated itself: its children go to the parent.
      for (const Element& child : element.Children()) Add(child, disabled, into);
      return;
    }
    // Leaves and labels keep this name. Containers replace it below.
    node.name = AccessibleName(element, &document);
    if (!leaf) {
      // Children are added first, because a dialog or alert may take its name from the first label
      // found among them.
      for (const Element& child : element.Children()) Add(child, disabled, node);
      // A container is not named by all the text inside it: by its label or title, and a
      // dialog by its first line (its heading).
      node.name.clear();
      // Checked in order, and the name.empty() test makes aria-label win over title.
      for (const char* attribute : {"aria-label", "title"}) {
        if (const std::string* v = n->FindAttribute(attribute); v && node.name.empty())
          node.name = Tidy(*v);
      }
      // A list is not named after its first entry. A dialog with no label or title takes its first
      // label, such as its heading.
      if (node.name.empty() && node.role != AccessibleRole::kList) {
        for (const AccessibleNode& child : node.children) {
          if (child.role == AccessibleRole::kLabel) {
            node.name = child.name;
            break;
          }
        }
      }
    }
    // A label with nothing to say is dropped. Any other node is dropped when keep is false, which
    // means zero-sized and not a container.
    if (node.role == AccessibleRole::kLabel && node.name.empty()) return;
    if (keep) into.children.push_back(std::move(node));
  }
};

// Each word carries a leading space, so Dump strips only the first one. A disabled checked check
// box gives "focusable disabled checked".
const char* StateWords(const AccessibleNode& node, std::string& out) {
  if (node.states.focusable) out += " focusable";
  if (node.states.focused) out += " focused";
  if (!node.states.sensitive) out += " disabled";
  if (node.states.checkable) out += node.states.checked ? " checked" : " not-checked";
  if (node.states.editable) out += " editable";
  return out.c_str();
}

// Two spaces per level of depth. For entries, the current value is added after the name.
void Dump(const AccessibleNode& node, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += ToString(node.role);
  out += " \"" + node.name + "\"";
  std::string states;
  StateWords(node, states);
  if (!states.empty()) out += " [" + states.substr(1) + "]";
  if (node.role == AccessibleRole::kEntry) {
    const std::string value = node.element.GetValue().Text();
    if (!value.empty()) out += " = \"" + value + "\"";
  }
  out += "\n";
  for (const AccessibleNode& child : node.children) Dump(child, depth + 1, out);
}

}  // namespace

const char* ToString(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::kDocument:
      return "document frame";
    case AccessibleRole::kLabel:
      return "label";
    case AccessibleRole::kEntry:
      return "entry";
    case AccessibleRole::kPasswordText:
      return "password text";
    case AccessibleRole::kPushButton:
      return "push button";
    case AccessibleRole::kLink:
      return "link";
    case AccessibleRole::kCheckBox:
      return "check box";
    case AccessibleRole::kRadioButton:
      return "radio button";
    case AccessibleRole::kList:
      return "list";
    case AccessibleRole::kListItem:
      return "list item";
    case AccessibleRole::kDialog:
      return "dialog";
    case AccessibleRole::kAlert:
      return "alert";
    case AccessibleRole::kImage:
      return "image";
  }
  // Reached only for a value outside the enumeration.
  return "unknown";
}

// Order: aria-label, then shown text (except for editable fields), then title, placeholder and
// alt. The first one that is not blank after Tidy wins.
std::string AccessibleName(const Element& element, Document* document) {
  const Node* n = element.node();
  if (n == nullptr) return "";
  for (const char* attribute : {"aria-label"}) {
    if (const std::string* v = n->FindAttribute(attribute); v && !Tidy(*v).empty()) return Tidy(*v);
  }
  if (!n->IsEditable()) {
    // Without a document, all text is read, including text inside elements that are not displayed.
    std::string text = Tidy(document != nullptr ? ShownText(*document, *n) : n->TextContent());
    if (!text.empty()) return text;
  }
  for (const char* attribute : {"title", "placeholder", "alt"}) {
    if (const std::string* v = n->FindAttribute(attribute); v && !Tidy(*v).empty()) return Tidy(*v);
  }
  return "";
}

AccessibleNode BuildAccessibleTree(Document& document, const KeyboardRoles& roles) {
  AccessibleNode root;
  root.role = AccessibleRole::kDocument;
  const Element top = document.Root();
  // A document with no root gives a bare document node with no children.
  if (!top) return root;
  root.element = top;
  root.id = top.node()->id;
  // The six sets start empty and are filled from the selectors below.
  Builder b{document, roles, {}, {}, {}, {}, {}, {}, document.Focus()};
  b.clickable = Builder::All(top, roles.clickable);
  b.dialogs = Builder::All(top, roles.dialogs);
  b.alerts = Builder::All(top, roles.alerts);
  b.lists = Builder::All(top, roles.lists);
  b.items = Builder::All(top, roles.list_items);
  b.links = Builder::All(top, roles.links);
  if (const auto box = document.BoxOf(top)) root.box = *box;
  // The document node is named after the <title> inside <head>.
  if (const Element title = top.Select("head title")) root.name = Tidy(title.Text());
  // While a dialog is shown the rest of the document lies under its cover, out of reach of
  // clicks and keys: the reader is given the dialog alone, and an alert shown over it.
  if (const Element dialog = ActiveDialog(document, roles)) {
    // An alert is added as well as the dialog, so a message shown over the dialog is also read.
    b.Add(dialog, false, root);
    if (!roles.alerts.empty()) {
      for (const Element& alert : top.SelectAll(roles.alerts)) b.Add(alert, false, root);
    }
    return root;
  }
  // With no dialog up, every child of the root is walked and the document's title is used as its
  // name.
  for (const Element& child : top.Children()) b.Add(child, false, root);
  return root;
}

std::string DumpAccessibleTree(const AccessibleNode& root) {
  std::string out;
  Dump(root, 0, out);
  return out;
}

}  // namespace tw::ui
