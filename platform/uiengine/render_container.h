// The renderer's litehtml document_container: fonts and text through pango, painting
// through cairo, images decoded by gdk-pixbuf from bytes the loader hands over. Internal to
// the renderer; only renderer.cpp and its tests include it.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <litehtml/litehtml.h>

#include "platform/uiengine/box_effects.h"
#include "platform/uiengine/glyph_painter.h"
#include "platform/uiengine/renderer.h"
#include "platform/uiengine/style_index.h"
#include "platform/uiengine/text_field.h"

namespace tw::ui {

// Every document is drawn in this one packaged font (a CJK font: Chinese must render), so a
// view looks the same on every machine and reference images stay stable.
inline constexpr char kRenderFontFamily[] = "WenQuanYi Micro Hei";
inline constexpr char kRenderMonoFontFamily[] = "WenQuanYi Micro Hei Mono";
inline constexpr int kRenderDefaultFontSize = 14;

// Joins a url written in a document (or style sheet) to the url of that document: a url with
// a scheme stays as it is, "/x" drops the slash (the pack has no root above the documents),
// "." and ".." segments fold; without a base the url is taken as written.
std::string ResolveRenderUrl(const std::string& base, const std::string& url);

// litehtml has no gradients and would paint a gradient background black; we paint it in its
// first colour instead. "" when `value` is not a gradient.
std::string GradientFallbackColor(const std::string& value);

// Cuts text into the units litehtml wraps lines between: words between spaces, every CJK
// character on its own, with closing punctuation ("，", "。", "!") kept on the unit before it
// and opening punctuation ("（", "《") on the unit after it, so neither starts or ends a
// line alone. Spaces are reported one character at a time.
void SplitRenderText(const std::string& text,
                     const std::function<void(const std::string&)>& on_word,
                     const std::function<void(const std::string&)>& on_space);

class RenderContainer : public litehtml::document_container, public ShadowPainter {
 public:
  explicit RenderContainer(Renderer::Loader load);
  ~RenderContainer();
  RenderContainer(const RenderContainer&) = delete;
  RenderContainer& operator=(const RenderContainer&) = delete;

  void SetViewport(int width, int height) {
    width_ = width;
    height_ = height;
  }

  // litehtml::document_container
  litehtml::uint_ptr create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override { return kRenderDefaultFontSize; }
  const litehtml::tchar_t* get_default_font_name() const override { return kRenderFontFamily; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& size) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                    const litehtml::position& draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius,
                bool valid_x, bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes,
      const std::shared_ptr<litehtml::document>& doc) override;
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;
  litehtml::tstring resolve_color(const litehtml::tstring& color) const override;
  void split_text(const char* text, const std::function<void(const litehtml::tchar_t*)>& on_word,
                  const std::function<void(const litehtml::tchar_t*)>& on_space) override;

  // After every layout of `root`'s document: litehtml places words at whole pixels from
  // whole-pixel widths, so along a row the error grows word by word. Each word that follows
  // another on its line (directly or after a space) is drawn where the exact advances of
  // those before it put it, the same in every paint whatever its clip.
  void PlaceTextRuns(const litehtml::element::ptr& root);
  // Called before a document paints into a context and after it painted: painting state of
  // the previous paint is forgotten, and what waits to be painted is painted.
  void BeginPaint();
  void FinishPaint() { FlushBackground(); }
  // Paints a background that waits for its borders (draw_background): as it is, or with its
  // edge drawn in by `inset` (top, right, bottom, left) where opaque borders cover it.
  void FlushBackground(const double inset[4] = nullptr);

  // ShadowPainter: shadows under a box (blurred masks cached by shape), opacity groups.
  void PaintShadows(litehtml::uint_ptr hdc, const litehtml::position& border_box,
                    const litehtml::border_radiuses& radii,
                    const std::vector<BoxShadow>& shadows) override;
  void PaintInsetShadows(litehtml::uint_ptr hdc, const litehtml::position& padding_box,
                         const litehtml::border_radiuses& radii,
                         const std::vector<BoxShadow>& shadows) override;
  void SetBackgroundGradient(const LinearGradient* gradient) override { next_gradient_ = gradient; }
  void BeginEllipsis(litehtml::element& el, const litehtml::position& content_box) override;
  void EndEllipsis() override {
    if (!ellipses_.empty()) ellipses_.pop_back();
  }
  void BeginGroup(litehtml::uint_ptr hdc) override;
  void EndGroup(litehtml::uint_ptr hdc, double opacity) override;

  // Elements made from now on style themselves through this index (null: litehtml's own
  // elements, which try every rule). The index must outlive their documents.
  void SetStyleIndex(StyleIndex* index) { style_index_ = index; }

  // Text fields: the source of their editing state, their painting, and a point's offset.
  void SetFieldSource(Renderer::FieldSource source) { field_source_ = std::move(source); }
  std::optional<FieldPaintState> FieldState(std::uint64_t id) const;
  // Paints the shown text of a field into its content box: scrolled so the caret is in view,
  // selection highlighted, pre-edit underlined, caret drawn; the placeholder (in its own
  // colour) when empty. Returns the caret's box in document pixels.
  Box DrawField(cairo_t* cr, const litehtml::position& content, litehtml::uint_ptr font,
                litehtml::web_color color, const FieldPaintState& state,
                const std::string& placeholder, litehtml::web_color placeholder_color);
  // Byte offset in the shown text of `field` nearest to `x` pixels from the content box's
  // left edge.
  std::size_t FieldOffsetAt(litehtml::uint_ptr font, const TextField& field, int x);
  // The same for a laid-out element at document x; nullopt when it is not a text field.
  std::optional<std::size_t> FieldOffsetAtPoint(const litehtml::element::ptr& el, int x);
  std::optional<Box> FieldCaretBox(const litehtml::element::ptr& el);
  // A text field paints its text itself; its value is only what it shows when no field
  // source answers for it, so a new value needs no new element.
  bool IsTextField(const litehtml::element::ptr& el);
  void SetTextFieldValue(const litehtml::element::ptr& el, const std::string& value);

  // Drawing helpers shared with the form controls.
  void DrawCheckMark(cairo_t* cr, const litehtml::position& box, litehtml::web_color color);
  void DrawRadioDot(cairo_t* cr, const litehtml::position& box, litehtml::web_color color);

 private:
  struct Font;
  struct Clip {
    litehtml::position box;
    litehtml::border_radiuses radius;
  };

  // Saves the context and applies the clips litehtml asked for; pair with cairo_restore.
  void BeginDraw(cairo_t* cr) const;
  // The decoded image at a resolved url, loading it through the loader once.
  cairo_surface_t* Image(const std::string& url);
  std::optional<std::string> LoadOnce(const std::string& url);
  PangoLayout* NewLayout(const Font& font, const char* text) const;
  double ExactWidth(const Font& font, const char* text);
  // Paints a background; inset: how far inside the border box it stops, per side
  // (top, right, bottom, left), so that an opaque border covers its edge.
  void PaintBackground(cairo_t* cr, const litehtml::background_paint& bg, const double inset[4],
                       const LinearGradient* gradient);
  // A blurred shape (a rounded rectangle, or everything but it when `outside`) as an A8
  // mask with `margin` pixels of room on every side, cached by shape.
  // Radii: top-left x, y, top-right x, y, bottom-right x, y, bottom-left x, y.
  cairo_surface_t* BlurredMask(double w, double h, const double radii[8], double blur, int margin,
                               bool outside);

  Renderer::Loader load_;
  Renderer::FieldSource field_source_;
  StyleIndex* style_index_ = nullptr;
  PangoFontMap* font_map_ = nullptr;
  PangoContext* pango_ = nullptr;
  int width_ = 1;
  int height_ = 1;
  std::string base_url_;
  std::vector<Clip> clips_;
  std::map<litehtml::uint_ptr, std::unique_ptr<Font>> fonts_;
  std::uint64_t next_font_serial_ = 1;
  // Exact advance widths, key: font serial + text.
  std::unordered_map<std::string, double> text_widths_;
  // How far right of litehtml's whole-pixel place each text is drawn, by the text buffer it
  // draws from (its element's own).
  std::unordered_map<const char*, double> text_offsets_;
  GlyphPainter glyphs_;
  // Blurred shadow masks by shape (size, radii, blur), the most recent few.
  std::vector<std::pair<std::string, cairo_surface_t*>> shadow_masks_;
  // A background waits for its element's borders (see draw_background).
  std::optional<litehtml::background_paint> pending_background_;
  std::optional<LinearGradient> pending_gradient_;  // the waiting background's
  const LinearGradient* next_gradient_ = nullptr;
  // Boxes whose text ends in "…" where it overflows; the innermost last.
  struct Ellipsis {
    litehtml::position box;
    bool overflows = false;  // some text ends past the right edge
    bool placed = false;     // the "…" is drawn; what follows it on the line is not
    double at = 0;           // where that text started
  };
  std::vector<Ellipsis> ellipses_;
  cairo_t* pending_cr_ = nullptr;
  std::unordered_map<std::string, std::optional<std::string>> files_;
  std::unordered_map<std::string, cairo_surface_t*> images_;  // nullptr: not decodable
};

// The user-agent style sheet: HTML's default presentation as litehtml needs it spelled out,
// plus the look of the form controls the renderer draws itself.
extern const char kRenderMasterCss[];

}  // namespace tw::ui
