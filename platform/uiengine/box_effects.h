// What litehtml 0.6 lays out but never paints, painted by the renderer from the element's
// own declarations: `box-shadow` (outer shadows: offset, blur, spread, following the
// border radius; inset ones inside the padding box), `opacity` (the element and its content
// drawn as one group, then blended), `linear-gradient()` backgrounds and
// `text-overflow: ellipsis`. Internal to the renderer.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <litehtml/litehtml.h>

namespace tw::ui {

struct BoxShadow {
  double x = 0;
  double y = 0;
  double blur = 0;
  double spread = 0;
  litehtml::web_color color{0, 0, 0, 255};
  bool inset = false;
};

struct GradientStop {
  litehtml::web_color color;
  double position = -1;  // 0..1 along the line; -1: spread evenly between its neighbours
};

struct LinearGradient {
  // The direction as an angle (0: upwards, 90: to the right); towards a corner when
  // `corner_x`/`corner_y` are set (-1/1: left/right, top/bottom), the angle then follows
  // from the box's shape.
  double angle = 180;
  int corner_x = 0;
  int corner_y = 0;
  std::vector<GradientStop> stops;  // positions resolved, ascending
};

struct BoxEffects {
  std::vector<BoxShadow> shadows;  // as written: the first is painted on top
  double opacity = 1;
  std::optional<LinearGradient> gradient;  // the background image
  bool ellipsis = false;  // text-overflow: ellipsis on a box that clips its overflow
};

// Parses a `box-shadow` value ("0 4px 12px rgba(0,0,0,.3), inset 0 0 0 1px #fff"); lengths
// in px or em (of `font_size`); a shadow without a colour takes `current_color`. Nothing
// for "none" or a value that does not parse (as browsers drop the whole declaration).
std::vector<BoxShadow> ParseBoxShadows(const std::string& value, int font_size,
                                       litehtml::web_color current_color,
                                       litehtml::document_container* container);
// "linear-gradient(to right, #0ca4f3, #6cc6ff 80%)": a direction (angle in deg, turn or rad,
// or `to` a side or corner) and two or more colour stops; lengths along the line are not
// taken. nullopt for anything else.
std::optional<LinearGradient> ParseLinearGradient(const std::string& value,
                                                  litehtml::document_container* container);
// The gradient's line across a box of this size: start and end points from its top-left.
void GradientLine(const LinearGradient& gradient, double width, double height, double& x0,
                  double& y0, double& x1, double& y1);
// A number or a percentage, clamped to 0..1; 1 when it does not parse.
double ParseOpacity(const std::string& value);

// How far the outer shadows reach beyond the border box on each side (top, right, bottom,
// left), for repainting what they cover.
litehtml::margins ShadowOutsets(const std::vector<BoxShadow>& shadows);

// The element's effects as its style holds them (after parse_styles).
BoxEffects EffectsOf(litehtml::element& el);

// The area an element paints: its border box, plus the reach of its shadows when it is an
// element made with effects.
litehtml::position InkBox(const litehtml::element& el, const litehtml::position& border_box);

// Blurs an A8 image in place: three box blurs along each axis approximate a Gaussian of
// this sigma (the box sizes SVG's feGaussianBlur uses).
void GaussianBlurA8(cairo_surface_t* mask, double sigma);

// Paints the outer shadows of a border box with these radii, under the box (never inside
// it). `hdc` is the cairo context; the container clips as for any other drawing.
class ShadowPainter {
 public:
  virtual ~ShadowPainter() = default;
  virtual void PaintShadows(litehtml::uint_ptr hdc, const litehtml::position& border_box,
                            const litehtml::border_radiuses& radii,
                            const std::vector<BoxShadow>& shadows) = 0;
  // Inset shadows, inside the padding box with these (inner) radii.
  virtual void PaintInsetShadows(litehtml::uint_ptr hdc, const litehtml::position& padding_box,
                                 const litehtml::border_radiuses& radii,
                                 const std::vector<BoxShadow>& shadows) = 0;
  // The gradient the next background is painted with instead of its colour (null: none).
  virtual void SetBackgroundGradient(const LinearGradient* gradient) = 0;
  // Until EndEllipsis: when the text of `el` runs past `content_box`'s right edge, it ends
  // in "…" inside it.
  virtual void BeginEllipsis(litehtml::element& el, const litehtml::position& content_box) = 0;
  virtual void EndEllipsis() = 0;
  // Starts drawing into a group that EndGroup blends into what lies below at `opacity`.
  virtual void BeginGroup(litehtml::uint_ptr hdc) = 0;
  virtual void EndGroup(litehtml::uint_ptr hdc, double opacity) = 0;
};

class HasEffects {
 public:
  virtual ~HasEffects() = default;
  virtual const BoxEffects& Effects() const = 0;
};

// An element of litehtml's class Base that paints its shadows and opacity. Opacity: the
// first call to draw the element (its background, from its parent's pass) draws the element
// and everything inside it into a group; the parent's later passes over its content then
// find it drawn.
template <typename Base>
class EffectsTag : public Base, public HasEffects {
 public:
  using Base::Base;

  const BoxEffects& Effects() const override { return effects_; }

  void parse_styles(bool is_reparse = false) override {
    Base::parse_styles(is_reparse);
    effects_ = EffectsOf(*this);
  }

  void draw_background(litehtml::uint_ptr hdc, int x, int y,
                       const litehtml::position* clip) override {
    auto* painter = dynamic_cast<ShadowPainter*>(this->get_document()->container());
    const bool boxed = this->get_display() != litehtml::display_inline &&
                       this->get_display() != litehtml::display_table_row;
    litehtml::position box = this->m_pos;
    box.x += x;
    box.y += y;
    box += this->m_padding;
    const litehtml::position padding_box = box;
    box += this->m_borders;
    const litehtml::border_radiuses radii =
        this->m_css_borders.radius.calc_percents(box.width, box.height);
    const bool shown = clip == nullptr || InkBox(*this, box).does_intersect(clip);
    if (painter != nullptr && !effects_.shadows.empty() && boxed && shown) {
      painter->PaintShadows(hdc, box, radii, effects_.shadows);
    }
    if (painter != nullptr && effects_.gradient)
      painter->SetBackgroundGradient(&*effects_.gradient);
    Base::draw_background(hdc, x, y, clip);
    if (painter != nullptr && effects_.gradient) painter->SetBackgroundGradient(nullptr);
    if (painter != nullptr && boxed && shown &&
        std::any_of(effects_.shadows.begin(), effects_.shadows.end(),
                    [](const BoxShadow& s) { return s.inset; })) {
      litehtml::border_radiuses inner = radii;
      inner -= this->m_borders;
      painter->PaintInsetShadows(hdc, padding_box, inner, effects_.shadows);
    }
  }

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    if (!Grouped()) return Base::draw(hdc, x, y, clip);
    if (effects_.opacity <= 0) return;
    auto* painter = dynamic_cast<ShadowPainter*>(this->get_document()->container());
    if (painter == nullptr) return Base::draw(hdc, x, y, clip);
    painter->BeginGroup(hdc);
    in_group_ = true;
    Base::draw(hdc, x, y, clip);
    Base::draw_stacking_context(hdc, x, y, clip, true);
    if (this->get_element_position() == litehtml::element_position_static) {
      // Positioned elements inside a static one belong to an ancestor's list: draw them
      // here, each z-index in order, as the ancestor would.
      std::vector<int> zindexes;
      PositionedZ(*this, zindexes);
      std::sort(zindexes.begin(), zindexes.end());
      zindexes.erase(std::unique(zindexes.begin(), zindexes.end()), zindexes.end());
      for (int z : zindexes) Base::draw_children(hdc, x, y, clip, litehtml::draw_positioned, z);
    }
    in_group_ = false;
    painter->EndGroup(hdc, effects_.opacity);
  }

  void draw_stacking_context(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                             bool with_positioned) override {
    if (Grouped() && !in_group_) return;
    Base::draw_stacking_context(hdc, x, y, clip, with_positioned);
  }

  void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                     litehtml::draw_flag flag, int zindex) override {
    if (Grouped() && !in_group_) return;
    auto* painter = effects_.ellipsis
                        ? dynamic_cast<ShadowPainter*>(this->get_document()->container())
                        : nullptr;
    if (painter == nullptr) return Base::draw_children(hdc, x, y, clip, flag, zindex);
    litehtml::position content = this->m_pos;
    content.x += x;
    content.y += y;
    painter->BeginEllipsis(*this, content);
    Base::draw_children(hdc, x, y, clip, flag, zindex);
    painter->EndEllipsis();
  }

 private:
  bool Grouped() const { return effects_.opacity < 1; }

  static void PositionedZ(const litehtml::element& el, std::vector<int>& out) {
    for (std::size_t i = 0; i < el.get_children_count(); ++i) {
      const litehtml::element::ptr child = el.get_child(static_cast<int>(i));
      if (!child) continue;
      if (child->is_positioned()) {
        out.push_back(child->get_zindex());
      } else {
        PositionedZ(*child, out);
      }
    }
  }

  BoxEffects effects_;
  bool in_group_ = false;
};

}  // namespace tw::ui
