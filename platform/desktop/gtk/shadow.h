// The drop shadow of one of our windows: an RGBA, input-transparent, override-redirect
// window showing BuildShadowBitmap of the parent at the parent's scale (device pixels),
// following the parent's configure, map/unmap, window-state and scale changes.
//
// An RGBA window blends with what lies below only under a compositing manager; on a bare
// X server it would paint an opaque black frame. So the shadow shows only while the screen
// is composited, and follows the compositing manager coming and going.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/desktop/desktop.h"
#include "platform/desktop/shadow_bitmap.h"

namespace tw::desktop::gtk {

class CWndShadow {
 public:
  // `parent_rect` gives the parent's current place on the screen.
  CWndShadow(GtkWidget* parent, std::function<Rect()> parent_rect);
  ~CWndShadow();
  CWndShadow(const CWndShadow&) = delete;
  CWndShadow& operator=(const CWndShadow&) = delete;

  // Stores the parameters; a shown shadow is redrawn with them.
  void SetParams(const ShadowParams& params);
  // Recomputes whether the shadow shows (parent visible or `force_parent_visible`, not
  // maximised or minimised, screen composited) and shows or hides it.
  void RefreshVisibility(bool force_parent_visible);
  // Rebuilds the image and places the shadow window around the parent.
  void RedrawShadow();
  // The shadow window's place while shown; empty otherwise.
  Rect ShownRect() const;

 private:
  enum ShadowFlag : unsigned { kEnabled = 1, kShown = 2, kParentVisible = 4 };

  bool ParentMaximizedOrMinimized() const;
  void Hide();
  void ScheduleRedraw();
  static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean OnMap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnUnmap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void OnCompositedChanged(GdkScreen*, gpointer self);
  static void OnScaleChanged(GObject*, GParamSpec*, gpointer self);
  // Device pixels to a unit where the parent is shown (HiDPI screens: 2 or more).
  int Scale() const;
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static void OnRealize(GtkWidget* widget, gpointer self);

  GtkWidget* parent_;
  std::function<Rect()> parent_rect_;
  GtkWidget* window_ = nullptr;
  GdkScreen* screen_ = nullptr;
  ShadowParams params_;
  unsigned status_ = 0;
  int last_width_ = 0, last_height_ = 0;
  bool update_pending_ = false;
  guint redraw_source_ = 0;
  cairo_surface_t* image_ = nullptr;  // in device pixels, at image_scale_ to a unit
  int image_scale_ = 1;
  Rect placed_;
};

}  // namespace tw::desktop::gtk
