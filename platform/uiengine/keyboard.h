// The keyboard alone: which elements of a document take the focus and in what order, how
// Tab / Shift+Tab, Enter, Space and Escape act on them, which element a newly shown view
// or dialog gives the focus to, and the focus ring drawn around the focused element.
//
// By markup an element takes the focus when it is an input (not hidden), a button, a link
// with an href, a check box or radio (type="checkbox"/"radio" on any element), an element
// of the declarative show/hide (data-open, data-close, data-show, data-hide) or one with a
// tabindex of 0 or more; tabindex="-1" and disabled elements never do. Documents whose
// buttons are plain elements name them through KeyboardRoles.
#pragma once

#include <string>
#include <vector>

#include "platform/uiengine/document.h"

namespace tw::ui {

inline constexpr int KEY_RETURN = 13, KEY_ESCAPE = 27;

// What the document's owner knows of its elements beyond their markup. Each is a selector
// list ("a, b"); empty: none.
struct KeyboardRoles {
  std::string clickable;        // elements a press acts on: they take the focus too
  std::string dialogs;          // while one is shown the focus stays inside the last shown
  std::string dialog_close;     // inside a dialog: what Escape presses
  std::string default_buttons;  // inside a form: what Enter in one of its fields presses
  // For assistive technology (accessibility.h): lists and their items, buttons that read
  // as links, and dialogs that are alerts.
  std::string lists;
  std::string list_items;
  std::string links;
  std::string alerts;
};

// The elements Tab walks, in order: those with a positive tabindex by ascending tabindex,
// then the rest in document order. Only displayed ones with a box count, and while a
// dialog is shown only those inside it.
std::vector<Element> FocusOrder(Document& document, const KeyboardRoles& roles);
// The last displayed dialog, null when none is shown.
Element ActiveDialog(Document& document, const KeyboardRoles& roles);
// Whether an element takes the focus by its markup or the roles (displayed or not).
bool IsFocusable(const Element& element, const KeyboardRoles& roles);
// By its markup alone (enabled, not tabindex="-1").
bool IsFocusableByMarkup(const Element& element);

class KeyboardNavigator {
 public:
  explicit KeyboardNavigator(KeyboardRoles roles) : roles_(std::move(roles)) {}
  const KeyboardRoles& roles() const { return roles_; }

  // Before the document sees a key: Tab / Shift+Tab move the focus (a text field brought in
  // by the keyboard selects its text; the boxes around the element scroll it into view),
  // Escape presses the shown dialog's close element.
  // True when the key was used.
  bool BeforeKey(Document& document, KeyEvent event, int key_code, unsigned modifiers);
  // A key the document left unhandled: Enter or Space presses the focused element (a check
  // box toggles, as a click does); Enter in a text field presses its form's default button.
  bool AfterKey(Document& document, KeyEvent event, int key_code, unsigned modifiers);
  // After input or the program changed the document: when the first text field of what is
  // shown changed (a view or a dialog appeared) and the focus is not on a shown element,
  // that field gets the focus (a dialog without fields: its first element); a dialog that
  // closes gives the focus back to where it was.
  void Settle(Document& document);

  // Draws the ring around the focused element, inside its border box (so the element's own
  // repaint covers it). `cairo_context` is a cairo_t*.
  static void PaintFocusRing(Document& document, void* cairo_context);

 private:
  void Focus(Document& document, const Element& element);

  KeyboardRoles roles_;
  Element first_field_;
  Element dialog_;
  Element before_dialog_;
  bool settled_ = false;
};

}  // namespace tw::ui
