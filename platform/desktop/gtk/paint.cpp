// Drawing our GTK windows through WM_PAINT, and the input method that composes text
// (Chinese) before it arrives as WM_CHAR.

#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/desktop/gtk/keys.h"

#include <algorithm>
#include <utility>

namespace tw::desktop::gtk {

void GtkDesktop::ConnectPaint(Hwnd hwnd, Widgets& w) {
  // The multi-context follows the user's input method (IBus, Fcitx) and falls back to
  // GTK's simple one, so composed text (Chinese) arrives committed.
  w.im = gtk_im_multicontext_new();
  Connect(w.area, "draw", G_CALLBACK(&OnDraw), hwnd);
  Connect(w.area, "realize", G_CALLBACK(&OnRealize), hwnd);
  Connect(w.im, "commit", G_CALLBACK(&OnCommit), hwnd);
  Connect(w.im, "preedit-changed", G_CALLBACK(&OnPreeditChanged), hwnd);
}

gboolean GtkDesktop::OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_) return TRUE;
  bool handled = false;
  d->CallHandler(link->hwnd, WM_PAINT, 0, reinterpret_cast<LParam>(cr), &handled);
  if (!handled) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  if (Widgets* w = d->WidgetsOf(link->hwnd); w != nullptr && !std::exchange(w->drawn, true)) {
    const Hwnd owner = link->hwnd;
    d->Later([owner](GtkDesktop& desktop) { desktop.StartTray(owner); });
  }
  return TRUE;
}

void GtkDesktop::QueueDamage(Hwnd hwnd) {
  Widgets* w = WidgetsOf(hwnd);
  if (w == nullptr) return;
  w->damage_asked = false;
  Rect rect;
  bool handled = false;
  const LResult part =
      CallHandler(hwnd, WM_TAKEDAMAGE, 0, reinterpret_cast<LParam>(&rect), &handled);
  w = WidgetsOf(hwnd);  // the handler may have destroyed the window
  if (w == nullptr) return;
  if (!handled || part != 1) {
    gtk_widget_queue_draw(w->area);
  } else if (rect.Width() > 0 && rect.Height() > 0) {
    // GTK clips the draw to this area; an embedded web view over it redraws itself.
    gtk_widget_queue_draw_area(w->area, rect.left, rect.top, rect.Width(), rect.Height());
  }
}

void GtkDesktop::OnRealize(GtkWidget* area, gpointer data) {
  auto* link = static_cast<Link*>(data);
  if (Widgets* w = link->desktop->WidgetsOf(link->hwnd)) {
    gtk_im_context_set_client_window(w->im, gtk_widget_get_window(area));
  }
}

void GtkDesktop::OnCommit(GtkIMContext*, const gchar* text, gpointer data) {
  auto* link = static_cast<Link*>(data);
  GtkDesktop* d = link->desktop;
  if (d->closing_ || text == nullptr) return;
  for (char32_t c : CodePointsOf(text)) {
    if (!d->IsWindow(link->hwnd)) return;
    d->CallHandler(link->hwnd, WM_CHAR, static_cast<WParam>(c), 1);
  }
}

void GtkDesktop::OnPreeditChanged(GtkIMContext* im, gpointer data) {
  auto* link = static_cast<Link*>(data);
  Widgets* w = link->desktop->WidgetsOf(link->hwnd);
  if (w == nullptr) return;
  gchar* text = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(im, &text, nullptr, &cursor);
  w->composing = text != nullptr && text[0] != '\0';
  ImeComposition composition;
  if (text != nullptr) {
    composition.text = text;
    const glong length = g_utf8_strlen(text, -1);
    composition.cursor = static_cast<std::size_t>(
        g_utf8_offset_to_pointer(text, std::clamp<glong>(cursor, 0, length)) - text);
  }
  g_free(text);
  // The window shows the composition where it will go (a field's caret).
  link->desktop->CallHandler(link->hwnd, WM_IME_COMPOSITION, 0,
                             reinterpret_cast<LParam>(&composition));
}

void GtkDesktop::SetImeCursor(Hwnd hwnd, const Rect& caret) {
  if (!OnUiThread()) return;
  if (Widgets* w = WidgetsOf(hwnd)) {
    GdkRectangle area{caret.left, caret.top, caret.Width(), caret.Height()};
    gtk_im_context_set_cursor_location(w->im, &area);
  }
}

// The desktop's clipboards through GTK, so text goes to and comes from other programs.
void GtkDesktop::SetClipboardText(bool primary, const std::string& utf8) {
  if (!OnUiThread()) return;
  gtk_clipboard_set_text(
      gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD), utf8.c_str(),
      static_cast<gint>(utf8.size()));
}

std::optional<std::string> GtkDesktop::GetClipboardText(bool primary) {
  if (!OnUiThread()) return std::nullopt;
  gchar* text = gtk_clipboard_wait_for_text(
      gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace tw::desktop::gtk
