/*
 * Decides which elements take the keyboard focus, in what order, and what Tab, Shift+Tab, Escape,
 * Enter and Space do with them. FocusOrder walks the shown dialog, or the whole tree when none is
 * shown, for elements focusable by markup or by the clickable role. It keeps the shown ones not
 * under a disabled element and sorts them by tabindex. BeforeKey cycles through that list.
 * AfterKey presses the focused element or a form's default button, then Settle compares the dialog
 * and first text field with those of the last call to decide whether to move the focus.
 */
#include "platform/uiengine/keyboard.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "platform/uiengine/node.h"

namespace tw::ui {
namespace {

// Collects the matches into a set so each visited node can be tested in constant time; a null root
// or an empty selector list matches nothing and runs no query.
std::unordered_set<const Node*> Matches(const Element& root, const std::string& selectors) {
  std::unordered_set<const Node*> out;
  if (!root || selectors.empty()) return out;
  for (const Element& e : root.SelectAll(selectors)) out.insert(e.node());
  return out;
}

// tabindex as written; nullopt when absent or not a number.
std::optional<long> TabIndexOf(const Node& n) {
  // strtol skips leading white space and stops at the first non-digit, so "3px" reads as 3; only
  // text without leading digits (end left at the start) counts as not a number.
  const std::string* attr = n.FindAttribute("tabindex");
  if (attr == nullptr || attr->empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(attr->c_str(), &end, 10);
  if (end == attr->c_str()) return std::nullopt;
  return value;
}

// Disabled wins over everything, and a readable tabindex alone decides the rest: tabindex="-1" on
// a button makes it unfocusable, tabindex="0" on a div makes it focusable. Only this node's own
// disabled bit is read here; FocusOrder also checks its ancestors.
bool FocusableByMarkup(const Node& n) {
  if (n.state & STATE_DISABLED) return false;
  if (const auto index = TabIndexOf(n)) return *index >= 0;
  if (n.IsInput()) return n.InputType() != "hidden";
  if (n.tag == "button" || n.tag == "select" || n.tag == "textarea") return true;
  if (n.tag == "a" && n.FindAttribute("href") != nullptr) return true;
  if (n.IsCheckable()) return true;
  for (const char* name : {"data-open", "data-close", "data-show", "data-hide"}) {
    if (n.FindAttribute(name) != nullptr) return true;
  }
  return false;
}

// An element without a box, or with a box zero wide or zero high, counts as not shown.
bool Shown(Document& document, const Element& element) {
  const auto box = document.BoxOf(element);
  return box && box->width > 0 && box->height > 0;
}

// The element itself counts as inside its ancestor.
bool Inside(const Element& element, const Element& ancestor) {
  for (Element e = element; e; e = e.Parent()) {
    if (e == ancestor) return true;
  }
  return false;
}

bool IsTextField(const Element& element) { return element && element.node()->IsEditable(); }

}  // namespace

bool IsFocusableByMarkup(const Element& element) {
  return element.node() != nullptr && element.node()->IsElement() &&
         FocusableByMarkup(*element.node());
}

// The clickable role is tried only after the markup has failed, and it still yields to the
// disabled bit or a negative tabindex. The selectors run from the tree's top, so each call matches
// the whole document.
bool IsFocusable(const Element& element, const KeyboardRoles& roles) {
  const Node* n = element.node();
  if (n == nullptr || !n->IsElement()) return false;
  if (FocusableByMarkup(*n)) return true;
  if ((n->state & STATE_DISABLED) || TabIndexOf(*n).value_or(0) < 0) return false;
  Element root = element;
  while (root.Parent()) root = root.Parent();
  return Matches(root, roles.clickable).count(n) != 0;
}

// Every dialog is tested and the last shown one in document order is kept: with two shown, the
// second wins.
Element ActiveDialog(Document& document, const KeyboardRoles& roles) {
  const Element root = document.Root();
  if (!root || roles.dialogs.empty()) return {};
  Element active;
  for (const Element& dialog : root.SelectAll(roles.dialogs)) {
    if (Shown(document, dialog)) active = dialog;
  }
  return active;
}

std::vector<Element> FocusOrder(Document& document, const KeyboardRoles& roles) {
  const Element root = document.Root();
  if (!root) return {};
  const Element dialog = ActiveDialog(document, roles);
  const Element scope = dialog ? dialog : root;
  // Matched once over the whole tree, not only over the dialog, and then tested for each visited
  // node.
  const auto clickable = Matches(root, roles.clickable);
  std::vector<std::pair<long, Element>> found;
  VisitElements(scope.node(), [&](Node* n) {
    const auto index = TabIndexOf(*n);
    const bool focusable =
        FocusableByMarkup(*n) || (clickable.count(n) != 0 && index.value_or(0) >= 0);
    // A disabled element, and nothing inside one, takes the focus.
    bool disabled = false;
    // Runs only for focusable nodes and climbs from the node through its ancestors, stopping at
    // the first one with the disabled bit.
    for (const Node* p = n; focusable && p != nullptr && !disabled; p = p->parent) {
      disabled = (p->state & STATE_DISABLED) != 0;
    }
    if (focusable && !disabled) {
      Element e(n->shared_from_this());
      if (Shown(document, e)) found.emplace_back(std::max(index.value_or(0), 0L), std::move(e));
    }
    // Returning true keeps the walk going, also into the children of elements that do not take the
    // focus.
    return true;
  });
  // Positive tabindex first, ascending; 0 (and none) after them; document order within.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Non-zero keys go first, then ascending: keys 3, 0, 1, 0 sort as 1, 3, 0, 0. stable_sort
    // keeps equal keys, such as the two zeros, in document order.
    if ((a.first == 0) != (b.first == 0)) return a.first != 0;
    return a.first < b.first;
  });
  std::vector<Element> order;
  order.reserve(found.size());
  for (auto& [index, e] : found) order.push_back(std::move(e));
  return order;
}

void KeyboardNavigator::Focus(Document& document, const Element& element) {
  document.SetFocus(element);
  // What the keyboard brings the focus to shows, also inside a list scrolled below it.
  document.ScrollIntoView(element);
  if (IsTextField(element)) document.SelectAllText(element);
}

bool KeyboardNavigator::BeforeKey(Document& document, KeyEvent event, int key_code,
                                  unsigned modifiers) {
  // Only a key-down on a loaded document is acted on; Control+Tab is left alone.
  if (event != KeyEvent::kDown || !document.IsLoaded()) return false;
  if (key_code == KEY_TAB && !(modifiers & MOD_CONTROL)) {
    // Not to what lies under a panel opened over its view: the ring would not show there.
    std::vector<Element> order = FocusOrder(document, roles_);
    // The focused element stays even when covered, so the next step is still counted from its own
    // position.
    std::erase_if(order, [&](const Element& e) {
      return !(e == document.Focus()) && document.Covered(e);
    });
    // With nothing to focus the Tab is still reported as used.
    if (order.empty()) return true;
    const bool backward = (modifiers & MOD_SHIFT) != 0;
    const auto it = std::find(order.begin(), order.end(), document.Focus());
    // With 4 elements and the focus at index 1, Tab gives 2 and Shift+Tab gives 0. From 0,
    // Shift+Tab wraps to (0 + 4 - 1) % 4 = 3. When the focus is not in the list, Tab starts at the
    // first element and Shift+Tab at the last.
    std::size_t next = backward ? order.size() - 1 : 0;
    if (it != order.end()) {
      const auto at = static_cast<std::size_t>(it - order.begin());
      next = backward ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
    }
    Focus(document, order[next]);
    return true;
  }
  if (key_code == KEY_ESCAPE) {
    const Element dialog = ActiveDialog(document, roles_);
    if (!dialog || roles_.dialog_close.empty()) return false;
    // The first shown close element in document order is pressed, and Settle then moves the focus.
    // With none shown, false is returned.
    for (const Element& close : dialog.SelectAll(roles_.dialog_close)) {
      if (Shown(document, close)) {
        document.Press(close);
        Settle(document);
        return true;
      }
    }
    return false;
  }
  return false;
}

bool KeyboardNavigator::AfterKey(Document& document, KeyEvent event, int key_code,
                                 unsigned /*modifiers*/) {
  const Element focus = document.Focus();
  if (!focus) return false;
  // Enter is taken on the key-down, Space on the character event.
  const bool enter = event == KeyEvent::kDown && key_code == KEY_RETURN;
  const bool space = event == KeyEvent::kChar && key_code == ' ';
  if (!enter && !space) return false;
  bool done = false;
  if (IsTextField(focus)) {
    // In a text field Space is left to typing, and Enter acts only when default buttons are named.
    if (!enter || roles_.default_buttons.empty()) return false;
    // The nearest enclosing form (element) with a shown default button.
    const Element dialog = ActiveDialog(document, roles_);
    // Climbs from the field's parent; each ancestor's query covers its whole subtree, so the
    // nearest ancestor holding a shown default button wins. While a dialog is shown only buttons
    // inside it count, and the climb stops at the dialog.
    for (Element form = focus.Parent(); form && !done; form = form.Parent()) {
      for (const Element& button : form.SelectAll(roles_.default_buttons)) {
        if (Shown(document, button) && (!dialog || Inside(button, dialog))) {
          document.Press(button);
          done = true;
          break;
        }
      }
      if (form == dialog) break;
    }
  } else if (IsFocusable(focus, roles_)) {
    document.Press(focus);
    done = true;
  }
  // A press may show or hide a view or dialog, so the focus is settled after it.
  if (done) Settle(document);
  return done;
}

void KeyboardNavigator::Settle(Document& document) {
  if (!document.IsLoaded()) return;
  const Element dialog = ActiveDialog(document, roles_);
  const std::vector<Element> order = FocusOrder(document, roles_);
  Element first_field;
  for (const Element& e : order) {
    if (IsTextField(e)) {
      first_field = e;
      break;
    }
  }
  // Until the first call settled_ is false, which counts the field as changed so the first field
  // gets the focus.
  const bool dialog_changed = !(dialog == dialog_);
  const bool field_changed = !(first_field == first_field_) || !settled_;
  // The focus is remembered only as a dialog appears where none was shown.
  if (dialog_changed && dialog && !dialog_) before_dialog_ = document.Focus();
  const bool focus_shown = std::find(order.begin(), order.end(), document.Focus()) != order.end();
  // Nothing moves while the focus already sits on an element of the order.
  if ((dialog_changed || field_changed) && !focus_shown) {
    Element target = first_field;
    // A closing dialog gives the focus back to the remembered element when it is in the order
    // again; otherwise the first text field, or, inside a dialog without fields, its first
    // element.
    if (dialog_changed && !dialog && before_dialog_ &&
        std::find(order.begin(), order.end(), before_dialog_) != order.end()) {
      target = before_dialog_;
    } else if (!target && dialog && !order.empty()) {
      target = order.front();
    }
    if (target) Focus(document, target);
  }
  // The remembered focus is dropped once no dialog is shown, so it serves a single close.
  if (!dialog) before_dialog_ = Element();
  dialog_ = dialog;
  first_field_ = first_field;
  settled_ = true;
}

void KeyboardNavigator::PaintFocusRing(Document& document, void* cairo_context) {
  const Element focus = document.Focus();
  if (!focus || cairo_context == nullptr) return;
  const auto box = document.BoxOf(focus);
  // The inner rectangle is inset 2.5 on each side, so a 6-pixel box leaves it 1 pixel wide;
  // smaller boxes get no ring.
  if (!box || box->width < 6 || box->height < 6) return;
  auto* cr = static_cast<cairo_t*>(cairo_context);
  // save and restore keep the caller's source colour and line width.
  cairo_save(cr);
  // Dark outside, light inside: it shows on light fields and on blue buttons alike.
  cairo_set_source_rgb(cr, 0.02, 0.18, 0.45);
  cairo_set_line_width(cr, 2.0);
  // The 2-pixel stroke centred 1 pixel in covers pixels 0 to 2 from the edge. The 1-pixel stroke
  // centred at 2.5 covers 2 to 3, so both stay inside the box.
  cairo_rectangle(cr, box->x + 1.0, box->y + 1.0, box->width - 2.0, box->height - 2.0);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, box->x + 2.5, box->y + 2.5, box->width - 5.0, box->height - 5.0);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace tw::ui
