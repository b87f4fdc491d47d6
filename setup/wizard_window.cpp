/*
 * Puts the wizard on screen with GTK. DecodePicture, PangoText and SaveBitmapPng connect cairo,
 * Pango and GdkPixbuf to Bitmap and TextPainter. WizardWindow shows WizardPages::Render in a
 * drawing area of a borderless window, with a native entry over page 1, and routes mouse events to
 * WizardPages. It also connects page buttons to TMain_Frm handlers and can replay a command script
 * on a 30 ms timer. WizardHost forwards the host calls to one WizardWindow.
 */
#include "setup/wizard_window.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "setup/wizard_pages.h"

namespace tw::setup {
namespace {

// A cairo surface over a bitmap's pixels (the same premultiplied ARGB layout).
cairo_surface_t* SurfaceOf(Bitmap& bitmap) {
  // The surface uses the bitmap's pixels in place with a stride of width * 4, so the bitmap must
  // stay alive and unresized until the surface is destroyed.
  return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.data()),
                                             CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height(),
                                             bitmap.width() * 4);
}

class PangoText : public TextPainter {
 public:
  // A 1 x 1 scratch surface gives Measure a cairo context without any target bitmap.
  PangoText() {
    scratch_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cr_ = cairo_create(scratch_);
  }
  ~PangoText() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(scratch_);
  }
  // Measures with no width limit, so the size is that of the whole unwrapped text in pixels.
  TextSize Measure(const std::string& text, const Font& font) override {
    PangoLayout* layout = Layout(cr_, text, font, 0);
    TextSize size;
    pango_layout_get_pixel_size(layout, &size.width, &size.height);
    g_object_unref(layout);
    return size;
  }
  void Draw(Bitmap& target, int x, int y, const std::string& text, const Font& font,
            std::uint32_t colour, int max_width) override {
    // Nothing is drawn into an empty bitmap.
    if (target.empty()) return;
    // A surface and context are made over the target for every call. The flush before destruction
    // completes the drawing into the bitmap's pixels.
    cairo_surface_t* s = SurfaceOf(target);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = Layout(cr, text, font, max_width);
    // colour is ARGB with alpha in the top byte: 0xFFFFFFFF is opaque white and 0x00FFFFFF draws
    // nothing.
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                          (colour & 0xFF) / 255.0, (colour >> 24) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  }

 private:
  // An empty family falls back to kWizardFont. The size is absolute pixels, and a positive
  // max_width cuts the text with an ellipsis at its end.
  static PangoLayout* Layout(cairo_t* cr, const std::string& text, const Font& font,
                             int max_width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc =
        pango_font_description_from_string(font.family.empty() ? kWizardFont : font.family.c_str());
    pango_font_description_set_absolute_size(desc, font.pixel_size * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout, text.c_str(), -1);
    if (max_width > 0) {
      pango_layout_set_width(layout, max_width * PANGO_SCALE);
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    return layout;
  }
  cairo_surface_t* scratch_;
  cairo_t* cr_;
};

// Read cursor over the PNG bytes for cairo's stream reader.
struct PngReader {
  const std::string* bytes;
  std::size_t at = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // When fewer than length bytes remain, a truncated PNG returns a read error instead of reading
  // past the end.
  if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// Copies row by row because the surface stride can exceed w * 4. RGB24 leaves the top byte
// undefined, so it is forced to opaque.
Bitmap FromSurface(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const bool opaque = cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24;
  Bitmap out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      out.at(x, y) = opaque ? (px | 0xFF000000u) : px;
    }
  }
  return out;
}

// GdkPixbuf holds straight RGB(A) bytes, and they are premultiplied with rounding: for c = 200 and
// a = 128, (25600 + 127) / 255 gives 100.
Bitmap FromPixbuf(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* pixels = gdk_pixbuf_read_pixels(pb);
  Bitmap out(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * n;
      const std::uint32_t a = alpha ? p[3] : 255;
      auto pre = [a](guchar c) { return (static_cast<std::uint32_t>(c) * a + 127) / 255; };
      out.at(x, y) = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  return out;
}

}  // namespace

// PNG goes through cairo's stream reader and JPEG through a GdkPixbuf loader; any other bytes give
// an empty bitmap.
Bitmap DecodePicture(const std::string& bytes) {
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
    PngReader reader{&bytes};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    Bitmap out;
    // On a failed decode the bitmap stays empty, and the surface is destroyed in either case.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) out = FromSurface(s);
    cairo_surface_destroy(s);
    return out;
  }
  if (bytes.size() < 3 || bytes.compare(0, 3, "\xFF\xD8\xFF") != 0) return {};
  // The loader fills a truncated JPEG's missing rows with grey and calls it done: a whole
  // picture ends with its end-of-image marker (ITU T.81, B.2.1).
  if (bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") != 0) return {};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
  if (!loader) return {};
  Bitmap out;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                          bytes.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  // The loader is closed on every path before it is released.
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  // A truncated JPEG still yields a partly filled picture: only a whole one is used.
  if (ok) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) out = FromPixbuf(pb);
  }
  g_object_unref(loader);
  return out;
}

std::unique_ptr<TextPainter> MakeTextPainter() { return std::make_unique<PangoText>(); }

bool SaveBitmapPng(const Bitmap& bitmap, const std::string& path) {
  // SurfaceOf needs writable pixels, so the const bitmap is copied first.
  Bitmap copy = bitmap;
  cairo_surface_t* s = SurfaceOf(copy);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// Also initialises GTK when it returns true; without a usable display it returns false.
bool WizardDisplayAvailable() { return gtk_init_check(nullptr, nullptr); }

// ------------------------------------------------------------------ the window

class WizardWindow {
 public:
  // text_ is created first because pages_ keeps a reference to it.
  WizardWindow() {
    text_ = MakeTextPainter();
    pages_ = std::make_unique<WizardPages>(*text_, &DecodePicture);
    // area_ is still null until a few lines below; the check keeps repaint requests before that
    // harmless.
    pages_->invalidate = [this] {
      if (area_) gtk_widget_queue_draw(area_);
    };

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kAppTitle);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window_), fixed);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, kWizardWidth, kWizardHeight);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    gtk_fixed_put(GTK_FIXED(fixed), area_, 0, 0);

    // SetupPath_edt: a native entry over the page, white 16 px text on the page's blue.
    entry_ = gtk_entry_new();
    gtk_widget_set_name(entry_, "SetupPath_edt");
    gtk_widget_set_size_request(entry_, kSetupPathRect.width, kSetupPathRect.height);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css,
        "#SetupPath_edt { background: #0CA4F3; color: #FFFFFF; caret-color: #FFFFFF;"
        " font-family: \"WenQuanYi Micro Hei\"; font-size: 16px; border: 1px solid #D0D0D0;"
        " border-radius: 0; box-shadow: none; min-height: 0; padding: 0 6px; }"
        " #SetupPath_edt selection { background: #FFFFFF; color: #0CA4F3; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(entry_, "changed", G_CALLBACK(OnEntryChanged), this);
    gtk_fixed_put(GTK_FIXED(fixed), entry_, kSetupPathRect.left, kSetupPathRect.top);
    // Everything is shown except the entry, which ShowPage reveals on page 1 only.
    gtk_widget_show_all(fixed);
    gtk_widget_hide(entry_);
    gtk_widget_realize(window_);
  }

  // The script timer is removed first so it cannot fire on a destroyed object. Pending events are
  // then drained so the destroyed window is processed.
  ~WizardWindow() {
    if (script_source_) g_source_remove(script_source_);
    gtk_widget_destroy(window_);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  void Attach(TMain_Frm& form) {
    form_ = &form;
    SetEntryText(form.install_dir());
    // The buttons that start work are ignored while the install runs (the loop that keeps
    // the window alive between files would otherwise start a second one).
    auto action = [this](void (TMain_Frm::*handler)()) {
      return [this, handler] {
        if (busy_) return;
        busy_ = true;
        SyncOptions();
        (form_->*handler)();
        busy_ = false;
        SetEntryText(form_->install_dir());
      };
    };
    pages_->JXButton1.OnClick = action(&TMain_Frm::JXButton1Click);
    pages_->JXButton9.OnClick = action(&TMain_Frm::JXButton9Click);
    pages_->JXButton10.OnClick = action(&TMain_Frm::JXButton10Click);
    pages_->JXButton11.OnClick = action(&TMain_Frm::JXButton11Click);
    pages_->JXButton2.OnClick = action(&TMain_Frm::JXButton2Click);
    pages_->JXButton4.OnClick = action(&TMain_Frm::JXButton4Click);
    // Every page's close button calls JXButton5Click. They bypass busy_, so closing is offered
    // during the install too.
    for (TJXButton* close :
         {&pages_->JXButton5, &pages_->JXButton3, &pages_->JXButton6, &pages_->JXButton7}) {
      close->OnClick = [this] { form_->JXButton5Click(); };
    }
  }

  void Show() {
    // Once Close has run, the window is never shown again.
    if (closed_) return;
    gtk_widget_show(window_);
  }

  void ShowPage(int index) {
    pages_->ShowPage(index);
    // The entry is hidden for every index except 1, even one that WizardPages ignores.
    if (index == 1) {
      gtk_widget_show(entry_);
    } else {
      gtk_widget_hide(entry_);
    }
  }

  void SetProgress(int percent, const std::string& label) { pages_->SetProgress(percent, label); }

  // closed_ also stops Run from entering the loop and ends the script timer. gtk_main_quit is
  // called only inside a running main loop.
  void Close() {
    closed_ = true;
    gtk_widget_hide(window_);
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // Returns an empty string on cancel or when no file name comes back.
  std::string BrowseForFolder() {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
        GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
    std::string chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  // Blank lines and lines starting with '#' are dropped. An unreadable file gives no lines, so the
  // timer stops on its first tick. The result is always 0.
  int Run(const std::string& script) {
    if (!script.empty()) {
      std::ifstream in(script);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') script_.push_back(line);
      }
      script_source_ = g_timeout_add(30, OnScriptTick, this);
    }
    if (!closed_) gtk_main();
    return 0;
  }

 private:
  // Identical text is not set again. syncing_ keeps OnEntryChanged from writing a programmatic
  // update back to the form.
  void SetEntryText(const std::string& text) {
    if (text == gtk_entry_get_text(GTK_ENTRY(entry_))) return;
    syncing_ = true;
    gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
    syncing_ = false;
  }
  void SyncOptions() {
    form_->set_options(pages_->RzCheckBox1.Checked(), pages_->RzCheckBox2.Checked(),
                       pages_->RzCheckBox3.Checked());
  }

  // Draws the whole window, the native entry included, into an ARGB surface sized like its
  // allocation.
  bool Screenshot(const std::string& path) {
    const int w = gtk_widget_get_allocated_width(window_);
    const int h = gtk_widget_get_allocated_height(window_);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(window_, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  }

  // One command a tick. A click may run the whole install, during which ticks keep
  // coming from the install's own loop: those run the commands after it, but never a
  // second click.
  bool StepScript() {
    // Returning false ends the timer once every line has run.
    if (next_ >= script_.size()) {
      script_source_ = 0;
      return false;
    }
    // The first word is the command and the rest of the line, without leading spaces, is the
    // argument: "click JXButton1" gives "click" and "JXButton1".
    std::istringstream in(script_[next_]);
    std::string command, arg;
    in >> command;
    std::getline(in >> std::ws, arg);
    // Stays on this line, re-checked each tick, until the page matches or 60 s have passed since
    // the first check; then it logs and moves on. A non-number argument means page 0.
    if (command == "wait-page") {
      if (wait_started_ == 0) wait_started_ = g_get_monotonic_time();
      if (pages_->page() != std::atoi(arg.c_str())) {
        if (g_get_monotonic_time() - wait_started_ < 60 * G_USEC_PER_SEC) return true;
        std::fprintf(stderr, "script: page %s never showed\n", arg.c_str());
      }
      wait_started_ = 0;
      ++next_;
      return true;
    }
    if (command == "wait-progress") {
      if (wait_started_ == 0) wait_started_ = g_get_monotonic_time();
      // Needs the progress page and at least that percent; the same 60 s limit applies.
      if (pages_->page() != 2 || pages_->percent() < std::atoi(arg.c_str())) {
        if (g_get_monotonic_time() - wait_started_ < 60 * G_USEC_PER_SEC) return true;
        std::fprintf(stderr, "script: progress %s%% never showed\n", arg.c_str());
      }
      wait_started_ = 0;
      ++next_;
      return StepScript();  // the next command sees the install as it is now
    }
    if (command == "click") {
      // While an earlier click is still running, the line waits.
      if (in_click_) return true;
      // next_ advances before the click runs, so ticks during the install go on to the following
      // lines.
      ++next_;
      // From an idle of its own, so that this timer keeps ticking while the click runs.
      in_click_ = true;
      click_name_ = arg;
      g_idle_add(OnScriptClick, this);
      return true;
    }
    // Each of the remaining commands runs at once and takes one tick. "type" sets the entry text,
    // which reaches the form through OnEntryChanged.
    ++next_;
    if (command == "type") {
      gtk_entry_set_text(GTK_ENTRY(entry_), arg.c_str());
    } else if (command == "screenshot") {
      if (!Screenshot(arg)) std::fprintf(stderr, "script: cannot write %s\n", arg.c_str());
    } else if (command == "close") {
      form_->JXButton5Click();
    } else {
      std::fprintf(stderr, "script: unknown command %s\n", command.c_str());
    }
    return true;
  }

  static gboolean OnScriptClick(gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    if (!w->pages_->ClickButton(w->click_name_)) {
      std::fprintf(stderr, "script: no button %s\n", w->click_name_.c_str());
    }
    // Cleared only after ClickButton returns, that is, after the whole handler, so a second click
    // waits for the first.
    w->in_click_ = false;
    return G_SOURCE_REMOVE;
  }

  static gboolean OnScriptTick(gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    // A closed window stops the script.
    if (w->closed_) {
      w->script_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (!w->StepScript()) {
      w->script_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    // Every draw renders the page afresh; frame outlives the surface, which is destroyed before
    // return.
    Bitmap frame = w->pages_->Render();
    cairo_surface_t* s = SurfaceOf(frame);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(s);
    return TRUE;
  }

  // GDK button 1 is left and 3 is right; any other number maps to middle.
  static MouseButton ButtonOf(guint button) {
    return button == 1   ? MouseButton::kLeft
           : button == 3 ? MouseButton::kRight
                         : MouseButton::kMiddle;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    static_cast<WizardWindow*>(self)->pages_->MouseMove(static_cast<int>(e->x),
                                                        static_cast<int>(e->y));
    return TRUE;
  }

  static gboolean OnPress(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    const int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
    // GDK sends GDK_2BUTTON_PRESS after the second ordinary press, so a double click also arrives
    // as two presses. Triple presses are ignored.
    if (e->type == GDK_2BUTTON_PRESS) {
      w->pages_->DoubleClick(x, y);
      return TRUE;
    }
    if (e->type != GDK_BUTTON_PRESS) return TRUE;
    // Only a left press that hits no control starts the window drag.
    if (!w->pages_->MouseDown(x, y, ButtonOf(e->button)) && e->button == 1) {
      // The background drags the borderless window.
      gtk_window_begin_move_drag(GTK_WINDOW(w->window_), static_cast<gint>(e->button),
                                 static_cast<gint>(e->x_root), static_cast<gint>(e->y_root),
                                 e->time);
    }
    return TRUE;
  }

  static gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
    static_cast<WizardWindow*>(self)->pages_->MouseUp(static_cast<int>(e->x),
                                                      static_cast<int>(e->y), ButtonOf(e->button));
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
    static_cast<WizardWindow*>(self)->pages_->MouseLeaveWindow();
    // FALSE lets other handlers see the leave event too.
    return FALSE;
  }

  // TRUE stops GTK from destroying the window. Closing goes through the form's close handler, and
  // nothing happens before Attach.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    if (w->form_) w->form_->JXButton5Click();
    return TRUE;
  }

  static void OnEntryChanged(GtkEditable*, gpointer self) {
    auto* w = static_cast<WizardWindow*>(self);
    // The install directory is the entry's text, read afresh whenever it is used.
    if (!w->syncing_ && w->form_)
      w->form_->set_install_dir(gtk_entry_get_text(GTK_ENTRY(w->entry_)));
  }

  // Declared before pages_ so it is destroyed after it, since pages_ keeps a reference to it.
  std::unique_ptr<TextPainter> text_;
  std::unique_ptr<WizardPages> pages_;
  TMain_Frm* form_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* entry_ = nullptr;
  // True while a form handler started by a page button is running.
  bool busy_ = false;
  bool closed_ = false;
  bool syncing_ = false;
  std::vector<std::string> script_;
  // Index of the next script line to run.
  std::size_t next_ = 0;
  bool in_click_ = false;
  std::string click_name_;
  // Zero means no wait is in progress; it is set on the first check of a wait line.
  gint64 wait_started_ = 0;
  // Zero when no script timer is active.
  guint script_source_ = 0;
};

// ------------------------------------------------------------------ the host

WizardHost::WizardHost() : window_(std::make_unique<WizardWindow>()) {}
WizardHost::~WizardHost() = default;

void WizardHost::Attach(TMain_Frm& form) { window_->Attach(form); }
int WizardHost::Run(const std::string& script) { return window_->Run(script); }
void WizardHost::ShowWindow() { window_->Show(); }
void WizardHost::ShowPage(int index) { window_->ShowPage(index); }
void WizardHost::SetProgress(int percent, const std::string& label) {
  window_->SetProgress(percent, label);
}
// Runs pending events without blocking. Called from within the install, this lets the window
// repaint and script ticks keep coming.
void WizardHost::ProcessMessages() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}
void WizardHost::CloseWindow() {
  // The base class runs first, then the window is hidden and the main loop left.
  PlatformHost::CloseWindow();
  window_->Close();
}
std::string WizardHost::BrowseForFolder() { return window_->BrowseForFolder(); }
BoxResult WizardHost::MessageBox(const std::string& text, const std::string& caption,
                                 BoxButtons buttons, BoxIcon icon) {
  // Message boxes come from PlatformHost and not from this window.
  return PlatformHost::MessageBox(text, caption, buttons, icon);
}

}  // namespace tw::setup
