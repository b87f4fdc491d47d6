#include "platform/uiengine/document.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/system/debug.h"
#include "platform/uiengine/html.h"
#include "platform/uiengine/node.h"
#include "platform/uiengine/renderer.h"
#include "platform/uiengine/selector.h"

namespace tw::ui {
namespace {

Node* TopOf(Node* n) {
  while (n->parent != nullptr) n = n->parent;
  return n;
}

// "a|b, c" -> {"a", "b, c"}: splits at "|" outside brackets and quotes ("[lang|=zh]" stays).
std::vector<std::string> SplitSelectors(std::string_view spec) {
  std::vector<std::string> parts;
  std::string current;
  char quote = 0;
  int brackets = 0;
  for (char c : spec) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
    } else if (c == '|' && brackets == 0) {
      parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  parts.push_back(std::move(current));
  return parts;
}

void RemoveClassWords(Node& n, std::string_view words) {
  const std::string* cls = n.FindAttribute("class");
  if (cls == nullptr) return;
  auto split = [](std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      std::size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      if (end > i) out.emplace_back(text.substr(i, end - i));
      i = end;
    }
    return out;
  };
  const auto remove = split(words);
  std::string kept;
  for (const auto& word : split(*cls)) {
    if (std::find(remove.begin(), remove.end(), word) != remove.end()) continue;
    if (!kept.empty()) kept.push_back(' ');
    kept += word;
  }
  if (n.SetAttribute("class", kept)) n.MarkRestyle();
}

// The document's renderer, which may still be building on another thread
// (Document::BuildInBackground): every use waits for that build to end.
class RendererSlot {
 public:
  RendererSlot() = default;
  RendererSlot(const RendererSlot&) = delete;
  RendererSlot& operator=(const RendererSlot&) = delete;
  ~RendererSlot() { Wait(); }

  Renderer* operator->() {
    Wait();
    return renderer_.get();
  }
  explicit operator bool() {
    Wait();
    return renderer_ != nullptr;
  }
  void Wait() {
    if (building_.joinable()) building_.join();
  }
  void Reset(std::unique_ptr<Renderer> renderer) {
    Wait();
    renderer_ = std::move(renderer);
  }
  // Builds and lays out the renderer's document at that size on a thread of its own.
  void LayOutInBackground(int width, int height) {
    Wait();
    if (!renderer_) return;
    building_ = std::thread([renderer = renderer_.get(), width, height] {
      renderer->Layout(width, height);
    });
  }

 private:
  std::unique_ptr<Renderer> renderer_;
  std::thread building_;
};

}  // namespace

struct Document::Impl {
  DocumentCore core;
  std::shared_ptr<Node> root;
  EventHandler* handler = nullptr;
  NotificationHandler* notifications = nullptr;
  std::unordered_map<std::string, std::optional<std::string>> loaded;
  std::mutex loading;  // `loaded`, asked by a build in the background too
  RendererSlot renderer;
  RenderIdMap ids;
  int width = 800;
  int height = 600;
  bool laid_out = false;
  int laid_width = 0;
  int laid_height = 0;
  std::vector<std::weak_ptr<Node>> hovered;
  std::weak_ptr<Node> focus;
  Clipboard* clipboard = nullptr;
  std::string last_primary;  // what this document last offered as the primary selection
  std::weak_ptr<Node> drag;  // the field a held left button is selecting in
  bool caret_visible = true;
  bool repaint = false;
  bool scroll_to_focus = false;  // the focus passed to a new element: shown after layout
  // Fields whose caret, selection or composition changed since the last paint: their
  // boxes belong to the damage although nothing was laid out again.
  std::vector<std::uint64_t> repaint_fields;

  Impl() {
    core.on_insert = [this](Node& subtree) { Announce(subtree); };
    core.on_focus_replaced = [this](Node& element) {
      focus = element.weak_from_this();
      scroll_to_focus = true;
    };
  }

  ~Impl() {
    renderer.Wait();  // a build in the background still asks Load()
    Detach();
  }

  void Detach() {
    if (root) root->core = nullptr;
    root.reset();
    ids.clear();
    hovered.clear();
    focus.reset();
    drag.reset();
  }

  // Files are asked of the program once per document; litehtml builds its document anew
  // on every relayout and would ask again each time.
  std::optional<std::string> Load(const std::string& url) {
    std::lock_guard lock(loading);
    if (auto it = loaded.find(url); it != loaded.end()) return it->second;
    std::optional<std::string> data;
    if (notifications != nullptr) data = notifications->OnLoadData(url);
    loaded.emplace(url, data);
    return data;
  }

  // The notifications a subtree entering the document causes: control windows, named
  // behaviours, and the style sheets and images it refers to.
  void Announce(Node& subtree) {
    std::vector<Node*> elements;
    VisitElements(&subtree, [&](Node* n) {
      elements.push_back(n);
      return true;
    });
    for (Node* n : elements) {
      const std::string* type = n->FindAttribute("type");
      if (type != nullptr && *type == "webview" && notifications != nullptr) {
        notifications->OnCreateControl(Element(n->shared_from_this()));
      }
      const std::string* behavior = n->FindAttribute("behavior");
      if (behavior != nullptr && !behavior->empty() && notifications != nullptr) {
        notifications->OnAttachBehavior(Element(n->shared_from_this()), *behavior);
      }
      if (n->tag == "link") {
        const std::string* rel = n->FindAttribute("rel");
        const std::string* href = n->FindAttribute("href");
        if (rel != nullptr && href != nullptr && *rel == "stylesheet") Load(*href);
      } else if (n->tag == "img") {
        const std::string* src = n->FindAttribute("src");
        if (src != nullptr && !src->empty()) Load(*src);
      }
    }
  }

  bool NeedsLayout() const {
    return core.dirty || !laid_out || laid_width != width || laid_height != height;
  }

  void MakeRenderer() {
    if (renderer) return;
    renderer.Reset(
        std::make_unique<Renderer>([this](const std::string& url) { return Load(url); }));
    // Asked only while painting and hit-testing, never by a layout: a build in the
    // background does not call it.
    renderer->SetFieldSource([this](std::uint64_t id) -> std::optional<FieldPaintState> {
      auto it = ids.find(id);
      std::shared_ptr<Node> node = it == ids.end() ? nullptr : it->second.lock();
      if (!node || !node->IsEditable()) return std::nullopt;
      return FieldPaintState{&FieldOf(*node), focus.lock() == node, caret_visible};
    });
  }

  void Layout() {
    if (!NeedsLayout()) return;
    MakeRenderer();
    if (core.dirty || !laid_out) {
      if (core.rebuild || !laid_out || !UpdateInPlace()) SetRenderHtml();
    }
    renderer->Layout(width, height);
    if (renderer->NeedsHtml()) {
      SetRenderHtml();
      renderer->Layout(width, height);
    }
    Settled();
    if (scroll_to_focus) {
      scroll_to_focus = false;
      if (const std::shared_ptr<Node> n = focus.lock()) renderer->ScrollIntoView(n->id);
    }
  }

  // The renderer shows the document as it is now, laid out at the viewport's size (or
  // will, once a build in the background ends).
  void Settled() {
    core.dirty = false;
    core.rebuild = false;
    core.ClearChanges();
    laid_out = true;
    laid_width = width;
    laid_height = height;
  }

  void SetRenderHtml() {
    ids.clear();
    // Until a document was built its sheets are unknown: white space goes in full.
    const bool collapse_space = !renderer->SpaceSignificant();
    std::string html;
    if (root) {
      SerializeOptions options;
      options.render = true;
      options.ids = &ids;
      options.collapse_space = collapse_space;
      html = "<!DOCTYPE html>" + SerializeOuter(*root, options);
    }
    renderer->SetHtml(std::move(html), collapse_space);
  }

  // Hands the renderer the new content and attributes of the elements changed since the
  // last layout; false when it cannot take them in place.
  bool UpdateInPlace() {
    std::unordered_set<const Node*> replaced;
    for (const auto& weak : core.replaced) {
      if (std::shared_ptr<Node> n = weak.lock()) replaced.insert(n.get());
    }
    const bool collapse_space = !renderer->SpaceSignificant();
    std::unordered_set<const Node*> done;
    for (const auto& weak : core.replaced) {
      std::shared_ptr<Node> n = weak.lock();
      if (!n || !done.insert(n.get()).second) continue;
      // Content that left the document, or that an element around it replaces, is not shown.
      bool covered = false;
      const Node* top = n.get();
      for (const Node* p = n->parent; p != nullptr; p = p->parent) {
        covered = covered || replaced.count(p) != 0;
        top = p;
      }
      if (covered || top != root.get()) continue;
      SerializeOptions options;
      options.render = true;
      options.ids = &ids;
      options.collapse_space = collapse_space;
      if (!renderer->ReplaceContent(n->id, SerializeInner(*n, options))) return false;
    }
    // The content that was replaced is gone from the tree: its ids answer nothing, and
    // each entry would keep its node's memory (the weak pointer's block) for the life of
    // the document. A list refreshed every few seconds would grow without end.
    if (!core.replaced.empty()) {
      std::erase_if(ids, [](const auto& entry) { return entry.second.expired(); });
    }
    for (const auto& weak : core.restyled) {
      std::shared_ptr<Node> n = weak.lock();
      // Elements that left the document since are no longer shown.
      if (!n || !root || TopOf(n.get()) != root.get()) continue;
      if (!renderer->UpdateAttributes(n->id, RenderAttributes(*n))) return false;
    }
    return true;
  }

  Element ElementAt(int x, int y) {
    if (!root) return {};
    Layout();
    const auto id = renderer->HitTest(x, y);
    if (!id) return {};
    auto it = ids.find(*id);
    if (it == ids.end()) return {};
    auto node = it->second.lock();
    // A node removed since the layout no longer answers for the point.
    if (!node || TopOf(node.get()) != root.get()) return {};
    return Element(std::move(node));
  }

  // The control's own reaction to a press, which a handler takes over by handling it.
  bool Toggle(Node& n) {
    if (!n.IsCheckable()) return false;
    const std::string* type = n.FindAttribute("type");
    if (type != nullptr && *type == "radio") {
      if (n.state & STATE_CHECKED) return true;
      const std::string* name = n.FindAttribute("name");
      if (name != nullptr && !name->empty()) {
        VisitElements(TopOf(&n), [&](Node* other) {
          const std::string* other_name = other->FindAttribute("name");
          if (other != &n && other_name && *other_name == *name && other->IsCheckable() &&
              (other->state & STATE_CHECKED)) {
            other->state &= ~STATE_CHECKED;
            other->MarkRestyle();
          }
          return true;
        });
      }
      n.state |= STATE_CHECKED;
    } else {
      n.state ^= STATE_CHECKED;
    }
    n.MarkRestyle();
    return true;
  }

  // The document's declarative show/hide: data-close (or data-hide) and data-open (or
  // data-show) name selectors (separated by "," or "|"), and the first match of each is
  // changed. They are the document's own script and run whatever the handler answered.
  bool ShowHide(Node& n) {
    const std::string* hide = n.FindAttribute("data-hide");
    const std::string* close = n.FindAttribute("data-close");
    const std::string* show = n.FindAttribute("data-show");
    const std::string* open = n.FindAttribute("data-open");
    if (hide == nullptr && close == nullptr && show == nullptr && open == nullptr) return false;
    Node* top = TopOf(&n);
    auto for_each_first = [&](const std::string& spec, const std::function<void(Node&)>& act) {
      for (const std::string& part : SplitSelectors(spec)) {
        auto selector = CachedSelector(part);
        if (!selector) continue;
        for (const auto& alternative : selector->alternatives) {
          SelectorList one;
          one.alternatives.push_back(alternative);
          if (Node* target = SelectFirst(one, top)) act(*target);
        }
      }
    };
    auto set_display = [](const char* value) {
      return
          [value](Node& target) { Element(target.shared_from_this()).SetStyle("display", value); };
    };
    if (hide != nullptr) for_each_first(*hide, set_display("none"));
    if (close != nullptr) {
      const std::string* class_words = n.FindAttribute("data-close-class");
      if (class_words == nullptr) {
        for_each_first(*close, set_display("none"));
      } else {
        for_each_first(*close, [&](Node& target) { RemoveClassWords(target, *class_words); });
      }
    }
    if (show != nullptr) for_each_first(*show, set_display("block"));
    if (open != nullptr) for_each_first(*open, set_display("block"));
    return true;
  }

  static std::string CurrentValue(const Node& n) {
    if (n.value) return *n.value;
    const std::string* attr = n.FindAttribute("value");
    return attr ? *attr : std::string();
  }

  // The field's editing state, made on first use; a value the program set since then
  // replaces its text (caret at the end), as setting an entry's text does.
  static TextField& FieldOf(Node& n) {
    if (!n.field) {
      n.field = std::make_unique<TextField>();
      n.field->SetSecret(n.InputType() == "password");
      if (const std::string* max = n.FindAttribute("maxlength")) {
        const long limit = std::strtol(max->c_str(), nullptr, 10);
        if (limit >= 0) n.field->SetMaxLength(static_cast<std::size_t>(limit));
      }
      n.field->SetText(CurrentValue(n));
    } else if (n.field->text() != CurrentValue(n)) {
      n.field->SetText(CurrentValue(n));
    }
    return *n.field;
  }

  // After an edit or a caret move: a changed text becomes the control value (and is laid
  // out again); the caret shows at once; a selection becomes the primary selection.
  // Kept once per field: a window that never asks for its damage does not grow it.
  void MarkFieldRepaint(std::uint64_t id) {
    if (std::find(repaint_fields.begin(), repaint_fields.end(), id) == repaint_fields.end()) {
      repaint_fields.push_back(id);
    }
  }

  void Commit(Node& n) {
    TextField& f = *n.field;
    if (f.text() != CurrentValue(n)) {
      n.value = f.text();
      n.MarkRestyle();
    }
    caret_visible = true;
    repaint = true;
    MarkFieldRepaint(n.id);
    if (clipboard != nullptr && f.CanCopy() && f.HasSelection() &&
        f.SelectedText() != last_primary) {
      last_primary = f.SelectedText();
      clipboard->SetText(Clipboard::Kind::kPrimary, last_primary);
    }
  }

  void Paste(TextField& f, Clipboard::Kind kind) {
    if (clipboard == nullptr) return;
    if (auto text = clipboard->GetText(kind)) f.Insert(*text);
  }

  bool EditKey(Node& n, KeyEvent event, int key_code, unsigned modifiers) {
    if (!n.IsEditable()) return false;
    TextField& f = FieldOf(n);
    const bool shift = (modifiers & MOD_SHIFT) != 0;
    const bool ctrl = (modifiers & MOD_CONTROL) != 0;
    auto copy = [&] {
      if (clipboard != nullptr && f.CanCopy() && f.HasSelection()) {
        clipboard->SetText(Clipboard::Kind::kClipboard, f.SelectedText());
      }
    };
    if (event == KeyEvent::kChar) {
      if (key_code < 0x20 || key_code == 0x7F || ctrl) return false;
      std::string added;
      AppendUtf8(added, static_cast<char32_t>(key_code));
      f.Insert(added);
    } else if (event == KeyEvent::kDown) {
      switch (key_code) {
        case KEY_LEFT:
          f.Move(ctrl ? CaretMove::kWordLeft : CaretMove::kLeft, shift);
          break;
        case KEY_RIGHT:
          f.Move(ctrl ? CaretMove::kWordRight : CaretMove::kRight, shift);
          break;
        case KEY_HOME:
          f.Move(CaretMove::kHome, shift);
          break;
        case KEY_END:
          f.Move(CaretMove::kEnd, shift);
          break;
        case KEY_BACK:
          f.DeleteBackward(ctrl);
          break;
        case KEY_DELETE:
          if (shift && !ctrl) {  // Shift+Delete cuts
            if (!f.CanCopy()) return true;
            copy();
            if (f.HasSelection()) f.Cut();
          } else {
            f.DeleteForward(ctrl);
          }
          break;
        case KEY_INSERT:
          if (ctrl) {
            copy();
          } else if (shift) {
            Paste(f, Clipboard::Kind::kClipboard);
          } else {
            return false;
          }
          break;
        case 'A':
          if (!ctrl) return false;
          f.SelectAll();
          break;
        case 'C':
          if (!ctrl) return false;
          copy();
          break;
        case 'X':
          if (!ctrl) return false;
          // A password field keeps its text: it cannot leave through the clipboard.
          if (!f.CanCopy()) return true;
          copy();
          if (f.HasSelection()) f.Cut();
          break;
        case 'V':
          if (!ctrl) return false;
          Paste(f, Clipboard::Kind::kClipboard);
          break;
        default:
          return false;
      }
    } else {
      return false;
    }
    Commit(n);
    return true;
  }

  // An enabled text field under the point, with the byte offset of the point in its text.
  std::shared_ptr<Node> FieldAt(int x, int y, std::size_t* offset) {
    const Element target = ElementAt(x, y);
    Node* n = target.node();
    if (n == nullptr || !n->IsEditable() || (n->state & STATE_DISABLED)) return nullptr;
    TextField& f = FieldOf(*n);
    const auto shown = renderer->FieldShownOffsetAt(n->id, x);
    *offset = shown ? TextOffsetOfShown(f, *shown) : f.text().size();
    return n->shared_from_this();
  }

  // Tab order: the enabled text fields a person can see, in document order.
  void FocusNextField(Document& doc, bool backward) {
    if (!root) return;
    Layout();
    std::vector<Node*> fields;
    VisitElements(root.get(), [&](Node* n) {
      if (n->IsEditable() && !(n->state & STATE_DISABLED)) {
        const auto box = renderer->BoxOf(n->id);
        if (box && box->width > 0 && box->height > 0) fields.push_back(n);
      }
      return true;
    });
    if (fields.empty()) return;
    const std::shared_ptr<Node> current = focus.lock();
    const auto it = std::find(fields.begin(), fields.end(), current.get());
    std::size_t next = 0;
    if (it == fields.end()) {
      next = backward ? fields.size() - 1 : 0;
    } else {
      const std::size_t at = static_cast<std::size_t>(it - fields.begin());
      next = backward ? (at + fields.size() - 1) % fields.size() : (at + 1) % fields.size();
    }
    Node& n = *fields[next];
    doc.SetFocus(Element(n.shared_from_this()));
    // Entries select their whole text when the keyboard brings the focus in.
    FieldOf(n).SelectAll();
    Commit(n);
  }
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

bool Document::LoadHtml(std::string_view bytes, NotificationHandler* notifications) {
  impl_->renderer.Wait();
  impl_->Detach();
  impl_->loaded.clear();
  impl_->notifications = notifications;
  impl_->core.dirty = true;
  impl_->core.rebuild = true;
  impl_->core.ClearChanges();
  if (bytes.empty()) return false;
  impl_->root = ParseDocument(bytes);
  impl_->root->core = &impl_->core;
  impl_->Announce(*impl_->root);
  return true;
}

bool Document::IsLoaded() const { return impl_->root != nullptr; }

Element Document::Root() const { return impl_->root ? Element(impl_->root) : Element(); }

void Document::AttachEventHandler(EventHandler* handler) { impl_->handler = handler; }

bool Document::Press(const Element& target) {
  Node* n = target.node();
  if (n == nullptr) return false;
  // Keep the chain alive: a handler may replace the content the target sits in.
  std::shared_ptr<Node> hold = n->shared_from_this();
  for (; n != nullptr; n = n->parent) {
    if (n->state & STATE_DISABLED) return false;
    std::shared_ptr<Node> keep = n->shared_from_this();
    const bool handled =
        impl_->handler != nullptr && impl_->handler->OnBehaviorEvent(Element(keep), BUTTON_PRESS);
    const bool scripted = impl_->ShowHide(*n);
    if (handled || impl_->Toggle(*n) || scripted) return true;
  }
  return false;
}

bool Document::Key(const Element& target, KeyEvent event, int key_code, unsigned modifiers) {
  Node* n = target.node();
  if (n == nullptr || (n->state & STATE_DISABLED)) return false;
  if (impl_->handler != nullptr && impl_->handler->OnKey(target, event, key_code)) return true;
  if (event == KeyEvent::kDown && key_code == KEY_TAB && !(modifiers & MOD_CONTROL)) {
    impl_->FocusNextField(*this, (modifiers & MOD_SHIFT) != 0);
    return true;
  }
  return impl_->EditKey(*n, event, key_code, modifiers);
}

bool Document::PointerDown(int x, int y, int clicks, unsigned modifiers) {
  std::size_t offset = 0;
  std::shared_ptr<Node> n = impl_->FieldAt(x, y, &offset);
  if (!n) {
    impl_->drag.reset();
    return false;
  }
  const bool had_focus = impl_->focus.lock() == n;
  SetFocus(Element(n));
  TextField& f = impl_->FieldOf(*n);
  if (clicks >= 3) {
    f.SelectAll();
  } else if (clicks == 2) {
    f.SelectWordAt(offset);
  } else {
    f.SetCaret(offset, had_focus && (modifiers & MOD_SHIFT) != 0);
  }
  impl_->drag = n;
  impl_->Commit(*n);
  return true;
}

bool Document::PointerUp(int x, int y) {
  std::shared_ptr<Node> dragged = impl_->drag.lock();
  impl_->drag.reset();
  if (dragged && impl_->root && TopOf(dragged.get()) == impl_->root.get()) {
    return Press(Element(std::move(dragged)));
  }
  return Click(x, y);
}

bool Document::MiddleClick(int x, int y) {
  std::size_t offset = 0;
  std::shared_ptr<Node> n = impl_->FieldAt(x, y, &offset);
  if (!n) return false;
  SetFocus(Element(n));
  TextField& f = impl_->FieldOf(*n);
  f.SetCaret(offset, false);
  impl_->Paste(f, Clipboard::Kind::kPrimary);
  impl_->Commit(*n);
  return true;
}

void Document::SetPreedit(std::string_view utf8, std::size_t cursor) {
  std::shared_ptr<Node> n = Focus().node() ? Focus().node()->shared_from_this() : nullptr;
  if (!n || !n->IsEditable()) return;
  impl_->FieldOf(*n).SetPreedit(utf8, cursor);
  impl_->Commit(*n);
}

std::optional<Document::CaretRect> Document::CaretBox() const {
  const Element focus = Focus();
  if (!focus || !focus.node()->IsEditable() || !impl_->renderer) return std::nullopt;
  const auto box = impl_->renderer->FieldCaretBox(focus.node()->id);
  if (!box) return std::nullopt;
  return CaretRect{box->x, box->y, box->width, box->height};
}

void Document::BuildInBackground() {
  Impl& d = *impl_;
  // The first layout of what was loaded; later ones are Layout()'s.
  if (!d.root || d.laid_out) return;
  d.MakeRenderer();
  d.SetRenderHtml();
  d.renderer.LayOutInBackground(d.width, d.height);
  d.Settled();
}

std::optional<Box> Document::BoxOf(const Element& element) {
  Node* n = element.node();
  if (n == nullptr || !impl_->root || TopOf(n) != impl_->root.get()) return std::nullopt;
  impl_->Layout();
  return impl_->renderer->BoxOf(n->id);
}

bool Document::Covered(const Element& element) {
  Node* n = element.node();
  if (n == nullptr || !impl_->root || TopOf(n) != impl_->root.get()) return false;
  impl_->Layout();
  return impl_->renderer->Covered(n->id);
}

bool Document::ScrollIntoView(const Element& element) {
  Node* n = element.node();
  if (n == nullptr || !impl_->root || TopOf(n) != impl_->root.get()) return false;
  impl_->Layout();
  return impl_->renderer->ScrollIntoView(n->id);
}

bool Document::ScrollAt(int x, int y, int dx, int dy) {
  if (!impl_->root) return false;
  impl_->Layout();
  return impl_->renderer->ScrollAt(x, y, dx, dy);
}

void Document::SetClipboard(Clipboard* clipboard) { impl_->clipboard = clipboard; }

void Document::BlinkCaret() {
  const Element focus = Focus();
  if (!focus || !focus.node()->IsEditable()) return;
  impl_->caret_visible = !impl_->caret_visible;
  impl_->repaint = true;
  impl_->MarkFieldRepaint(focus.node()->id);
}

void Document::ShowCaret() {
  if (impl_->caret_visible) return;
  impl_->caret_visible = true;
  const Element focus = Focus();
  if (!focus || !focus.node()->IsEditable()) return;
  impl_->repaint = true;
  impl_->MarkFieldRepaint(focus.node()->id);
}

bool Document::CaretVisible() const { return impl_->caret_visible; }

bool Document::NeedsPaint() const {
  // A layout made for a query (a box, a hit test) leaves its damage to be asked for: the
  // change it laid out still has to reach the screen.
  return impl_->repaint || impl_->NeedsLayout() ||
         (impl_->renderer && impl_->renderer->HasDamage());
}

bool Document::Click(int x, int y) {
  const Element target = impl_->ElementAt(x, y);
  SetFocus(target && target.node()->IsEditable() ? target : Element());
  return target ? Press(target) : false;
}

void Document::SetFocus(const Element& element) {
  std::shared_ptr<Node> old = impl_->focus.lock();
  Node* next = element.node();
  if (old.get() == next) return;
  if (old && (old->state & STATE_FOCUS)) {
    old->state &= ~STATE_FOCUS;
    old->MarkRestyle();
  }
  impl_->focus.reset();
  if (next == nullptr || !impl_->root || TopOf(next) != impl_->root.get()) return;
  next->state |= STATE_FOCUS;
  next->MarkRestyle();
  impl_->focus = next->weak_from_this();
}

Element Document::Focus() const {
  std::shared_ptr<Node> n = impl_->focus.lock();
  if (!n || !impl_->root || TopOf(n.get()) != impl_->root.get()) return {};
  return Element(std::move(n));
}

void Document::SelectAllText(const Element& field) {
  Node* n = field.node();
  if (n == nullptr || !n->IsEditable() || !impl_->root || TopOf(n) != impl_->root.get()) return;
  impl_->FieldOf(*n).SelectAll();
  impl_->Commit(*n);
}

std::optional<std::size_t> Document::FieldCaret(const Element& field) {
  Node* n = field.node();
  if (n == nullptr || !n->IsEditable()) return std::nullopt;
  return impl_->FieldOf(*n).caret();
}

std::optional<std::pair<std::size_t, std::size_t>> Document::FieldSelection(
    const Element& field) {
  Node* n = field.node();
  if (n == nullptr || !n->IsEditable()) return std::nullopt;
  return impl_->FieldOf(*n).Selection();
}

bool Document::TextFieldFocused() const {
  const Element focus = Focus();
  return focus && focus.node()->IsEditable();
}

void Document::MouseMove(int x, int y) {
  const Element target = impl_->ElementAt(x, y);
  if (std::shared_ptr<Node> dragged = impl_->drag.lock();
      dragged && impl_->renderer && impl_->root && TopOf(dragged.get()) == impl_->root.get()) {
    // Dragging with the button held selects from where the press put the caret.
    TextField& f = impl_->FieldOf(*dragged);
    if (const auto shown = impl_->renderer->FieldShownOffsetAt(dragged->id, x)) {
      const std::size_t at = TextOffsetOfShown(f, *shown);
      if (at != f.caret()) {
        f.SetCaret(at, true);
        impl_->Commit(*dragged);
      }
    }
  }
  std::vector<std::weak_ptr<Node>> now;
  for (Node* n = target.node(); n != nullptr; n = n->parent) now.push_back(n->weak_from_this());
  auto contains = [](const std::vector<std::weak_ptr<Node>>& list, const Node* n) {
    for (const auto& w : list) {
      if (auto p = w.lock(); p.get() == n) return true;
    }
    return false;
  };
  for (const auto& w : impl_->hovered) {
    auto p = w.lock();
    if (p && !contains(now, p.get()) && (p->state & STATE_HOVER)) {
      p->state &= ~STATE_HOVER;
      p->MarkRestyle();
    }
  }
  for (const auto& w : now) {
    auto p = w.lock();
    if (p && !(p->state & STATE_HOVER)) {
      p->state |= STATE_HOVER;
      p->MarkRestyle();
    }
  }
  impl_->hovered = std::move(now);
}

void Document::SetViewport(int width, int height) {
  impl_->width = std::max(width, 1);
  impl_->height = std::max(height, 1);
}

bool Document::NeedsLayout() const { return impl_->NeedsLayout(); }

void Document::Layout() { impl_->Layout(); }

Element Document::HitTest(int x, int y) { return impl_->ElementAt(x, y); }

bool Document::RenderPng(const std::string& path, int scale) {
  if (path.empty()) return false;
  impl_->Layout();
  impl_->repaint = false;
  if (!impl_->renderer->WritePng(path, impl_->width, impl_->height, scale)) return false;
  // For comparing the picture with a browser's (scripts/render-compare.sh): the markup the
  // renderer drew, state and control values as attributes, beside the picture.
  const char* markup = std::getenv("TAVOLOWIFI_RENDER_MARKUP");
  if (markup != nullptr && std::string_view(markup) == "1" && impl_->root) {
    SerializeOptions options;
    options.render = true;
    std::filesystem::path html_path(path);
    html_path.replace_extension(".html");
    std::ofstream out(html_path, std::ios::binary);
    out << "<!DOCTYPE html>" << SerializeOuter(*impl_->root, options);
  }
  return true;
}

void Document::Paint(void* cairo_context) {
  if (cairo_context == nullptr) return;
  impl_->Layout();
  impl_->repaint = false;
  impl_->renderer->Paint(cairo_context);
}

std::optional<Box> Document::TakeDamage() {
  impl_->Layout();
  if (!impl_->renderer) return std::nullopt;
  std::optional<Box> damage = impl_->renderer->TakeDamage();
  for (std::uint64_t id : std::exchange(impl_->repaint_fields, {})) {
    std::optional<Box> box = impl_->renderer->BoxOf(id);
    if (!box || box->width <= 0 || box->height <= 0) continue;
    // Within the viewport, as the layout's own damage is.
    const int x0 = std::max(box->x, 0), y0 = std::max(box->y, 0);
    const int x1 = std::min(box->x + box->width, impl_->width);
    const int y1 = std::min(box->y + box->height, impl_->height);
    if (x1 <= x0 || y1 <= y0) continue;
    if (!damage) {
      damage = Box{x0, y0, x1 - x0, y1 - y0};
      continue;
    }
    const int ux0 = std::min(damage->x, x0), uy0 = std::min(damage->y, y0);
    const int ux1 = std::max(damage->x + damage->width, x1);
    const int uy1 = std::max(damage->y + damage->height, y1);
    damage = Box{ux0, uy0, ux1 - ux0, uy1 - uy0};
  }
  return damage;
}

}  // namespace tw::ui
