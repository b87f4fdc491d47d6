#include "platform/desktop/gtk/shadow.h"

#include <algorithm>
#include <cstring>

namespace tw::desktop::gtk {
namespace {

// A growing parent (an interactive resize) rebuilds the image once it has stopped
// growing for this long, instead of on every step.
constexpr guint kGrowSettleMs = 120;

}  // namespace

CWndShadow::CWndShadow(GtkWidget* parent, std::function<Rect()> parent_rect)
    : parent_(parent), parent_rect_(std::move(parent_rect)) {
  screen_ = gtk_widget_get_screen(parent_);
  window_ = gtk_window_new(GTK_WINDOW_POPUP);  // override-redirect: no frame, no focus
  gtk_window_set_title(GTK_WINDOW(window_), "");
  gtk_widget_set_app_paintable(window_, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_)) gtk_widget_set_visual(window_, rgba);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent_));
  g_signal_connect(window_, "draw", G_CALLBACK(&OnDraw), this);
  g_signal_connect(window_, "realize", G_CALLBACK(&OnRealize), this);
  g_signal_connect(parent_, "configure-event", G_CALLBACK(&OnConfigure), this);
  g_signal_connect(parent_, "map-event", G_CALLBACK(&OnMap), this);
  g_signal_connect(parent_, "unmap-event", G_CALLBACK(&OnUnmap), this);
  g_signal_connect(parent_, "window-state-event", G_CALLBACK(&OnWindowState), this);
  // The shadow window is on the parent's screen: its scale is the parent's.
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&OnScaleChanged), this);
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(&OnCompositedChanged), this);
  status_ = kEnabled;
  RefreshVisibility(false);
}

CWndShadow::~CWndShadow() {
  if (redraw_source_ != 0) g_source_remove(redraw_source_);
  g_signal_handlers_disconnect_by_data(parent_, this);
  g_signal_handlers_disconnect_by_data(screen_, this);
  gtk_widget_destroy(window_);
  if (image_ != nullptr) cairo_surface_destroy(image_);
}

void CWndShadow::SetParams(const ShadowParams& params) {
  params_ = params;
  if (status_ & kShown) RedrawShadow();
}

bool CWndShadow::ParentMaximizedOrMinimized() const {
  GdkWindow* gdk = gtk_widget_get_window(parent_);
  if (gdk == nullptr) return false;
  const GdkWindowState state = gdk_window_get_state(gdk);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED |
                   GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

void CWndShadow::RefreshVisibility(bool force_parent_visible) {
  status_ &= kEnabled;
  if (status_ & kEnabled) {
    if (force_parent_visible || gtk_widget_get_mapped(parent_)) {
      status_ |= kParentVisible;
      if (!ParentMaximizedOrMinimized() && gdk_screen_is_composited(screen_)) status_ |= kShown;
    }
  }
  if (status_ & kShown) {
    RedrawShadow();
    gtk_widget_show(window_);
  } else {
    Hide();
  }
}

void CWndShadow::Hide() {
  gtk_widget_hide(window_);
  placed_ = {};
}

int CWndShadow::Scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

void CWndShadow::RedrawShadow() {
  const Rect parent = parent_rect_();
  const int s = std::max(params_.size, 0);
  // Built in device pixels (a HiDPI screen has `scale` of them to a unit), so the rim is as
  // sharp as the window it surrounds; the window itself is placed and sized in units.
  const int scale = Scale();
  ShadowParams device = params_;
  device.size *= scale;
  device.sharpness *= scale;
  device.x_offset *= scale;
  device.y_offset *= scale;
  const ShadowImage image =
      BuildShadowBitmap({parent.Width() * scale, parent.Height() * scale, {}}, device);
  if (image_ != nullptr) cairo_surface_destroy(image_);
  image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(image.width, 1),
                                      std::max(image.height, 1));
  cairo_surface_set_device_scale(image_, scale, scale);
  image_scale_ = scale;
  cairo_surface_flush(image_);
  unsigned char* data = cairo_image_surface_get_data(image_);
  const int stride = cairo_image_surface_get_stride(image_);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                image.pixels.data() + static_cast<std::size_t>(y) * image.width,
                static_cast<std::size_t>(image.width) * 4);
  }
  cairo_surface_mark_dirty(image_);
  update_pending_ = false;

  const int left = parent.left + params_.x_offset - s;
  const int top = parent.top + params_.y_offset - s;
  const int width = image.width / scale, height = image.height / scale;
  placed_ = {left, top, left + width, top + height};
  gtk_window_move(GTK_WINDOW(window_), left, top);
  gtk_window_resize(GTK_WINDOW(window_), std::max(width, 1), std::max(height, 1));
  gtk_widget_queue_draw(window_);
}

Rect CWndShadow::ShownRect() const {
  if (!(status_ & kShown) || !gtk_widget_get_visible(window_)) return {};
  return placed_;
}

void CWndShadow::ScheduleRedraw() {
  if (redraw_source_ != 0) g_source_remove(redraw_source_);
  redraw_source_ = g_timeout_add(
      kGrowSettleMs,
      [](gpointer self) -> gboolean {
        auto* shadow = static_cast<CWndShadow*>(self);
        shadow->redraw_source_ = 0;
        if (shadow->status_ & kShown) shadow->RedrawShadow();
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean CWndShadow::OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* shadow = static_cast<CWndShadow*>(self);
  const bool resized = event->width != shadow->last_width_ || event->height != shadow->last_height_;
  if (!resized) {
    // A move: the image stays, the window follows.
    if (shadow->status_ & kShown) {
      const int s = std::max(shadow->params_.size, 0);
      const Rect parent = shadow->parent_rect_();
      const int left = parent.left + shadow->params_.x_offset - s;
      const int top = parent.top + shadow->params_.y_offset - s;
      shadow->placed_ = {left, top, left + shadow->placed_.Width(), top + shadow->placed_.Height()};
      gtk_window_move(GTK_WINDOW(shadow->window_), left, top);
    }
    return FALSE;
  }
  if (shadow->ParentMaximizedOrMinimized()) {
    shadow->status_ &= ~kShown;
    shadow->Hide();
  } else if (gtk_widget_get_mapped(shadow->parent_)) {
    shadow->status_ |= kParentVisible;
    const bool grew = event->width > shadow->last_width_ || event->height > shadow->last_height_;
    if (!(shadow->status_ & kShown)) {
      shadow->RefreshVisibility(false);
      shadow->update_pending_ = true;
    } else if (grew) {
      shadow->update_pending_ = true;
      shadow->ScheduleRedraw();
    } else {
      shadow->RedrawShadow();
    }
  }
  shadow->last_width_ = event->width;
  shadow->last_height_ = event->height;
  return FALSE;
}

gboolean CWndShadow::OnMap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shadow = static_cast<CWndShadow*>(self);
  shadow->update_pending_ = true;
  shadow->RefreshVisibility(true);
  return FALSE;
}

gboolean CWndShadow::OnUnmap(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shadow = static_cast<CWndShadow*>(self);
  shadow->status_ &= ~(kShown | kParentVisible);
  shadow->Hide();
  return FALSE;
}

gboolean CWndShadow::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  constexpr auto kRelevant = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED |
                             GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_WITHDRAWN;
  if (event->changed_mask & kRelevant) static_cast<CWndShadow*>(self)->RefreshVisibility(false);
  return FALSE;
}

void CWndShadow::OnScaleChanged(GObject*, GParamSpec*, gpointer self) {
  // The parent moved to a screen of another scale, or its screen's scale changed: the image
  // built for the old one would be enlarged (blurred) or shrunk there.
  auto* shadow = static_cast<CWndShadow*>(self);
  if (!(shadow->status_ & kShown) || shadow->image_scale_ == shadow->Scale()) return;
  // GDK resizes an override-redirect window for the new scale without resizing the surface
  // it draws through, which would then keep the old number of pixels (at scale 2, only the
  // top left quarter would show): a window made afresh has both right.
  shadow->Hide();
  gtk_widget_unrealize(shadow->window_);
  shadow->RefreshVisibility(false);
}

void CWndShadow::OnCompositedChanged(GdkScreen*, gpointer self) {
  static_cast<CWndShadow*>(self)->RefreshVisibility(false);
}

gboolean CWndShadow::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* shadow = static_cast<CWndShadow*>(self);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (shadow->image_ != nullptr) {
    cairo_set_source_surface(cr, shadow->image_, 0, 0);
  } else {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  }
  cairo_paint(cr);
  return TRUE;
}

void CWndShadow::OnRealize(GtkWidget* widget, gpointer) {
  // Input-transparent: clicks on the shadow (and through its hole) reach whatever lies
  // below it. GTK keeps a widget's input shape across resizes.
  cairo_region_t* empty = cairo_region_create();
  gtk_widget_input_shape_combine_region(widget, empty);
  cairo_region_destroy(empty);
}

}  // namespace tw::desktop::gtk
