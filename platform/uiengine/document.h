// The document engine: a mutable HTML tree with CSS selection, element operations,
// state bits, events and rendering. It stands in for the closed engine the client was
// written against; element handles are reference counted and a null handle makes every
// operation a no-op. All text is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uiengine/renderer.h"
#include "platform/uiengine/value.h"

namespace tw::ui {

// Element state bits the program reads and writes.
inline constexpr std::uint32_t STATE_LINK = 0x01;
inline constexpr std::uint32_t STATE_HOVER = 0x02;
inline constexpr std::uint32_t STATE_ACTIVE = 0x04;
inline constexpr std::uint32_t STATE_FOCUS = 0x08;
inline constexpr std::uint32_t STATE_CHECKED = 0x40;
inline constexpr std::uint32_t STATE_DISABLED = 0x80;

// Behaviour event of a button press, delivered in the sinking phase.
inline constexpr std::uint32_t BUTTON_PRESS = 0x8001;
enum class KeyEvent { kDown, kUp, kChar };
// Modifier keys held with a key or a pointer press.
inline constexpr unsigned MOD_SHIFT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
// Key codes the text fields act on (the Windows virtual-key values the desktop layer sends).
inline constexpr int KEY_BACK = 8, KEY_TAB = 9, KEY_END = 35, KEY_HOME = 36, KEY_LEFT = 37,
                     KEY_RIGHT = 39, KEY_INSERT = 45, KEY_DELETE = 46;

// The desktop's clipboards, handed to the document by its owner (tests hand in a fake).
class Clipboard {
 public:
  enum class Kind { kClipboard, kPrimary };  // kPrimary: the selection middle-click pastes
  virtual ~Clipboard() = default;
  virtual void SetText(Kind kind, const std::string& utf8) = 0;
  virtual std::optional<std::string> GetText(Kind kind) = 0;
};

class Node;  // engine internals
class Document;

// A counted reference to an element. Copying takes a reference, destruction releases
// it: the program's use/unuse pairs are the handle's lifetime.
class Element {
 public:
  Element() = default;
  explicit Element(std::shared_ptr<Node> node);
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Element& other) const { return node_ == other.node_; }

  // First element in document order, this element and its descendants, matching the
  // CSS selector; null when none matches or the selector does not parse.
  Element Select(std::string_view selector) const;
  std::vector<Element> SelectAll(std::string_view selector) const;
  // First element (document order) whose attribute `name` equals `value`.
  Element FindByAttribute(std::string_view name, std::string_view value) const;
  Element FindById(std::string_view id) const { return FindByAttribute("id", id); }

  std::string Tag() const;
  std::optional<std::string> GetAttribute(std::string_view name) const;
  // Every attribute, in document order.
  std::vector<std::pair<std::string, std::string>> Attributes() const;
  void SetAttribute(std::string_view name, std::string_view value);
  void RemoveAttribute(std::string_view name);

  // Inline style properties, one by one; the "style" attribute stays consistent.
  std::string GetStyle(std::string_view property) const;             // "" when not set inline
  void SetStyle(std::string_view property, std::string_view value);  // "" removes

  std::uint32_t GetState() const;
  void SetState(std::uint32_t set_bits, std::uint32_t clear_bits, bool redraw = true);

  std::string Text() const;             // text content
  void SetText(std::string_view utf8);  // replaces the content by one text
  // Replaces the content by parsed HTML (bytes that are not UTF-8 are replaced, never
  // rejected); "" clears the content.
  void SetHtml(std::string_view utf8);
  std::string InnerHtml() const;
  std::string OuterHtml() const;

  // Control value: an input's value (text and password inputs are editable, check
  // boxes answer their checked state), the text of other elements.
  Value GetValue() const;
  void SetValue(const Value& value);

  Element Parent() const;
  std::vector<Element> Children() const;
  void Update();  // schedules a repaint of the element's document

  Node* node() const { return node_.get(); }

 private:
  std::shared_ptr<Node> node_;
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  // Behaviour events (BUTTON_PRESS, sinking). Return true when handled; the engine's
  // built-in behaviours run only for events nobody handled.
  virtual bool OnBehaviorEvent(const Element& target, std::uint32_t type) = 0;
  virtual bool OnKey(const Element& target, KeyEvent event, int key_code) = 0;
};

class NotificationHandler {
 public:
  virtual ~NotificationHandler() = default;
  // A file the document refers to (style sheet, image). nullopt: not found here.
  virtual std::optional<std::string> OnLoadData(const std::string& url) = 0;
  // An element that asks for a control window (type="webview"). true: handled.
  virtual bool OnCreateControl(const Element&) { return false; }
  // A behaviour named by the document; true when the program attached one.
  virtual bool OnAttachBehavior(const Element&, const std::string& /*name*/) { return false; }
};

class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses the document; style sheets and images come through the notification
  // handler (kept until the next load; may be null). Returns false (and leaves the
  // document empty) for no bytes at all.
  bool LoadHtml(std::string_view bytes, NotificationHandler* notifications);
  bool IsLoaded() const;
  Element Root() const;
  void AttachEventHandler(EventHandler* handler);

  // Input, as a person's press or key arrives: the handler first, then the built-in
  // behaviours (check boxes toggle, declarative dialog close; README.md). A press that
  // neither handles goes on to the parent, and so on up to the root; a disabled element
  // stops it. True when something handled it. Handlers return true when they acted.
  bool Press(const Element& target);
  // Keys: the handler first; then Tab / Shift+Tab (kDown) move the focus among the visible
  // text fields; then a text or password input edits: kChar (a code point) types over the
  // selection; kDown Left/Right (Ctrl: by word), Home/End (Shift: extending the selection),
  // Backspace/Delete (Ctrl: a word), Ctrl+A, Ctrl+C / Ctrl+X / Ctrl+V, Ctrl+Insert,
  // Shift+Insert, Shift+Delete. A password field never copies or cuts its text out.
  bool Key(const Element& target, KeyEvent event, int key_code, unsigned modifiers = 0);
  // The pointer in a text field: a press places the caret (Shift: extends the selection),
  // a second press selects the word, a third the whole text; moving with the button down
  // (MouseMove) drags the selection. False (and nothing done) when the point is not on an
  // enabled text field.
  bool PointerDown(int x, int y, int clicks, unsigned modifiers);
  // The button is released: ends a drag in a field (pressing the field), else Click(x, y).
  bool PointerUp(int x, int y);
  // A middle click on a text field pastes the primary selection at that point.
  bool MiddleClick(int x, int y);
  // Input-method pre-edit for the focused field, shown underlined at the caret until text is
  // committed (kChar) or the pre-edit is set empty; `cursor` is a byte offset into it.
  void SetPreedit(std::string_view utf8, std::size_t cursor);
  // The caret of the focused field in viewport pixels (as last painted), for placing the
  // input method's candidate window; nullopt when no field has the focus.
  struct CaretRect {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<CaretRect> CaretBox() const;
  // The clipboards copy, cut and paste go through; null: none (copy does nothing).
  void SetClipboard(Clipboard* clipboard);
  // The caret's blink: toggles it (the owner calls this from a timer). Any edit or caret move
  // shows it again.
  void BlinkCaret();
  // Ends a blink with the caret shown (it stays so until the next BlinkCaret).
  void ShowCaret();
  bool CaretVisible() const;
  // A click at a point of the viewport: hit-test; the element found takes the keyboard
  // focus when it is a text or password input, anything else drops the focus (as a click
  // beside a field does); then Press on it.
  bool Click(int x, int y);
  // Keyboard focus: the element typed keys are meant for. SetFocus moves STATE_FOCUS from
  // the previous element to `element` (null: nobody). An element no longer in the document
  // is not the focus.
  void SetFocus(const Element& element);
  Element Focus() const;
  bool TextFieldFocused() const;
  // Selects the whole text of a text field, as an entry does when the keyboard brings the
  // focus in. Nothing for other elements.
  void SelectAllText(const Element& field);
  // A text field's caret as a byte offset into its text; nullopt for other elements.
  std::optional<std::size_t> FieldCaret(const Element& field);
  // Its selection [first, second) as byte offsets (empty when none); nullopt as above.
  std::optional<std::pair<std::size_t, std::size_t>> FieldSelection(const Element& field);
  // The pointer moved: the element under it and its ancestors get STATE_HOVER, the ones
  // it left lose it. A point outside every element clears the hover.
  void MouseMove(int x, int y);

  // Rendering. Changes mark the document dirty; Layout() lays it out again only when
  // dirty (the loop calls it once per turn).
  void SetViewport(int width, int height);
  bool NeedsLayout() const;
  // True when something must be drawn again: a layout to make, a caret that moved or
  // blinked, or a change already laid out (for a query) that no paint or TakeDamage has
  // covered yet.
  bool NeedsPaint() const;
  void Layout();
  // Starts the first layout of a loaded document on a thread of its own and returns: the
  // program goes on meanwhile (setting up its window, changing the document: changes are
  // laid out after it, as after any layout), and whatever needs the layout waits for it.
  // The notification handler's OnLoadData is called on that thread until then. Does nothing
  // once the document was laid out.
  void BuildInBackground();
  Element HitTest(int x, int y);
  // The element's border box in viewport pixels, laid out first when needed; nullopt when
  // it is not displayed (display:none on it or an ancestor) or not in this document.
  std::optional<Box> BoxOf(const Element& element);
  // Displayed, but under something laid over it (a panel opened above its view): what a
  // click at its centre reaches is not it. False when not displayed at all.
  bool Covered(const Element& element);
  // Scrolls the boxes around the element that clip their content (overflow hidden, auto or
  // scroll), innermost first, by the least that shows its whole border box; they keep that
  // scroll through later changes of their content. True when anything moved.
  bool ScrollIntoView(const Element& element);
  // A wheel turned at the viewport point: the innermost clipping box there that can move
  // scrolls by (dx, dy) pixels (positive: down / right). True when anything moved.
  bool ScrollAt(int x, int y, int dx, int dy);
  // Renders the whole viewport into a PNG file, at `scale` pixels to a unit (a HiDPI
  // window's picture); false on failure.
  bool RenderPng(const std::string& path, int scale = 1);
  // Renders into a cairo context (void* to keep cairo out of this header), within its clip.
  void Paint(void* cairo_context);
  // The part of the viewport that looks different since the previous call, after laying
  // out; nullopt when nothing does. A window repaints only this.
  std::optional<Box> TakeDamage();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::ui
