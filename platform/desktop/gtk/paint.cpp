// Drawing our GTK windows through WM_PAINT, and the input method that composes text
// (Chinese) before it arrives as WM_CHAR.

#include "platform/desktop/gtk/gtk_desktop.h"
#include "platform/desktop/gtk/keys.h"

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
  return TRUE;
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
  gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
  w->composing = text != nullptr && text[0] != '\0';
  g_free(text);
}

}  // namespace tw::desktop::gtk
