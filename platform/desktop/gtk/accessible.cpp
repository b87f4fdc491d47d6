/*
 * Exposes a GTK drawing area's content to screen readers through ATK. The area's accessible is a
 * document whose children mirror the window's AccessibleSource, which is obtained by sending
 * WM_GETOBJECT to the window's handler. On the first query, EnsureTree fetches the source, takes a
 * Snapshot and mirrors it into item objects: plain items, or text items that also answer Text and
 * EditableText. The source's listener marks the tree stale and queues one idle Refresh. That
 * refresh compares the new snapshot with the kept objects and emits state, text, caret, selection,
 * children and focus events. Item objects forward reads, focus, clicks and edits to the source by
 * item id. Once released or detached, their source is null and they report DEFUNCT.
 */
#include "platform/desktop/gtk/accessible.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/accessible.h"
#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/system/debug.h"

namespace tw::desktop::gtk {
namespace {

// --- one item ----------------------------------------------------------------------------

struct ItemAccessible {
  // Must stay the first member so a pointer to the struct and to its AtkObject are the same
  // address.
  AtkObject parent_instance;
  // Null once the item has left the tree or the window has detached; every callback checks it
  // before calling the source.
  AccessibleSource* source;
  GtkWidget* area;      // weak: the document accessible outlives none of its items' use
  AccessibleItem item;  // children left empty; the objects are in `children`
  std::vector<AtkObject*> children;  // borrowed from the document's map
  std::string text;                  // a text item's text as last announced
  int caret = -1;                    // and its caret and selection
  std::pair<int, int> selection{0, 0};
};
// Adds nothing to the ATK class; it exists only to give the GType a class size.
struct ItemAccessibleClass {
  AtkObjectClass parent_class;
};

GType ItemAccessibleType();
// Text items pass this check too, because their type derives from the plain item type; anything
// else yields null.
ItemAccessible* AsItem(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_TYPE(p, ItemAccessibleType()) ? reinterpret_cast<ItemAccessible*>(p)
                                                             : nullptr;
}

// The count Sync last stored, not a fresh query of the source.
gint ItemNChildren(AtkObject* obj) { return static_cast<gint>(AsItem(obj)->children.size()); }

// Returns a new reference that the caller must unref; an out-of-range index gives null.
AtkObject* ItemRefChild(AtkObject* obj, gint i) {
  ItemAccessible* self = AsItem(obj);
  if (i < 0 || static_cast<std::size_t>(i) >= self->children.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(self->children[static_cast<std::size_t>(i)]));
}

// Finds the position by scanning the parent's children. Each child is unreffed at once because
// only its address is compared and the parent keeps its own reference. Example: the third child
// returns 2, and an orphan returns -1.
gint ItemIndexInParent(AtkObject* obj) {
  AtkObject* parent = atk_object_get_parent(obj);
  if (parent == nullptr) return -1;
  const gint n = atk_object_get_n_accessible_children(parent);
  for (gint i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(parent, i);
    g_object_unref(child);
    if (child == obj) return i;
  }
  return -1;
}

// A released item reports only DEFUNCT. A live one is always visible and showing, and the other
// states come from the snapshot's flags; an editable field is also marked single-line.
AtkStateSet* ItemStates(AtkObject* obj) {
  ItemAccessible* self = AsItem(obj);
  AtkStateSet* set = atk_state_set_new();
  if (self->source == nullptr) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  const AccessibleItem& it = self->item;
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  atk_state_set_add_state(set, ATK_STATE_SHOWING);
  if (it.sensitive) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (it.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
  if (it.focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (it.checkable) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
  if (it.checked) atk_state_set_add_state(set, ATK_STATE_CHECKED);
  if (it.editable) {
    atk_state_set_add_state(set, ATK_STATE_EDITABLE);
    atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
  }
  return set;
}

// Component: extents in window or screen coordinates.
void ItemExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType type) {
  // The box is used as is for parent-relative coordinates. Window coordinates add the area's
  // offset in its toplevel, and screen coordinates also add the toplevel's origin. Example:
  // box.left 10, area at x 0 in the toplevel, toplevel at x 100 on screen gives screen x = 110.
  ItemAccessible* self = AsItem(component);
  const Rect& box = self->item.box;
  int ox = 0, oy = 0;
  if (self->area != nullptr && type != ATK_XY_PARENT) {
    GtkWidget* top = gtk_widget_get_toplevel(self->area);
    int ax = 0, ay = 0;
    gtk_widget_translate_coordinates(self->area, top, 0, 0, &ax, &ay);
    ox = ax;
    oy = ay;
    if (type == ATK_XY_SCREEN && gtk_widget_get_window(top) != nullptr) {
      int sx = 0, sy = 0;
      gdk_window_get_origin(gtk_widget_get_window(top), &sx, &sy);
      ox += sx;
      oy += sy;
    }
  }
  // Null out-pointers are skipped, so a caller may ask for only some of the values.
  if (x) *x = box.left + ox;
  if (y) *y = box.top + oy;
  if (width) *width = box.Width();
  if (height) *height = box.Height();
}

gboolean ItemGrabFocus(AtkComponent* component) {
  ItemAccessible* self = AsItem(component);
  // Succeeds only for a live, focusable item whose source accepts the Focus request.
  return self->source != nullptr && self->item.focusable && self->source->Focus(self->item.id);
}

void InitComponent(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkComponentIface*>(g_iface);
  iface->get_extents = ItemExtents;
  iface->grab_focus = ItemGrabFocus;
}

// Action: "click", done once the reader's call has returned (a press may open a window
// with its own loop).
gint ItemNActions(AtkAction* action) { return AsItem(action)->item.actionable ? 1 : 0; }
// Only action 0 exists; any other index has no name.
const gchar* ItemActionName(AtkAction*, gint i) { return i == 0 ? "click" : nullptr; }

gboolean ItemDoAction(AtkAction* action, gint i) {
  ItemAccessible* self = AsItem(action);
  if (i != 0 || self->source == nullptr || !self->item.actionable) return FALSE;
  // The extra reference keeps the item alive until the idle callback runs. The callback checks the
  // source again because the item may have been released in the meantime.
  g_object_ref(self);
  g_idle_add(
      [](gpointer data) -> gboolean {
        ItemAccessible* item = AsItem(data);
        if (item->source != nullptr) item->source->Press(item->item.id);
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      self);
  return TRUE;
}

void InitAction(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkActionIface*>(g_iface);
  iface->get_n_actions = ItemNActions;
  iface->get_name = ItemActionName;
  iface->do_action = ItemDoAction;
}

// Text and EditableText, in characters.
std::string CurrentText(ItemAccessible* self) {
  // A released item reads as empty text.
  return self->source != nullptr ? self->source->Text(self->item.id) : std::string();
}

// Offsets count characters, not bytes, and are clamped. A negative or too-large end means the end,
// start below 0 means 0, and start past end means end. Example: for "héllo", (2, -1) yields "llo".
// The result is newly allocated, and the caller frees it.
gchar* ItemGetText(AtkText* text, gint start, gint end) {
  const std::string all = CurrentText(AsItem(text));
  const glong count = g_utf8_strlen(all.c_str(), -1);
  if (end < 0 || end > count) end = static_cast<gint>(count);
  if (start < 0) start = 0;
  if (start > end) start = end;
  return g_utf8_substring(all.c_str(), start, end);
}

gint ItemCharacterCount(AtkText* text) {
  return static_cast<gint>(g_utf8_strlen(CurrentText(AsItem(text)).c_str(), -1));
}

gint ItemCaretOffset(AtkText* text) {
  ItemAccessible* self = AsItem(text);
  // -1 once the item is released.
  return self->source != nullptr ? self->source->Caret(self->item.id) : -1;
}

gunichar ItemCharacterAt(AtkText* text, gint offset) {
  const std::string all = CurrentText(AsItem(text));
  // Out-of-range offsets answer 0 instead of reading past the text.
  if (offset < 0 || offset >= g_utf8_strlen(all.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(all.c_str(), offset));
}

gint ItemNSelections(AtkText* text) {
  ItemAccessible* self = AsItem(text);
  if (self->source == nullptr) return 0;
  // A field has at most one selection, and it counts only when non-empty; start == end is just the
  // caret.
  const auto [start, end] = self->source->Selection(self->item.id);
  return end > start ? 1 : 0;
}

gchar* ItemGetSelection(AtkText* text, gint i, gint* start, gint* end) {
  ItemAccessible* self = AsItem(text);
  if (i != 0 || self->source == nullptr) return nullptr;
  const auto range = self->source->Selection(self->item.id);
  // An empty or reversed range gives null and leaves start and end unset.
  if (range.second <= range.first) return nullptr;
  if (start) *start = range.first;
  if (end) *end = range.second;
  return ItemGetText(text, range.first, range.second);
}

// The caret and the one selection a field has, set as the keyboard would set them.
gboolean ItemSetSelectionRange(ItemAccessible* self, gint start, gint end) {
  return self->source != nullptr && self->source->SetSelection(self->item.id, start, end);
}

gboolean ItemSetCaretOffset(AtkText* text, gint offset) {
  // A caret position is set as a zero-width selection at that offset.
  return ItemSetSelectionRange(AsItem(text), offset, offset);
}

gboolean ItemSetSelection(AtkText* text, gint i, gint start, gint end) {
  return i == 0 && ItemSetSelectionRange(AsItem(text), start, end);
}

gboolean ItemAddSelection(AtkText* text, gint start, gint end) {
  // Adding works only when no selection exists yet and the new range is non-empty, because the
  // field holds just one.
  return ItemNSelections(text) == 0 && start != end &&
         ItemSetSelectionRange(AsItem(text), start, end);
}

gboolean ItemRemoveSelection(AtkText* text, gint i) {
  if (i != 0 || ItemNSelections(text) == 0) return FALSE;
  // Removing collapses the selection to the current caret offset.
  const gint caret = ItemCaretOffset(text);
  return ItemSetSelectionRange(AsItem(text), caret, caret);
}

void InitText(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(g_iface);
  iface->get_text = ItemGetText;
  iface->get_character_count = ItemCharacterCount;
  iface->get_caret_offset = ItemCaretOffset;
  iface->get_character_at_offset = ItemCharacterAt;
  iface->get_n_selections = ItemNSelections;
  iface->get_selection = ItemGetSelection;
  iface->set_caret_offset = ItemSetCaretOffset;
  iface->set_selection = ItemSetSelection;
  iface->add_selection = ItemAddSelection;
  iface->remove_selection = ItemRemoveSelection;
}

void ItemSetTextContents(AtkEditableText* text, const gchar* contents) {
  ItemAccessible* self = AsItem(text);
  // Replacing the range 0 to -1 swaps the whole text; null contents become an empty string.
  if (self->source != nullptr)
    self->source->ReplaceText(self->item.id, 0, -1, contents ? contents : "");
}

void ItemInsertText(AtkEditableText* text, const gchar* string, gint length, gint* position) {
  ItemAccessible* self = AsItem(text);
  if (self->source == nullptr || string == nullptr || position == nullptr) return;
  // A negative length means the string is NUL-terminated.
  const std::string added = length < 0 ? std::string(string) : std::string(string, length);
  // On success the position moves past the inserted characters. Example: inserting "ab" at 3
  // leaves *position at 5.
  if (self->source->ReplaceText(self->item.id, *position, *position, added)) {
    *position += static_cast<gint>(g_utf8_strlen(added.c_str(), -1));
  }
}

void ItemDeleteText(AtkEditableText* text, gint start, gint end) {
  ItemAccessible* self = AsItem(text);
  // The source's result is ignored; the ATK call has no way to report failure.
  if (self->source != nullptr) self->source->ReplaceText(self->item.id, start, end, "");
}

void InitEditable(gpointer g_iface, gpointer) {
  auto* iface = static_cast<AtkEditableTextIface*>(g_iface);
  iface->set_text_contents = ItemSetTextContents;
  iface->insert_text = ItemInsertText;
  iface->delete_text = ItemDeleteText;
}

// Registered only on the plain item type; the text item type inherits these overrides.
void ItemClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = ItemNChildren;
  atk->ref_child = ItemRefChild;
  atk->get_index_in_parent = ItemIndexInParent;
  atk->ref_state_set = ItemStates;
  // The C++ members were built with placement new in ItemInit, and GObject frees the memory
  // without running destructors. So they are destroyed here before chaining to AtkObject's
  // finalize.
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    ItemAccessible* self = reinterpret_cast<ItemAccessible*>(object);
    self->item.~AccessibleItem();
    self->children.~vector();
    self->text.~basic_string();
    G_OBJECT_CLASS(g_type_class_peek(ATK_TYPE_OBJECT))->finalize(object);
  };
}

void ItemInit(GTypeInstance* instance, gpointer) {
  // GObject hands out raw instance memory, so the C++ members are constructed in place here.
  ItemAccessible* self = reinterpret_cast<ItemAccessible*>(instance);
  self->source = nullptr;
  self->area = nullptr;
  new (&self->item) AccessibleItem();
  new (&self->children) std::vector<AtkObject*>();
  new (&self->text) std::string();
  self->caret = -1;
  self->selection = {0, 0};
}

// Text items are a type of their own: only they answer Text and EditableText.
GType RegisterItemType(const char* name, bool text) {
  GTypeInfo info = {};
  info.class_size = sizeof(ItemAccessibleClass);
  info.class_init = text ? nullptr : ItemClassInit;  // text items inherit it
  info.instance_size = sizeof(ItemAccessible);
  // A parent's instance_init also runs for derived instances, so text items still get ItemInit.
  info.instance_init = text ? nullptr : ItemInit;
  const GType parent = text ? ItemAccessibleType() : ATK_TYPE_OBJECT;
  const GType type = g_type_register_static(parent, name, &info, GTypeFlags(0));
  // Plain items get Component and Action. Text items add Text and EditableText and inherit the
  // plain interfaces from their parent type.
  if (!text) {
    const GInterfaceInfo component = {InitComponent, nullptr, nullptr};
    const GInterfaceInfo action = {InitAction, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
    g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
  } else {
    const GInterfaceInfo text_info = {InitText, nullptr, nullptr};
    const GInterfaceInfo editable = {InitEditable, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_TEXT, &text_info);
    g_type_add_interface_static(type, ATK_TYPE_EDITABLE_TEXT, &editable);
  }
  return type;
}

GType ItemAccessibleType() {
  // The function-local static registers the type on the first call only.
  static const GType type = RegisterItemType("TwItemAccessible", false);
  return type;
}

GType TextItemAccessibleType() {
  static const GType type = RegisterItemType("TwTextItemAccessible", true);
  return type;
}

// --- the document (the drawing area's accessible) ---------------------------------------

struct Tree {
  // Null until EnsureTree finds a source, and null again after Detach.
  AccessibleSource* source = nullptr;
  std::map<std::uint64_t, AtkObject*> objects;  // owned references
  std::vector<AtkObject*> top;                  // the document's children
  // Set by the source's listener; a stale tree is rebuilt on the next query or by the queued idle
  // refresh.
  bool stale = true;
  // Keeps at most one idle refresh queued, however many changes arrive before it runs.
  bool refresh_queued = false;
  // Id of the item whose focus was last recorded; 0 means none.
  std::uint64_t focused = 0;
};

struct DocumentAccessible {
  GtkWidgetAccessible parent_instance;
  // Allocated in DocumentInit and deleted in finalize.
  Tree* tree;
};
struct DocumentAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

GType DocumentAccessibleType();
// An unchecked cast, unlike AsItem.
DocumentAccessible* AsDocument(gpointer p) { return reinterpret_cast<DocumentAccessible*>(p); }

AccessibleSource* SourceOf(GtkWidget* area) {
  // These keys are set by NewDocumentArea.
  auto* desktop = static_cast<GtkDesktop*>(g_object_get_data(G_OBJECT(area), "tw-desktop"));
  const auto hwnd = static_cast<Hwnd>(
      reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(area), "tw-hwnd")));
  if (desktop == nullptr || hwnd == 0) return nullptr;
  AccessibleSource* source = nullptr;
  bool handled = false;
  // lParam points at a source pointer for the handler to fill; only a handled answer of 1 counts.
  const LResult got =
      desktop->CallHandler(hwnd, WM_GETOBJECT, 0, reinterpret_cast<LParam>(&source), &handled);
  return handled && got == 1 ? source : nullptr;
}

void Refresh(DocumentAccessible* doc, bool announce);

// Walks the children of `from` in order and reuses the object kept under each id, removing it from
// tree.objects so that whatever stays there afterwards has gone. It updates each object's data,
// announces differences when asked, recurses into grandchildren, then replaces `into` with the new
// child list.
void Sync(DocumentAccessible* doc, AtkObject* parent, const AccessibleItem& from,
          std::vector<AtkObject*>& into, std::map<std::uint64_t, AtkObject*>& seen, bool announce,
          GtkWidget* area) {
  Tree& tree = *doc->tree;
  std::vector<AtkObject*> now;
  for (const AccessibleItem& child : from.children) {
    AtkObject* obj = nullptr;
    auto found = tree.objects.find(child.id);
    // An object is reused only if it is still the same kind; a change between plain and text needs
    // a new object, because the type decides the interfaces.
    if (found != tree.objects.end() && AsItem(found->second)->item.text == child.text) {
      obj = found->second;
      tree.objects.erase(found);
    } else {
      obj = ATK_OBJECT(
          g_object_new(child.text ? TextItemAccessibleType() : ItemAccessibleType(), nullptr));
      atk_object_initialize(obj, nullptr);
    }
    // `seen` becomes the tree's new id map once Refresh finishes.
    seen[child.id] = obj;
    ItemAccessible* item = AsItem(obj);
    // The previous state, kept to detect what changed.
    const AccessibleItem before = item->item;
    // New objects have no source until this line, so their first fill is never announced.
    const bool fresh = item->source == nullptr;
    item->source = tree.source;
    item->area = area;
    item->item = child;
    // Nested items live as objects in item->children, so the copied item drops its own child list.
    item->item.children.clear();
    if (atk_object_get_parent(obj) != parent) atk_object_set_parent(obj, parent);
    const AtkRole role = atk_role_for_name(child.role.c_str());
    if (fresh || before.role != child.role)
      atk_object_set_role(obj, role == ATK_ROLE_INVALID ? ATK_ROLE_UNKNOWN : role);
    if (fresh || before.name != child.name) atk_object_set_name(obj, child.name.c_str());
    if (!fresh && announce) {
      if (before.checked != child.checked)
        atk_object_notify_state_change(obj, ATK_STATE_CHECKED, child.checked);
      if (before.sensitive != child.sensitive) {
        atk_object_notify_state_change(obj, ATK_STATE_SENSITIVE, child.sensitive);
        atk_object_notify_state_change(obj, ATK_STATE_ENABLED, child.sensitive);
      }
    }
    if (child.text) {
      const std::string text = tree.source->Text(child.id);
      // A text change is announced as a removal of the old text, then an insertion of the new.
      // Example: "ab" to "abc" emits text-remove(0, 2) and then text-insert(0, 3).
      if (!fresh && announce && text != item->text) {
        const auto old_len = static_cast<gint>(g_utf8_strlen(item->text.c_str(), -1));
        const auto new_len = static_cast<gint>(g_utf8_strlen(text.c_str(), -1));
        if (old_len > 0) g_signal_emit_by_name(obj, "text-remove", 0, old_len, item->text.c_str());
        if (new_len > 0) g_signal_emit_by_name(obj, "text-insert", 0, new_len, text.c_str());
      }
      item->text = text;
      const int caret = tree.source->Caret(child.id);
      const std::pair<int, int> selection = tree.source->Selection(child.id);
      if (!fresh && announce && caret != item->caret)
        g_signal_emit_by_name(obj, "text-caret-moved", caret);
      // A selection change is announced only when the old or the new selection is non-empty, so a
      // bare caret move does not emit it.
      if (!fresh && announce && selection != item->selection &&
          (selection.second > selection.first || item->selection.second > item->selection.first))
        g_signal_emit_by_name(obj, "text-selection-changed");
      item->caret = caret;
      item->selection = selection;
    }
    // The recursion uses obj as the parent and item->children as its kept list.
    Sync(doc, obj, child, item->children, seen, announce, area);
    now.push_back(obj);
  }
  // Children that left and came, announced only when the list differs.
  if (announce && now != into) {
    // Removals are reported at their old index and additions at their new one.
    for (std::size_t i = 0; i < into.size(); ++i) {
      if (std::find(now.begin(), now.end(), into[i]) == now.end()) {
        g_signal_emit_by_name(parent, "children-changed::remove", static_cast<guint>(i), into[i]);
      }
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
      if (std::find(into.begin(), into.end(), now[i]) == into.end()) {
        g_signal_emit_by_name(parent, "children-changed::add", static_cast<guint>(i), now[i]);
      }
    }
  }
  into = std::move(now);
}

void Refresh(DocumentAccessible* doc, bool announce) {
  Tree& tree = *doc->tree;
  GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(doc));
  // Does nothing before the widget exists or a source is known.
  if (area == nullptr || tree.source == nullptr) return;
  const AccessibleItem root = tree.source->Snapshot();
  // Role and name are set only when they differ, so each refresh does not re-notify them.
  if (atk_object_get_role(ATK_OBJECT(doc)) != ATK_ROLE_DOCUMENT_FRAME) {
    atk_object_set_role(ATK_OBJECT(doc), ATK_ROLE_DOCUMENT_FRAME);
  }
  const char* name = atk_object_get_name(ATK_OBJECT(doc));
  if (name == nullptr || root.name != name) atk_object_set_name(ATK_OBJECT(doc), root.name.c_str());
  std::map<std::uint64_t, AtkObject*> seen;
  Sync(doc, ATK_OBJECT(doc), root, tree.top, seen, announce, area);
  // What is left in the old map is gone: defunct, released.
  for (auto& [id, obj] : tree.objects) {
    ItemAccessible* item = AsItem(obj);
    item->source = nullptr;
    item->children.clear();
    if (announce) atk_object_notify_state_change(obj, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(obj);
  }
  tree.objects = std::move(seen);
  // The focus.
  std::uint64_t focused = 0;
  for (auto& [id, obj] : tree.objects) {
    // If several items claim focus, the one with the highest id wins.
    if (AsItem(obj)->item.focused) focused = id;
  }
  // The old item loses FOCUSED if it still exists, then the new one gains it and the focus tracker
  // is told.
  if (announce && focused != tree.focused) {
    if (auto it = tree.objects.find(tree.focused); it != tree.objects.end()) {
      atk_object_notify_state_change(it->second, ATK_STATE_FOCUSED, FALSE);
    }
    if (auto it = tree.objects.find(focused); it != tree.objects.end()) {
      atk_object_notify_state_change(it->second, ATK_STATE_FOCUSED, TRUE);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      atk_focus_tracker_notify(it->second);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
  // Recorded even when nothing is announced, so that a silent first build does not announce focus
  // later.
  tree.focused = focused;
  tree.stale = false;
}

// The window goes: its source with it.
void Detach(Tree& tree) {
  // Clearing the listener stops further refreshes from being queued. Items keep their objects but
  // answer as released.
  if (tree.source != nullptr) tree.source->SetListener(nullptr);
  tree.source = nullptr;
  for (auto& [id, obj] : tree.objects) AsItem(obj)->source = nullptr;
}

// First use: the tree is built and the window's changes are listened to from now on.
void EnsureTree(DocumentAccessible* doc) {
  Tree& tree = *doc->tree;
  // Without a source this returns early and tries again on the next query.
  if (tree.source == nullptr) {
    GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(doc));
    if (area == nullptr) return;
    tree.source = SourceOf(area);
    if (tree.source == nullptr) return;
    tw::sys::DebugOutput("accessibility: the tree of a window is built for a reader");
    // Stored so that the area's destroy handler can detach the tree.
    g_object_set_data(G_OBJECT(area), "tw-tree", &tree);
    // Many changes before the idle callback runs coalesce into one announced Refresh.
    tree.source->SetListener([doc] {
      Tree& t = *doc->tree;
      t.stale = true;
      if (t.refresh_queued) return;
      t.refresh_queued = true;
      // The reference keeps the document alive until the idle callback has run.
      g_object_ref(doc);
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* d = AsDocument(data);
            d->tree->refresh_queued = false;
            // Skipped if the window was detached in the meantime.
            if (d->tree->source != nullptr) Refresh(d, true);
            g_object_unref(data);
            return G_SOURCE_REMOVE;
          },
          doc);
    });
  }
  // A query on a stale tree refreshes at once without announcing. A later queued refresh then
  // finds nothing different and stays silent.
  if (tree.stale) Refresh(doc, false);
}

gint DocNChildren(AtkObject* obj) {
  EnsureTree(AsDocument(obj));
  return static_cast<gint>(AsDocument(obj)->tree->top.size());
}

AtkObject* DocRefChild(AtkObject* obj, gint i) {
  EnsureTree(AsDocument(obj));
  const auto& top = AsDocument(obj)->tree->top;
  if (i < 0 || static_cast<std::size_t>(i) >= top.size()) return nullptr;
  return ATK_OBJECT(g_object_ref(top[static_cast<std::size_t>(i)]));
}

void DocumentClassInit(gpointer klass, gpointer) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = DocNChildren;
  atk->ref_child = DocRefChild;
  // Detaches from the source, clears the area's tree key, drops the tree's reference to every
  // item, deletes the tree, then chains to GtkWidgetAccessible's finalize.
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    DocumentAccessible* doc = AsDocument(object);
    if (doc->tree != nullptr) {
      Detach(*doc->tree);
      if (GtkWidget* area = gtk_accessible_get_widget(GTK_ACCESSIBLE(doc))) {
        g_object_set_data(G_OBJECT(area), "tw-tree", nullptr);
      }
      for (auto& [id, obj] : doc->tree->objects) {
        AsItem(obj)->source = nullptr;
        g_object_unref(obj);
      }
      delete doc->tree;
      doc->tree = nullptr;
    }
    G_OBJECT_CLASS(g_type_class_peek(GTK_TYPE_WIDGET_ACCESSIBLE))->finalize(object);
  };
}

void DocumentInit(GTypeInstance* instance, gpointer) {
  AsDocument(instance)->tree = new Tree();
  // The role is set at creation so the document answers as a frame before any tree is built.
  atk_object_set_role(ATK_OBJECT(instance), ATK_ROLE_DOCUMENT_FRAME);
}

GType DocumentAccessibleType() {
  static const GType type = [] {
    GTypeInfo info = {};
    info.class_size = sizeof(DocumentAccessibleClass);
    info.class_init = DocumentClassInit;
    info.instance_size = sizeof(DocumentAccessible);
    info.instance_init = DocumentInit;
    return g_type_register_static(GTK_TYPE_WIDGET_ACCESSIBLE, "TwDocumentAccessible", &info,
                                  GTypeFlags(0));
  }();
  return type;
}

// The drawing area subclass that carries it.
GType DocumentAreaType() {
  // A GtkDrawingArea subclass with the parent's class and instance sizes, so it adds no fields; it
  // only installs the document accessible type.
  static const GType type = [] {
    GTypeQuery query;
    g_type_query(GTK_TYPE_DRAWING_AREA, &query);
    GTypeInfo info = {};
    info.class_size = static_cast<guint16>(query.class_size);
    info.instance_size = static_cast<guint16>(query.instance_size);
    info.class_init = [](gpointer klass, gpointer) {
      gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), DocumentAccessibleType());
    };
    return g_type_register_static(GTK_TYPE_DRAWING_AREA, "TwDocumentArea", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GtkWidget* NewDocumentArea(GtkDesktop* desktop, Hwnd hwnd) {
  GtkWidget* area = GTK_WIDGET(g_object_new(DocumentAreaType(), nullptr));
  g_object_set_data(G_OBJECT(area), "tw-desktop", desktop);
  g_object_set_data(G_OBJECT(area), "tw-hwnd",
                    reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(hwnd)));
  // When the area is destroyed, the tree stops using the window's source, even if the accessible
  // object lives on.
  g_signal_connect(
      area, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
        if (auto* tree = static_cast<Tree*>(g_object_get_data(G_OBJECT(widget), "tw-tree"))) {
          Detach(*tree);
        }
      }),
      nullptr);
  return area;
}

}  // namespace tw::desktop::gtk
