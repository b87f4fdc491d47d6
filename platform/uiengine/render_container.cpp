#include "platform/uiengine/render_container.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include <litehtml/el_text.h>

namespace tw::ui {
namespace {

constexpr double kEllipseKappa = 0.5522847498;  // Bezier control distance for a quarter ellipse
constexpr int kUnbounded = 1 << 22;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void SetColor(cairo_t* cr, litehtml::web_color color) {
  cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                        color.alpha / 255.0);
}

struct Radii {
  double tlx = 0, tly = 0, trx = 0, try_ = 0, brx = 0, bry = 0, blx = 0, bly = 0;
};

Radii ToRadii(const litehtml::border_radiuses& r) {
  return {double(r.top_left_x),    double(r.top_left_y),     double(r.top_right_x),
          double(r.top_right_y),   double(r.bottom_right_x), double(r.bottom_right_y),
          double(r.bottom_left_x), double(r.bottom_left_y)};
}

// Rounded rectangle with elliptical corners; radii that do not fit are scaled down together
// as CSS backgrounds and borders require.
void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, Radii r) {
  if (w <= 0 || h <= 0) return;
  double f = 1.0;
  auto fit = [&f](double side, double a, double b) {
    if (a + b > side && a + b > 0) f = std::min(f, side / (a + b));
  };
  fit(w, r.tlx, r.trx);
  fit(w, r.blx, r.brx);
  fit(h, r.tly, r.bly);
  fit(h, r.try_, r.bry);
  r = {r.tlx * f, r.tly * f, r.trx * f, r.try_ * f, r.brx * f, r.bry * f, r.blx * f, r.bly * f};
  if (r.tlx + r.tly + r.trx + r.try_ + r.brx + r.bry + r.blx + r.bly == 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  const double k = kEllipseKappa;
  cairo_new_sub_path(cr);
  cairo_move_to(cr, x + r.tlx, y);
  cairo_line_to(cr, x + w - r.trx, y);
  cairo_curve_to(cr, x + w - r.trx + r.trx * k, y, x + w, y + r.try_ - r.try_ * k, x + w,
                 y + r.try_);
  cairo_line_to(cr, x + w, y + h - r.bry);
  cairo_curve_to(cr, x + w, y + h - r.bry + r.bry * k, x + w - r.brx + r.brx * k, y + h,
                 x + w - r.brx, y + h);
  cairo_line_to(cr, x + r.blx, y + h);
  cairo_curve_to(cr, x + r.blx - r.blx * k, y + h, x, y + h - r.bly + r.bly * k, x, y + h - r.bly);
  cairo_line_to(cr, x, y + r.tly);
  cairo_curve_to(cr, x, y + r.tly - r.tly * k, x + r.tlx - r.tlx * k, y, x + r.tlx, y);
  cairo_close_path(cr);
}

// The rounded rectangle inset per side (top, right, bottom, left); each corner's radii
// shrink by the insets of the sides that meet there.
void InsetRoundedRectPath(cairo_t* cr, double x, double y, double w, double h, const Radii& r,
                          const double inset[4]) {
  const double t = inset[0], ri = inset[1], b = inset[2], l = inset[3];
  RoundedRectPath(cr, x + l, y + t, w - l - ri, h - t - b,
                  {std::max(0.0, r.tlx - l), std::max(0.0, r.tly - t), std::max(0.0, r.trx - ri),
                   std::max(0.0, r.try_ - t), std::max(0.0, r.brx - ri), std::max(0.0, r.bry - b),
                   std::max(0.0, r.blx - l), std::max(0.0, r.bly - b)});
}

bool Visible(const litehtml::border& b) {
  return b.width > 0 && b.style != litehtml::border_style_none &&
         b.style != litehtml::border_style_hidden && b.color.alpha > 0;
}

bool SameLook(const litehtml::border& a, const litehtml::border& b) {
  return a.width == b.width && a.style == b.style && a.color.red == b.color.red &&
         a.color.green == b.color.green && a.color.blue == b.color.blue &&
         a.color.alpha == b.color.alpha;
}

// gdk-pixbuf holds straight RGBA bytes; cairo wants premultiplied native-endian ARGB.
cairo_surface_t* SurfaceFromPixbuf(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return nullptr;
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* out = cairo_image_surface_get_data(surface);
  const int out_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guchar* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    auto* dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(y) * out_stride);
    for (int x = 0; x < width; ++x, src += channels) {
      const std::uint32_t a = alpha ? src[3] : 255;
      auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      dst[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Device pixels to a unit of the surface `cr` draws on: 2 in a HiDPI window.
double DeviceScale(cairo_t* cr) {
  double x = 1, y = 1;
  cairo_surface_get_device_scale(cairo_get_group_target(cr), &x, &y);
  return std::min(x, y);
}

// The picture drawn for screens of twice the pixels: "img/a.png" -> "img/a@2x.png"; empty
// for an address that has no such variant (inline data).
std::string TwiceThePixelsUrl(const std::string& url) {
  if (url.rfind("data:", 0) == 0) return "";
  const std::size_t slash = url.find_last_of('/');
  const std::size_t dot = url.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return url + "@2x";
  return url.substr(0, dot) + "@2x" + url.substr(dot);
}

// A PNG is decoded by cairo straight into the surface that is drawn: no pixbuf beside it
// (a full-window background would be held twice while decoding) and no pass converting
// it. Nothing when cairo cannot read it.
cairo_surface_t* DecodePng(const std::string& bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < sizeof kSignature ||
      std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
    return nullptr;
  }
  struct Reader {
    const std::string& bytes;
    std::size_t pos = 0;
  } reader{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes.size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->pos, length);
        r->pos += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return surface;
}

cairo_surface_t* DecodeImage(const std::string& bytes) {
  if (cairo_surface_t* png = DecodePng(bytes)) return png;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &error);
  if (error != nullptr) g_clear_error(&error);
  // A loader must always be closed, also after a failed write.
  ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
  if (error != nullptr) g_clear_error(&error);
  cairo_surface_t* surface = nullptr;
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      surface = SurfaceFromPixbuf(pixbuf);
    }
  }
  g_object_unref(loader);
  return surface;
}

bool IsTextInputType(const std::string& type) {
  return type == "text" || type == "password" || type == "email" || type == "tel" ||
         type == "number" || type == "search" || type == "url";
}

// <input>: litehtml lays it out as an inline-block (see the master style sheet); check marks
// are painted here, and so is the whole content of a text field (text, caret, selection,
// pre-edit) from its editing state, which changes without a new layout. Buttons show their
// text as a child text the container adds.
class FormControl : public litehtml::html_tag {
 public:
  FormControl(const std::shared_ptr<litehtml::document>& doc, RenderContainer* container,
              std::string type, bool checked)
      : html_tag(doc), container_(container), type_(std::move(type)), checked_(checked) {}

  // A text field: its data-tw-id (0: none), its placeholder and the value it shows when no
  // field source answers for it.
  void MakeTextField(std::uint64_t id, std::string placeholder, const std::string& value) {
    text_field_ = true;
    id_ = id;
    placeholder_ = std::move(placeholder);
    fallback_.SetSecret(type_ == "password");
    fallback_.SetText(value);
  }
  bool IsTextField() const { return text_field_; }
  void SetFallbackText(const std::string& value) { fallback_.SetText(value); }

  // litehtml matches no ::placeholder rule; a text field looks for them itself: the rules
  // whose selector, without ::placeholder, matches the field give the placeholder's colour
  // (the sheet is in cascade order, so the last one wins).
  void apply_stylesheet(const litehtml::css& stylesheet) override {
    html_tag::apply_stylesheet(stylesheet);
    if (!text_field_) return;
    for (const auto& rule : stylesheet.selectors()) {
      auto& attrs = rule->m_right.m_attrs;
      const auto pseudo = std::find_if(attrs.begin(), attrs.end(), [](const auto& a) {
        return a.condition == litehtml::select_pseudo_element && Lower(a.val) == "placeholder";
      });
      if (pseudo == attrs.end() || !rule->is_media_valid()) continue;
      litehtml::css_selector without(*rule);
      without.m_right.m_attrs.erase(without.m_right.m_attrs.begin() + (pseudo - attrs.begin()));
      if (select(without, true) == litehtml::select_no_match) continue;
      litehtml::style declarations;
      declarations.add(rule->m_style.c_str(), rule->m_baseurl.c_str(), this);
      if (const char* color = declarations.get_property("color")) {
        placeholder_color_ = litehtml::web_color::from_string(color, get_document()->container());
      }
    }
  }

  void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override {
    html_tag::draw(hdc, x, y, clip);
    auto* cr = reinterpret_cast<cairo_t*>(hdc);
    if (text_field_) {
      litehtml::position content = m_pos;
      content.x += x;
      content.y += y;
      caret_box_ = container_->DrawField(cr, content, get_font(), get_color("color", true), State(),
                                         placeholder_, placeholder_color_);
      return;
    }
    if (!checked_ || (type_ != "checkbox" && type_ != "radio")) return;
    litehtml::position box = m_pos;
    box.x += x;
    box.y += y;
    box += m_padding;
    const litehtml::web_color color = get_color("color", true);
    if (type_ == "checkbox") {
      container_->DrawCheckMark(cr, box, color);
    } else {
      container_->DrawRadioDot(cr, box, color);
    }
  }

  std::size_t ShownOffsetAt(int document_x) {
    const FieldPaintState state = State();
    return container_->FieldOffsetAt(get_font(), *state.field, document_x - get_placement().x);
  }
  const std::optional<Box>& caret_box() const { return caret_box_; }

 private:
  FieldPaintState State() {
    if (id_ != 0) {
      if (auto state = container_->FieldState(id_); state && state->field != nullptr) return *state;
    }
    return FieldPaintState{&fallback_, false, false};
  }

  RenderContainer* container_;
  std::string type_;
  bool checked_;
  bool text_field_ = false;
  std::uint64_t id_ = 0;
  std::string placeholder_;
  // Browsers' default grey, unless a ::placeholder rule says otherwise.
  litehtml::web_color placeholder_color_{0x75, 0x75, 0x75};
  TextField fallback_;
  std::optional<Box> caret_box_;
};

}  // namespace

std::string ResolveRenderUrl(const std::string& base, const std::string& url) {
  if (url.find("://") != std::string::npos || url.rfind("data:", 0) == 0) return url;
  std::string joined;
  if (!url.empty() && url[0] == '/') {
    joined = url.substr(
        url.find_first_not_of('/') == std::string::npos ? url.size() : url.find_first_not_of('/'));
  } else if (base.empty() || base.find("://") != std::string::npos) {
    joined = url;
  } else {
    const auto slash = base.rfind('/');
    joined = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + url;
  }
  // Fold "." and "..": "css/../img/a.png" is the pack's "img/a.png".
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !(part.empty() && end != joined.size())) {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

namespace {

bool IsBreakableIdeograph(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||  // CJK radicals
         (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x3100 && c <= 0x31FF) ||  // bopomofo and others
         (c >= 0x3400 && c <= 0x4DBF) ||  // extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // hangul
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0x20000 && c <= 0x3FFFF);  // supplementary ideographs
}

// Characters that must not begin a line (they close what stands before them).
bool IsClosingPunct(char32_t c) {
  static constexpr std::u32string_view kClosing =
      U"!),.:;?]}%\u00B7\u2019\u201D\u2026\u3001\u3002\u3009\u300B\u300D\u300F\u3011\u3015"
      U"\u3017\uFF01\uFF09\uFF0C\uFF0E\uFF1A\uFF1B\uFF1F\uFF3D\uFF5D\uFF05\u30FC";
  return kClosing.find(c) != std::u32string_view::npos;
}

// Characters that must not end a line (they open what follows them).
bool IsOpeningPunct(char32_t c) {
  static constexpr std::u32string_view kOpening =
      U"([{\u2018\u201C\u3008\u300A\u300C\u300E\u3010\u3014\u3016\uFF08\uFF3B\uFF5B\uFFE5\u00A5";
  return kOpening.find(c) != std::u32string_view::npos;
}

// Decodes one UTF-8 sequence at `i`; a byte that does not start a valid sequence is taken
// as itself so that no text is lost.
char32_t NextCodePoint(const std::string& s, std::size_t& i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3 ? (b0 & 0x07) : extra == 2 ? (b0 & 0x0F) : extra == 1 ? (b0 & 0x1F) : b0;
  if (extra > 0 && i + extra >= s.size()) {
    extra = 0;
    c = b0;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      extra = 0;
      c = b0;
      break;
    }
    c = (c << 6) | (b & 0x3F);
  }
  length = static_cast<std::size_t>(extra) + 1;
  return c;
}

// What a font's lines and decorations are made of, in pango units.
struct FaceMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;  // ascent + descent + the face's line gap
  int underline_position = -PANGO_SCALE;
  int underline_thickness = PANGO_SCALE;
  int strike_position = 0;
  int strike_thickness = PANGO_SCALE;
  int x_height = 0;  // the ink height of its "x"
};

// The metrics of the first font the description matches, read from the face, as browsers
// take them for `line-height: normal` and text decorations. They equal what
// pango_context_get_metrics and the ink of a laid-out "x" give (pango reads the same
// tables), without the sample sentence and digits pango lays out for each font, or the
// fallback fonts it loads for them. nullopt when no font matches or it has no "x".
std::optional<FaceMetrics> PrimaryFaceMetrics(PangoFontMap* map, PangoContext* context,
                                              const PangoFontDescription* description) {
  PangoFont* font = pango_font_map_load_font(map, context, description);
  if (font == nullptr) return std::nullopt;
  hb_font_t* hb = pango_font_get_hb_font(font);
  hb_codepoint_t x = 0;
  if (hb == nullptr || !hb_font_get_nominal_glyph(hb, 'x', &x)) {
    g_object_unref(font);
    return std::nullopt;
  }
  FaceMetrics m;
  hb_font_extents_t extents{};
  hb_font_get_extents_for_direction(hb, HB_DIRECTION_LTR, &extents);
  m.ascent = extents.ascender;
  m.descent = -extents.descender;
  m.height = extents.ascender - extents.descender + extents.line_gap;
  m.strike_position = m.ascent / 2;
  // A table's zero means "not given": pango's defaults above stand.
  const auto read = [hb](hb_ot_metrics_tag_t tag, int& into) {
    hb_position_t value = 0;
    if (hb_ot_metrics_get_position(hb, tag, &value) && value != 0) into = value;
  };
  read(HB_OT_METRICS_TAG_UNDERLINE_SIZE, m.underline_thickness);
  read(HB_OT_METRICS_TAG_UNDERLINE_OFFSET, m.underline_position);
  read(HB_OT_METRICS_TAG_STRIKEOUT_SIZE, m.strike_thickness);
  read(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, m.strike_position);
  PangoRectangle ink{};
  pango_font_get_glyph_extents(font, x, &ink, nullptr);
  m.x_height = ink.height;
  g_object_unref(font);
  return m;
}

// The same numbers the long way, for a description whose first font cannot tell them.
FaceMetrics ContextMetrics(PangoContext* context, const PangoFontDescription* description) {
  FaceMetrics m;
  PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
  m.ascent = pango_font_metrics_get_ascent(metrics);
  m.descent = pango_font_metrics_get_descent(metrics);
  m.height = pango_font_metrics_get_height(metrics);
  m.underline_position = pango_font_metrics_get_underline_position(metrics);
  m.underline_thickness = pango_font_metrics_get_underline_thickness(metrics);
  m.strike_position = pango_font_metrics_get_strikethrough_position(metrics);
  m.strike_thickness = pango_font_metrics_get_strikethrough_thickness(metrics);
  pango_font_metrics_unref(metrics);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, "x", -1);
  PangoRectangle ink{};
  pango_layout_get_extents(layout, &ink, nullptr);
  g_object_unref(layout);
  m.x_height = ink.height;
  return m;
}

}  // namespace

std::string GradientFallbackColor(const std::string& value) {
  const std::string lower = Lower(value);
  const auto open = lower.find('(');
  if (open == std::string::npos || lower.find("gradient") > open) return {};
  // Arguments at the outer level: direction or shape first, then colour stops.
  int depth = 0;
  std::string arg;
  std::vector<std::string> args;
  for (std::size_t i = open + 1; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) break;
    if (c == ',' && depth == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  args.push_back(arg);
  for (std::string a : args) {
    a.erase(0, a.find_first_not_of(' '));
    if (a.empty() || a.rfind("to ", 0) == 0 || a.find("deg") != std::string::npos ||
        a.rfind("circle", 0) == 0 || a.rfind("ellipse", 0) == 0 || a.rfind("top", 0) == 0 ||
        a.rfind("bottom", 0) == 0 || a.rfind("left", 0) == 0 || a.rfind("right", 0) == 0 ||
        a.rfind("center", 0) == 0 || a.rfind("at ", 0) == 0) {
      continue;
    }
    // A stop is "COLOUR [POSITION]"; rgb() colours contain spaces only inside brackets.
    const auto close = a.find(')');
    return a.rfind("rgb", 0) == 0 && close != std::string::npos ? a.substr(0, close + 1)
                                                                : a.substr(0, a.find(' '));
  }
  return {};
}

void SplitRenderText(const std::string& text,
                     const std::function<void(const std::string&)>& on_word,
                     const std::function<void(const std::string&)>& on_space) {
  std::string word;
  bool break_after = false;  // a line may break between `word` and what follows
  bool last_opening = false;
  auto flush = [&] {
    if (!word.empty()) on_word(word);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const char32_t c = NextCodePoint(text, i, length);
    const std::string unit = text.substr(i, length);
    i += length;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      flush();
      on_space(unit);
      break_after = false;
      last_opening = false;
      continue;
    }
    if (IsClosingPunct(c)) {
      word += unit;  // stays with what it closes
      // After "，" a line may break; after the "." of "12.50" it may not.
      if (c >= 0x80) break_after = true;
      last_opening = false;
      continue;
    }
    const bool ideograph = IsBreakableIdeograph(c);
    if ((ideograph || break_after) && !last_opening) flush();
    word += unit;
    last_opening = IsOpeningPunct(c);
    break_after = ideograph;
  }
  flush();
}

void RenderContainer::split_text(const char* text,
                                 const std::function<void(const litehtml::tchar_t*)>& on_word,
                                 const std::function<void(const litehtml::tchar_t*)>& on_space) {
  if (text == nullptr) return;
  SplitRenderText(
      text, [&on_word](const std::string& w) { on_word(w.c_str()); },
      [&on_space](const std::string& s) { on_space(s.c_str()); });
}

struct RenderContainer::Font {
  PangoFontDescription* description = nullptr;
  std::uint64_t serial = 0;
  int ascent = 0;
  int descent = 0;
  unsigned decoration = 0;
  double underline_position = 0;  // above the baseline, pixels
  double underline_thickness = 1;
  double strike_position = 0;
  double strike_thickness = 1;
  ~Font() {
    if (description) pango_font_description_free(description);
  }
};

RenderContainer::RenderContainer(Renderer::Loader load) : load_(std::move(load)) {
  font_map_ = pango_cairo_font_map_new();
  pango_ = pango_font_map_create_context(font_map_);
  pango_cairo_context_set_resolution(pango_, 96.0);
  pango_context_set_language(pango_, pango_language_from_string("zh-cn"));
  // Glyphs advance by their exact widths, as in browsers: rounding each glyph's advance to
  // whole pixels makes Latin text up to a pixel narrower per word.
  pango_context_set_round_glyph_positions(pango_, FALSE);
  // Fixed options instead of the desktop's, so a page renders the same everywhere.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(pango_, options);
  cairo_font_options_destroy(options);
}

RenderContainer::~RenderContainer() {
  fonts_.clear();
  for (auto& [key, mask] : shadow_masks_) cairo_surface_destroy(mask);
  for (auto& [url, surface] : images_) {
    if (surface) cairo_surface_destroy(surface);
  }
  g_object_unref(pango_);
  g_object_unref(font_map_);
}

litehtml::uint_ptr RenderContainer::create_font(const litehtml::tchar_t* face_name, int size,
                                                int weight, litehtml::font_style italic,
                                                unsigned int decoration,
                                                litehtml::font_metrics* fm) {
  auto font = std::make_unique<Font>();
  font->serial = next_font_serial_++;
  font->decoration = decoration;
  font->description = pango_font_description_new();
  const std::string faces = Lower(face_name ? face_name : "");
  const bool mono =
      faces.find("mono") != std::string::npos || faces.find("courier") != std::string::npos;
  pango_font_description_set_family(font->description,
                                    mono ? kRenderMonoFontFamily : kRenderFontFamily);
  pango_font_description_set_absolute_size(font->description,
                                           std::max(size, 1) * double(PANGO_SCALE));
  pango_font_description_set_weight(font->description,
                                    static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
  pango_font_description_set_style(font->description, italic == litehtml::fontStyleItalic
                                                          ? PANGO_STYLE_ITALIC
                                                          : PANGO_STYLE_NORMAL);

  const std::optional<FaceMetrics> primary =
      PrimaryFaceMetrics(font_map_, pango_, font->description);
  const FaceMetrics metrics = primary ? *primary : ContextMetrics(pango_, font->description);
  // A line of `line-height: normal` as browsers measure it: the font's ascent and descent
  // each rounded to whole pixels, and its line gap shared above and below (13px WenQuanYi
  // Micro Hei: 12 + 3, no gap: 15 px).
  const int gap = static_cast<int>(std::lround(
      std::max(0, metrics.height - metrics.ascent - metrics.descent) / double(PANGO_SCALE)));
  font->ascent = static_cast<int>(std::lround(metrics.ascent / double(PANGO_SCALE))) + gap / 2;
  font->descent =
      static_cast<int>(std::lround(metrics.descent / double(PANGO_SCALE))) + gap - gap / 2;
  font->underline_position = metrics.underline_position / double(PANGO_SCALE);
  font->underline_thickness = std::max(1.0, metrics.underline_thickness / double(PANGO_SCALE));
  font->strike_position = metrics.strike_position / double(PANGO_SCALE);
  font->strike_thickness = std::max(1.0, metrics.strike_thickness / double(PANGO_SCALE));

  if (fm) {
    fm->ascent = font->ascent;
    fm->descent = font->descent;
    fm->height = font->ascent + font->descent;
    // The height of the "x" itself, not the whole pixels its ink touches (13 px: 7, not 8).
    const int x_height = static_cast<int>(std::lround(metrics.x_height / double(PANGO_SCALE)));
    fm->x_height = x_height > 0 ? x_height : font->ascent / 2;
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
  }
  const auto handle = reinterpret_cast<litehtml::uint_ptr>(font.get());
  fonts_[handle] = std::move(font);
  return handle;
}

void RenderContainer::delete_font(litehtml::uint_ptr font) { fonts_.erase(font); }

PangoLayout* RenderContainer::NewLayout(const Font& font, const char* text) const {
  PangoLayout* layout = pango_layout_new(pango_);
  pango_layout_set_font_description(layout, font.description);
  pango_layout_set_text(layout, text ? text : "", -1);
  return layout;
}

double RenderContainer::ExactWidth(const Font& font, const char* text) {
  std::string key = std::to_string(font.serial);
  key += '\x1f';
  key += text;
  if (auto cached = text_widths_.find(key); cached != text_widths_.end()) return cached->second;
  PangoLayout* layout = NewLayout(font, text);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  const double width = logical.width / double(PANGO_SCALE);
  text_widths_.emplace(std::move(key), width);
  return width;
}

int RenderContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
  auto it = fonts_.find(font);
  if (it == fonts_.end() || text == nullptr) return 0;
  return static_cast<int>(std::lround(ExactWidth(*it->second, text)));
}

void RenderContainer::BeginPaint() { pending_background_.reset(); }

namespace {

// The text an el_text hands to draw_text (its own buffer: the key of its exact place).
// The members are reached through member pointers named in a derived class (where the
// language allows it), applied to the el_text itself: no cast to a type it is not.
struct TextInternals : litehtml::el_text {
  static const char* Shown(const litehtml::el_text& t) {
    return (t.*(&TextInternals::m_use_transformed))
               ? (t.*(&TextInternals::m_transformed_text)).c_str()
               : (t.*(&TextInternals::m_text)).c_str();
  }
};

}  // namespace

namespace {

// The block whose line boxes hold an inline element: its nearest ancestor that is not inline.
litehtml::element* LineOwner(litehtml::element* el) {
  for (auto parent = el->parent(); parent; parent = parent->parent()) {
    if (parent->get_display() != litehtml::display_inline) return parent.get();
  }
  return nullptr;
}

// Visits `el` and everything in it in document order, each with its box where it is drawn:
// its own position plus its parent's, found on the way down (`x`, `y`: where `el`'s parent
// places it). Stops when `visit` returns false.
template <typename Visit>
void VisitPlaced(litehtml::element* el, int x, int y, Visit visit) {
  struct Pending {
    litehtml::element* el;
    int x, y;  // where its parent's content box is
  };
  std::vector<Pending> pending{{el, x, y}};
  while (!pending.empty()) {
    const Pending top = pending.back();
    pending.pop_back();
    litehtml::position at = top.el->get_position();
    at.x += top.x;
    at.y += top.y;
    if (!visit(*top.el, at)) return;
    for (std::size_t i = top.el->get_children_count(); i-- > 0;) {
      if (auto child = top.el->get_child(static_cast<int>(i))) {
        pending.push_back({child.get(), at.x, at.y});
      }
    }
  }
}

}  // namespace

void RenderContainer::PlaceTextRuns(const litehtml::element::ptr& root) {
  text_offsets_.clear();
  // Where the previous word or space ended: in litehtml's whole pixels and exactly.
  int line_y = 0, end_x = 0;
  double exact_end = 0;
  bool open = false;
  // The words of the current run, each following the one before on its line.
  struct Word {
    litehtml::element* el;
    const char* shown;
    int x, width;  // litehtml's place and width
    double start;  // where the exact advances put it
  };
  std::vector<Word> run;
  // Where each block's content box is, for centred and right-aligned lines.
  std::unordered_map<const litehtml::element*, int> block_x;
  // litehtml aligns a line by its whole-pixel width, to a whole pixel; browsers align its
  // exact width. A run that is its line alone is moved where a browser puts it.
  auto finish_run = [&] {
    if (run.empty()) return;
    const Word& first = run.front();
    const Word& last = run.back();
    litehtml::element* block = LineOwner(first.el);
    auto at = block ? block_x.find(block) : block_x.end();
    if (at != block_x.end()) {
      const std::string align = Lower(block->get_style_property("text-align", true, "left"));
      const bool center = align == "center";
      if (center || align == "right") {
        const int room = block->get_position().width;
        const int whole = last.x + last.width - first.x;
        const double exact =
            last.start + ExactWidth(*fonts_[last.el->get_font()], last.shown) - first.start;
        const int placed = first.x - at->second;
        const int expected = center ? std::max(0, room - whole) / 2 : room - whole;
        if (placed == expected && whole <= room) {
          const double wanted = center ? (room - exact) / 2 : room - exact;
          const double shift = wanted - (first.start - at->second);
          for (const Word& word : run) {
            const double offset = word.start + shift - word.x;
            if (offset != 0) text_offsets_[word.shown] = offset;
          }
        }
      }
    }
    run.clear();
  };
  if (!root) return;
  VisitPlaced(root.get(), 0, 0, [&](litehtml::element& element, const litehtml::position& at) {
    litehtml::element* el = &element;
    const auto* text = dynamic_cast<const litehtml::el_text*>(el);
    if (text == nullptr) {
      if (el->get_display() != litehtml::display_inline) block_x[el] = at.x;
      return true;
    }
    auto& mutable_text = const_cast<litehtml::el_text&>(*text);
    auto font = fonts_.find(mutable_text.get_font());
    if (font == fonts_.end() || el->skip()) return true;
    const char* shown = TextInternals::Shown(*text);
    // litehtml measured the word at whole pixels; it follows the previous one on its line
    // when it starts where that one ended.
    const bool follows = open && at.y == line_y && at.x == end_x;
    if (!follows) finish_run();
    const double start = follows ? exact_end : at.x;
    double width = at.width;
    if (!el->is_white_space()) {
      width = ExactWidth(*font->second, shown);
    } else if (at.width == text_width(" ", mutable_text.get_font())) {
      width = ExactWidth(*font->second, " ");
    }
    if (start != at.x) text_offsets_[shown] = start - at.x;
    run.push_back({el, shown, at.x, at.width, start});
    open = true;
    line_y = at.y;
    end_x = at.x + at.width;
    exact_end = start + width;
    return true;
  });
  finish_run();
}

void RenderContainer::BeginEllipsis(litehtml::element& el, const litehtml::position& content_box) {
  Ellipsis box{content_box};
  // Whether a text of the box ends past its right edge, where the exact advances put it.
  const double right = content_box.x + content_box.width;
  const litehtml::position& own = el.get_position();
  VisitPlaced(&el, content_box.x - own.x, content_box.y - own.y,
              [&](litehtml::element& item, const litehtml::position& at) {
                const auto* text = dynamic_cast<const litehtml::el_text*>(&item);
                if (text == nullptr || item.skip()) return true;
                auto font = fonts_.find(const_cast<litehtml::el_text*>(text)->get_font());
                if (font == fonts_.end()) return true;
                const char* shown = TextInternals::Shown(*text);
                auto offset = text_offsets_.find(shown);
                const double start = at.x + (offset == text_offsets_.end() ? 0.0 : offset->second);
                box.overflows = start + ExactWidth(*font->second, shown) > right + 0.01;
                return !box.overflows;
              });
  ellipses_.push_back(box);
}

void RenderContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                                litehtml::uint_ptr font, litehtml::web_color color,
                                const litehtml::position& pos) {
  auto it = fonts_.find(font);
  if (it == fonts_.end() || text == nullptr) return;
  FlushBackground();
  const Font& f = *it->second;
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  // litehtml places each word at whole pixels from whole-pixel widths; a word that follows
  // another on its line starts where the exact advances put it (PlaceTextRuns).
  double x = pos.x;
  if (auto offset = text_offsets_.find(text); offset != text_offsets_.end()) x += offset->second;
  PangoLayout* layout = NewLayout(f, text);
  if (!ellipses_.empty()) {
    // Text that overflows a box with `text-overflow: ellipsis`: the characters that fit
    // before "…" and the "…"; nothing after it on the line.
    Ellipsis& box = ellipses_.back();
    const double right = box.box.x + box.box.width;
    if (box.placed && x >= box.at) {
      g_object_unref(layout);
      return;
    }
    const double ellipsis = ExactWidth(f, "\u2026");
    if (box.overflows && !box.placed && x + ExactWidth(f, text) > right - ellipsis) {
      const double room = right - ellipsis - x;
      std::size_t cut = 0;
      for (std::size_t i = 0; text[i] != '\0';) {
        std::size_t next = i + 1;
        while (text[next] != '\0' && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) {
          ++next;
        }
        PangoRectangle glyph;
        pango_layout_index_to_pos(layout, static_cast<int>(i), &glyph);
        if ((glyph.x + glyph.width) / double(PANGO_SCALE) > room) break;
        cut = i = next;
      }
      const std::string shown = std::string(text, cut) + "\u2026";
      pango_layout_set_text(layout, shown.c_str(), -1);
      box.placed = true;
      box.at = x;
    }
  }
  BeginDraw(cr);
  SetColor(cr, color);
  // litehtml places the text box so that its baseline is `ascent` below the top.
  const double baseline = pos.y + f.ascent;
  glyphs_.Show(cr, layout, x, baseline - pango_layout_get_baseline(layout) / double(PANGO_SCALE));
  g_object_unref(layout);
  auto line = [&](double y_top, double thickness) {
    cairo_rectangle(cr, x, std::round(y_top), pos.width, std::round(thickness));
    cairo_fill(cr);
  };
  if (f.decoration & litehtml::font_decoration_underline) {
    line(baseline - f.underline_position, f.underline_thickness);
  }
  if (f.decoration & litehtml::font_decoration_linethrough) {
    line(baseline - f.strike_position, f.strike_thickness);
  }
  if (f.decoration & litehtml::font_decoration_overline) {
    line(pos.y, f.underline_thickness);
  }
  cairo_restore(cr);
}

int RenderContainer::pt_to_px(int pt) const {
  return static_cast<int>(std::lround(pt * 96.0 / 72.0));
}

void RenderContainer::draw_list_marker(litehtml::uint_ptr hdc,
                                       const litehtml::list_marker& marker) {
  FlushBackground();
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  const litehtml::position& p = marker.pos;
  if (!marker.image.empty()) {
    if (cairo_surface_t* image =
            Image(ResolveRenderUrl(marker.baseurl ? marker.baseurl : base_url_, marker.image))) {
      BeginDraw(cr);
      cairo_set_source_surface(cr, image, p.x, p.y);
      cairo_paint(cr);
      cairo_restore(cr);
      return;
    }
  }
  BeginDraw(cr);
  SetColor(cr, marker.color);
  const double cx = p.x + p.width / 2.0;
  const double cy = p.y + p.height / 2.0;
  const double r = std::min(p.width, p.height) / 2.0;
  switch (marker.marker_type) {
    case litehtml::list_style_type_circle:
      cairo_set_line_width(cr, 1.0);
      cairo_arc(cr, cx, cy, std::max(r - 0.5, 0.5), 0, 2 * M_PI);
      cairo_stroke(cr);
      break;
    case litehtml::list_style_type_square:
      cairo_rectangle(cr, p.x, p.y, p.width, p.height);
      cairo_fill(cr);
      break;
    case litehtml::list_style_type_none:
      break;
    default:  // disc, and any counter style litehtml leaves to the container
      cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
  }
  cairo_restore(cr);
}

std::optional<std::string> RenderContainer::LoadOnce(const std::string& url) {
  if (auto it = files_.find(url); it != files_.end()) return it->second;
  std::optional<std::string> bytes;
  if (load_ && !url.empty()) bytes = load_(url);
  files_.emplace(url, bytes);
  return bytes;
}

cairo_surface_t* RenderContainer::Image(const std::string& url) {
  if (auto it = images_.find(url); it != images_.end()) return it->second;
  cairo_surface_t* surface = nullptr;
  if (auto bytes = LoadOnce(url)) surface = DecodeImage(*bytes);
  images_.emplace(url, surface);
  return surface;
}

// litehtml announces every image its styles name, also those of views not shown; an image
// is decoded when it is first measured or drawn, so hidden views cost no pixels.
void RenderContainer::load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) {}

void RenderContainer::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                                     litehtml::size& size) {
  size.width = 0;
  size.height = 0;
  if (src == nullptr) return;
  if (cairo_surface_t* image =
          Image(ResolveRenderUrl(baseurl && *baseurl ? baseurl : base_url_, src))) {
    size.width = cairo_image_surface_get_width(image);
    size.height = cairo_image_surface_get_height(image);
  }
}

// litehtml asks for an element's background and then at once for its borders. Where the
// border is opaque all round, the background stops half way under it (as browsers avoid
// bleeding): drawn to the outer edge, its anti-aliased rim would show through the border's
// rim as a dark halo round a rounded box. So the background waits for its borders.
void RenderContainer::draw_background(litehtml::uint_ptr hdc,
                                      const litehtml::background_paint& bg) {
  FlushBackground();
  pending_background_ = bg;
  pending_gradient_.reset();
  if (next_gradient_ != nullptr) pending_gradient_ = *next_gradient_;
  pending_cr_ = reinterpret_cast<cairo_t*>(hdc);
}

void RenderContainer::FlushBackground(const double inset[4]) {
  if (!pending_background_) return;
  const litehtml::background_paint bg = std::move(*pending_background_);
  pending_background_.reset();
  const std::optional<LinearGradient> gradient = std::move(pending_gradient_);
  pending_gradient_.reset();
  static constexpr double kNone[4] = {0, 0, 0, 0};
  PaintBackground(pending_cr_, bg, inset != nullptr ? inset : kNone,
                  gradient ? &*gradient : nullptr);
}

void RenderContainer::PaintBackground(cairo_t* cr, const litehtml::background_paint& bg,
                                      const double inset[4], const LinearGradient* gradient) {
  BeginDraw(cr);
  litehtml::position box = bg.clip_box;
  if (bg.is_root) box = litehtml::position(0, 0, width_, height_);  // the canvas
  if (bg.is_root) {
    cairo_rectangle(cr, box.x, box.y, box.width, box.height);
  } else {
    InsetRoundedRectPath(cr, box.x, box.y, box.width, box.height, ToRadii(bg.border_radius), inset);
  }
  cairo_clip(cr);
  if (gradient != nullptr) {
    // Over the background's origin box (its padding box), the end colours beyond.
    const litehtml::position& origin = bg.is_root ? box : bg.origin_box;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    GradientLine(*gradient, origin.width, origin.height, x0, y0, x1, y1);
    cairo_pattern_t* pattern =
        cairo_pattern_create_linear(origin.x + x0, origin.y + y0, origin.x + x1, origin.y + y1);
    for (const GradientStop& stop : gradient->stops) {
      cairo_pattern_add_color_stop_rgba(pattern, stop.position, stop.color.red / 255.0,
                                        stop.color.green / 255.0, stop.color.blue / 255.0,
                                        stop.color.alpha / 255.0);
    }
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    cairo_pattern_destroy(pattern);
  } else if (bg.color.alpha > 0) {
    SetColor(cr, bg.color);
    cairo_paint(cr);
  }
  const std::string url =
      bg.image.empty() ? "" : ResolveRenderUrl(bg.baseurl.empty() ? base_url_ : bg.baseurl, bg.image);
  cairo_surface_t* image = url.empty() ? nullptr : Image(url);
  if (image) {
    const int iw = cairo_image_surface_get_width(image);
    const int ih = cairo_image_surface_get_height(image);
    const double w = bg.image_size.width > 0 ? bg.image_size.width : iw;
    const double h = bg.image_size.height > 0 ? bg.image_size.height : ih;
    const double x = bg.position_x;
    const double y = bg.position_y;
    // On a HiDPI surface the picture drawn at twice the pixels (NAME@2x), where there is
    // one, takes the place of the picture, at the picture's size in units.
    const double scale = DeviceScale(cr);
    cairo_surface_t* source = image;
    int sw = iw, sh = ih;
    if (scale >= 2) {
      const std::string twice = TwiceThePixelsUrl(url);
      cairo_surface_t* sharp = twice.empty() ? nullptr : Image(twice);
      if (sharp != nullptr && cairo_image_surface_get_width(sharp) == 2 * iw &&
          cairo_image_surface_get_height(sharp) == 2 * ih) {
        source = sharp;
        sw = 2 * iw;
        sh = 2 * ih;
      }
    }
    if (iw > 0 && ih > 0 && w > 0 && h > 0) {
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
      cairo_matrix_t matrix;
      cairo_matrix_init_scale(&matrix, sw / w, sh / h);
      cairo_matrix_translate(&matrix, -x, -y);
      cairo_pattern_set_matrix(pattern, &matrix);
      // Pixel for pixel on the device: copied as they are. Otherwise smoothed (on a HiDPI
      // surface a picture without a sharper one is enlarged: blocks of pixels would show).
      const bool one_to_one = w * scale == sw && h * scale == sh;
      cairo_pattern_set_filter(pattern, one_to_one ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
      switch (bg.repeat) {
        case litehtml::background_repeat_no_repeat:
          // A smoothed picture's edge pixels keep their colour (as browsers draw it), not a
          // blend with the transparency beyond it: the fill stops at the picture's edge.
          if (!one_to_one) cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
          cairo_rectangle(cr, x, y, w, h);
          break;
        case litehtml::background_repeat_repeat_x:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, box.x, y, box.width, h);
          break;
        case litehtml::background_repeat_repeat_y:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, x, box.y, w, box.height);
          break;
        default:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, box.x, box.y, box.width, box.height);
          break;
      }
      cairo_set_source(cr, pattern);
      cairo_fill(cr);
      cairo_pattern_destroy(pattern);
    }
  }
  cairo_restore(cr);
}

void RenderContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                   const litehtml::position& draw_pos, bool) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  const litehtml::border* sides[4] = {&borders.top, &borders.right, &borders.bottom, &borders.left};
  if (pending_background_ && !pending_background_->is_root &&
      pending_background_->border_box.x == draw_pos.x &&
      pending_background_->border_box.y == draw_pos.y &&
      pending_background_->border_box.width == draw_pos.width &&
      pending_background_->border_box.height == draw_pos.height &&
      std::all_of(std::begin(sides), std::end(sides), [](auto* s) {
        return Visible(*s) && s->color.alpha == 255 && s->style != litehtml::border_style_dotted &&
               s->style != litehtml::border_style_dashed;
      })) {
    // Opaque all round: half the border (a sixth of a double one) covers the background's
    // edge.
    double inset[4];
    for (int i = 0; i < 4; ++i) {
      inset[i] = sides[i]->width / (sides[i]->style == litehtml::border_style_double ? 6.0 : 2.0);
    }
    FlushBackground(inset);
  } else {
    FlushBackground();
  }
  if (std::none_of(std::begin(sides), std::end(sides), [](auto* s) { return Visible(*s); })) {
    return;
  }
  const double ox = draw_pos.x, oy = draw_pos.y, ow = draw_pos.width, oh = draw_pos.height;
  const double width[4] = {Visible(borders.top) ? double(borders.top.width) : 0,
                           Visible(borders.right) ? double(borders.right.width) : 0,
                           Visible(borders.bottom) ? double(borders.bottom.width) : 0,
                           Visible(borders.left) ? double(borders.left.width) : 0};
  const double bt = width[0], br = width[1], bb = width[2], bl = width[3];
  const double ix = ox + bl, iy = oy + bt, iw = ow - bl - br, ih = oh - bt - bb;
  const Radii outer = ToRadii(borders.radius);
  // The frame between two insets from the border box (0 and the widths: the whole border).
  auto band = [&](const double from[4], const double to[4]) {
    InsetRoundedRectPath(cr, ox, oy, ow, oh, outer, from);
    InsetRoundedRectPath(cr, ox, oy, ow, oh, outer, to);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  };
  // Solid: the whole frame. Double (3px and wider): two stripes of a third each with the
  // gap between them, rounded to whole pixels as browsers do.
  auto frame = [&](bool twin) {
    const double none[4] = {0, 0, 0, 0};
    if (!twin) {
      band(none, width);
      return;
    }
    double stripe[4], gap_end[4];
    for (int i = 0; i < 4; ++i) {
      stripe[i] = width[i] >= 3 ? std::floor((width[i] + 1) / 3) : width[i];
      gap_end[i] = width[i] - stripe[i];
    }
    band(none, stripe);
    band(gap_end, width);
  };
  auto twin = [](const litehtml::border& b) {
    return b.style == litehtml::border_style_double && b.width >= 3;
  };

  const bool uniform =
      SameLook(borders.top, borders.right) && SameLook(borders.top, borders.bottom) &&
      SameLook(borders.top, borders.left) && borders.top.style != litehtml::border_style_dashed &&
      borders.top.style != litehtml::border_style_dotted;
  BeginDraw(cr);
  if (uniform) {
    frame(twin(borders.top));
    SetColor(cr, borders.top.color);
    cairo_fill(cr);
    cairo_restore(cr);
    return;
  }
  // Each side owns the part of the frame between the diagonals from its outer corners
  // through its inner corners to the centre.
  const double cx = ox + ow / 2, cy = oy + oh / 2;
  const double ox2 = ox + ow, oy2 = oy + oh, ix2 = ix + iw, iy2 = iy + ih;
  struct Side {
    const litehtml::border* border;
    double poly[10];
    double line[4];  // centre line for dashes
  } all[4] = {
      {&borders.top,
       {ox, oy, ox2, oy, ix2, iy, cx, cy, ix, iy},
       {ox, oy + bt / 2, ox2, oy + bt / 2}},
      {&borders.right,
       {ox2, oy, ox2, oy2, ix2, iy2, cx, cy, ix2, iy},
       {ox2 - br / 2, oy, ox2 - br / 2, oy2}},
      {&borders.bottom,
       {ox2, oy2, ox, oy2, ix, iy2, cx, cy, ix2, iy2},
       {ox, oy2 - bb / 2, ox2, oy2 - bb / 2}},
      {&borders.left,
       {ox, oy2, ox, oy, ix, iy, cx, cy, ix, iy2},
       {ox + bl / 2, oy, ox + bl / 2, oy2}},
  };
  for (const Side& side : all) {
    const litehtml::border& b = *side.border;
    if (!Visible(b)) continue;
    cairo_save(cr);
    cairo_move_to(cr, side.poly[0], side.poly[1]);
    for (int i = 2; i < 10; i += 2) cairo_line_to(cr, side.poly[i], side.poly[i + 1]);
    cairo_close_path(cr);
    cairo_clip(cr);
    SetColor(cr, b.color);
    if (b.style == litehtml::border_style_dashed || b.style == litehtml::border_style_dotted) {
      const double dash = b.style == litehtml::border_style_dashed ? b.width * 3.0 : b.width;
      cairo_set_dash(cr, &dash, 1, 0);
      cairo_set_line_width(cr, b.width);
      cairo_move_to(cr, side.line[0], side.line[1]);
      cairo_line_to(cr, side.line[2], side.line[3]);
      cairo_stroke(cr);
    } else {
      frame(twin(b));
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

void RenderContainer::PaintShadows(litehtml::uint_ptr hdc, const litehtml::position& border_box,
                                   const litehtml::border_radiuses& radii,
                                   const std::vector<BoxShadow>& shadows) {
  FlushBackground();
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  const Radii box_radii = ToRadii(radii);
  BeginDraw(cr);
  // An outer shadow shows only outside the border box.
  cairo_rectangle(cr, -kUnbounded, -kUnbounded, 2.0 * kUnbounded, 2.0 * kUnbounded);
  RoundedRectPath(cr, border_box.x, border_box.y, border_box.width, border_box.height, box_radii);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  // The first shadow lies on top.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const BoxShadow& s = *it;
    if (s.inset || s.color.alpha == 0) continue;
    const double w = border_box.width + 2 * s.spread, h = border_box.height + 2 * s.spread;
    if (w <= 0 || h <= 0) continue;
    // Corners grow with the spread (and shrink with a negative one); square ones stay square.
    auto grow = [&s](double r) { return r > 0 ? std::max(0.0, r + s.spread) : 0.0; };
    const Radii r{grow(box_radii.tlx),  grow(box_radii.tly), grow(box_radii.trx),
                  grow(box_radii.try_), grow(box_radii.brx), grow(box_radii.bry),
                  grow(box_radii.blx),  grow(box_radii.bly)};
    const double x = border_box.x - s.spread + s.x, y = border_box.y - s.spread + s.y;
    SetColor(cr, s.color);
    if (s.blur <= 0) {
      RoundedRectPath(cr, x, y, w, h, r);
      cairo_fill(cr);
      continue;
    }
    const int margin = static_cast<int>(std::ceil(s.blur / 2 * 3)) + 1;
    const double radii[8] = {r.tlx, r.tly, r.trx, r.try_, r.brx, r.bry, r.blx, r.bly};
    cairo_surface_t* mask = BlurredMask(w, h, radii, s.blur, margin, false);
    if (mask == nullptr) continue;
    cairo_mask_surface(cr, mask, x - margin, y - margin);
  }
  cairo_restore(cr);
}

cairo_surface_t* RenderContainer::BlurredMask(double w, double h, const double radii[8],
                                              double blur, int margin, bool outside) {
  std::string key = std::to_string(w) + ' ' + std::to_string(h) + ' ' + std::to_string(blur) + ' ' +
                    std::to_string(margin) + (outside ? " out" : "");
  for (int i = 0; i < 8; ++i) key += ' ' + std::to_string(radii[i]);
  for (auto& [k, m] : shadow_masks_) {
    if (k == key) return m;
  }
  const int mw = static_cast<int>(std::ceil(w)) + 2 * margin;
  const int mh = static_cast<int>(std::ceil(h)) + 2 * margin;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, mw, mh);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return nullptr;
  }
  cairo_t* m = cairo_create(mask);
  if (outside) {
    cairo_rectangle(m, 0, 0, mw, mh);
    cairo_set_fill_rule(m, CAIRO_FILL_RULE_EVEN_ODD);
  }
  RoundedRectPath(m, margin, margin, w, h,
                  {radii[0], radii[1], radii[2], radii[3], radii[4], radii[5], radii[6], radii[7]});
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
  cairo_destroy(m);
  if (blur > 0) GaussianBlurA8(mask, blur / 2);
  constexpr std::size_t kMasksKept = 16;
  if (shadow_masks_.size() >= kMasksKept) {
    cairo_surface_destroy(shadow_masks_.front().second);
    shadow_masks_.erase(shadow_masks_.begin());
  }
  shadow_masks_.emplace_back(std::move(key), mask);
  return mask;
}

void RenderContainer::PaintInsetShadows(litehtml::uint_ptr hdc,
                                        const litehtml::position& padding_box,
                                        const litehtml::border_radiuses& radii,
                                        const std::vector<BoxShadow>& shadows) {
  if (padding_box.width <= 0 || padding_box.height <= 0) return;
  FlushBackground();
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  const Radii box_radii = ToRadii(radii);
  BeginDraw(cr);
  // An inset shadow shows only inside the padding box.
  RoundedRectPath(cr, padding_box.x, padding_box.y, padding_box.width, padding_box.height,
                  box_radii);
  cairo_clip(cr);
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const BoxShadow& s = *it;
    if (!s.inset || s.color.alpha == 0) continue;
    // The shadow falls from everything outside the padding box, moved by the offset and
    // grown inwards by the spread (its corners shrinking with it).
    const double w = std::max(0.0, padding_box.width - 2 * s.spread);
    const double h = std::max(0.0, padding_box.height - 2 * s.spread);
    auto shrink = [&s](double r) { return r > 0 ? std::max(0.0, r - s.spread) : 0.0; };
    const double hole[8] = {shrink(box_radii.tlx),  shrink(box_radii.tly), shrink(box_radii.trx),
                            shrink(box_radii.try_), shrink(box_radii.brx), shrink(box_radii.bry),
                            shrink(box_radii.blx),  shrink(box_radii.bly)};
    const double x = padding_box.x + s.spread + s.x, y = padding_box.y + s.spread + s.y;
    SetColor(cr, s.color);
    // Room for the blur and for the offset and spread, so the padding box lies inside.
    const int margin = static_cast<int>(std::ceil(s.blur / 2 * 3 + std::abs(s.x) + std::abs(s.y) +
                                                  std::abs(s.spread))) +
                       1;
    cairo_surface_t* mask = BlurredMask(w, h, hole, s.blur, margin, true);
    if (mask == nullptr) continue;
    cairo_mask_surface(cr, mask, x - margin, y - margin);
  }
  cairo_restore(cr);
}

void RenderContainer::BeginGroup(litehtml::uint_ptr hdc) {
  FlushBackground();
  cairo_push_group(reinterpret_cast<cairo_t*>(hdc));
}

void RenderContainer::EndGroup(litehtml::uint_ptr hdc, double opacity) {
  FlushBackground();
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, opacity);
}

void RenderContainer::set_base_url(const litehtml::tchar_t* base_url) {
  base_url_ = base_url ? base_url : "";
}

void RenderContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  if (text.empty()) return;
  gchar* out = nullptr;
  switch (tt) {
    case litehtml::text_transform_uppercase:
      out = g_utf8_strup(text.c_str(), -1);
      break;
    case litehtml::text_transform_lowercase:
      out = g_utf8_strdown(text.c_str(), -1);
      break;
    case litehtml::text_transform_capitalize: {
      if (!g_utf8_validate(text.c_str(), -1, nullptr)) return;
      const gunichar first = g_unichar_toupper(g_utf8_get_char(text.c_str()));
      char buffer[8] = {};
      g_unichar_to_utf8(first, buffer);
      text = buffer + std::string(g_utf8_next_char(text.c_str()));
      return;
    }
    default:
      return;
  }
  if (out) {
    text = out;
    g_free(out);
  }
}

void RenderContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                                 litehtml::tstring& baseurl) {
  const std::string resolved = ResolveRenderUrl(baseurl.empty() ? base_url_ : baseurl, url);
  text = LoadOnce(resolved).value_or(std::string());
  baseurl = resolved;  // urls inside the sheet are relative to the sheet
}

void RenderContainer::set_clip(const litehtml::position& pos,
                               const litehtml::border_radiuses& radius, bool valid_x,
                               bool valid_y) {
  FlushBackground();
  Clip clip{pos, radius};
  if (!valid_x) {
    clip.box.x = -kUnbounded;
    clip.box.width = 2 * kUnbounded;
  }
  if (!valid_y) {
    clip.box.y = -kUnbounded;
    clip.box.height = 2 * kUnbounded;
  }
  clips_.push_back(clip);
}

void RenderContainer::del_clip() {
  FlushBackground();
  if (!clips_.empty()) clips_.pop_back();
}

void RenderContainer::BeginDraw(cairo_t* cr) const {
  cairo_save(cr);
  for (const Clip& clip : clips_) {
    RoundedRectPath(cr, clip.box.x, clip.box.y, clip.box.width, clip.box.height,
                    ToRadii(clip.radius));
    cairo_clip(cr);
  }
}

void RenderContainer::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, width_, height_);
}

std::shared_ptr<litehtml::element> RenderContainer::create_element(
    const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes,
    const std::shared_ptr<litehtml::document>& doc) {
  if (tag_name == nullptr) return nullptr;
  if (Lower(tag_name) != "input") return MakeIndexedElement(Lower(tag_name), doc, style_index_);
  auto attr = [&attributes](const char* name) -> std::string {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  };
  std::string type = Lower(attr("type"));
  if (type.empty()) type = "text";
  auto control = std::make_shared<FormControl>(doc, this, type, attributes.count("checked") != 0);
  if (type == "checkbox" || type == "radio" || type == "hidden" || type == "image" ||
      type == "file") {
    return control;
  }
  if (IsTextInputType(type)) {
    std::uint64_t id = 0;
    const std::string id_text = attr(kRenderIdAttribute);
    std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    control->MakeTextField(id, attr("placeholder"), attr("value"));
    // The field paints its own text; the line box takes its height from a zero-width space.
    control->appendChild(std::make_shared<litehtml::el_text>("\u200B", doc));
    return control;
  }
  std::string shown = attr("value");
  // An empty button still needs a line box to take its height from: a zero-width space.
  if (shown.empty()) shown = "\u200B";
  control->appendChild(std::make_shared<litehtml::el_text>(shown.c_str(), doc));
  return control;
}

std::optional<FieldPaintState> RenderContainer::FieldState(std::uint64_t id) const {
  if (!field_source_) return std::nullopt;
  return field_source_(id);
}

Box RenderContainer::DrawField(cairo_t* cr, const litehtml::position& content,
                               litehtml::uint_ptr font, litehtml::web_color color,
                               const FieldPaintState& state, const std::string& placeholder,
                               litehtml::web_color placeholder_color) {
  auto it = fonts_.find(font);
  if (it == fonts_.end() || state.field == nullptr) return Box{};
  FlushBackground();
  const Font& f = *it->second;
  TextField& field = *state.field;
  const FieldDisplay shown = DisplayOf(field);
  const bool show_placeholder = shown.shown.empty() && !placeholder.empty();
  PangoLayout* layout = NewLayout(f, show_placeholder ? placeholder.c_str() : shown.shown.c_str());
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  PangoRectangle caret_pos{};
  if (!show_placeholder) {
    pango_layout_index_to_pos(layout, static_cast<int>(shown.caret), &caret_pos);
  }
  const int caret_x = PANGO_PIXELS(caret_pos.x);
  // Keep the caret inside the box; never leave empty room on the right while text is hidden
  // on the left.
  const int room = std::max(content.width - 1, 1);
  int& scroll = field.scroll;
  if (caret_x - scroll > room) scroll = caret_x - room;
  if (caret_x - scroll < 0) scroll = caret_x;
  if (logical.width - scroll < room) scroll = std::max(0, logical.width - room);
  if (show_placeholder) scroll = 0;

  // Centred in the content box, as entries centre their line.
  const int line_height = f.ascent + f.descent;
  const double top = content.y + (content.height - line_height) / 2.0;
  const double text_top = top + f.ascent - pango_layout_get_baseline(layout) / double(PANGO_SCALE);
  const double left = content.x - scroll;

  BeginDraw(cr);
  cairo_rectangle(cr, content.x, content.y, content.width, content.height);
  cairo_clip(cr);
  SetColor(cr, show_placeholder ? placeholder_color : color);
  glyphs_.Show(cr, layout, left, text_top);

  auto x_of = [&](std::size_t index) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, static_cast<int>(index), &pos);
    return left + PANGO_PIXELS(pos.x);
  };
  if (state.focused && !show_placeholder && shown.selection_start != shown.selection_end) {
    // The selection: the desktop's highlight behind white text.
    const double x0 = x_of(shown.selection_start), x1 = x_of(shown.selection_end);
    cairo_save(cr);
    cairo_rectangle(cr, std::min(x0, x1), top, std::abs(x1 - x0), line_height);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    glyphs_.Show(cr, layout, left, text_top);
    cairo_restore(cr);
  }
  if (!show_placeholder && shown.preedit_start != shown.preedit_end) {
    // Input-method text not yet committed is underlined where it will go.
    SetColor(cr, color);
    const double x0 = x_of(shown.preedit_start), x1 = x_of(shown.preedit_end);
    const double baseline = top + f.ascent;
    cairo_rectangle(cr, x0, std::round(baseline - f.underline_position), x1 - x0,
                    std::round(f.underline_thickness));
    cairo_fill(cr);
  }
  const Box caret{static_cast<int>(std::floor(left + caret_x)), static_cast<int>(std::floor(top)),
                  1, line_height};
  if (state.focused && state.caret_visible) {
    SetColor(cr, color);
    cairo_rectangle(cr, caret.x, caret.y, caret.width, caret.height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  g_object_unref(layout);
  return caret;
}

std::optional<std::size_t> RenderContainer::FieldOffsetAtPoint(const litehtml::element::ptr& el,
                                                               int x) {
  auto* control = dynamic_cast<FormControl*>(el.get());
  if (control == nullptr || !control->IsTextField()) return std::nullopt;
  return control->ShownOffsetAt(x);
}

bool RenderContainer::IsTextField(const litehtml::element::ptr& el) {
  auto* control = dynamic_cast<FormControl*>(el.get());
  return control != nullptr && control->IsTextField();
}

void RenderContainer::SetTextFieldValue(const litehtml::element::ptr& el, const std::string& value) {
  if (auto* control = dynamic_cast<FormControl*>(el.get()); control && control->IsTextField()) {
    control->SetFallbackText(value);
  }
}

std::optional<Box> RenderContainer::FieldCaretBox(const litehtml::element::ptr& el) {
  auto* control = dynamic_cast<FormControl*>(el.get());
  if (control == nullptr || !control->IsTextField()) return std::nullopt;
  return control->caret_box();
}

std::size_t RenderContainer::FieldOffsetAt(litehtml::uint_ptr font, const TextField& field, int x) {
  auto it = fonts_.find(font);
  if (it == fonts_.end()) return 0;
  const FieldDisplay shown = DisplayOf(field);
  PangoLayout* layout = NewLayout(*it->second, shown.shown.c_str());
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, (x + field.scroll) * PANGO_SCALE, 0, &index, &trailing);
  // A click past the middle of a character puts the caret after it.
  std::size_t offset = static_cast<std::size_t>(index);
  for (; trailing > 0 && offset < shown.shown.size(); --trailing) {
    ++offset;
    while (offset < shown.shown.size() &&
           (static_cast<unsigned char>(shown.shown[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  g_object_unref(layout);
  return offset;
}

void RenderContainer::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  media.width = width_;
  media.height = height_;
  media.device_width = width_;
  media.device_height = height_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
}

litehtml::tstring RenderContainer::resolve_color(const litehtml::tstring& color) const {
  return GradientFallbackColor(color);
}

void RenderContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "zh";
  culture = "zh-CN";
}

void RenderContainer::DrawCheckMark(cairo_t* cr, const litehtml::position& box,
                                    litehtml::web_color color) {
  if (box.width <= 0 || box.height <= 0) return;
  FlushBackground();
  BeginDraw(cr);
  const double s = std::min(box.width, box.height);
  const double x = box.x + (box.width - s) / 2, y = box.y + (box.height - s) / 2;
  cairo_set_line_width(cr, std::max(1.5, s / 7.0));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, x + s * 0.18, y + s * 0.52);
  cairo_line_to(cr, x + s * 0.42, y + s * 0.76);
  cairo_line_to(cr, x + s * 0.84, y + s * 0.26);
  SetColor(cr, color);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void RenderContainer::DrawRadioDot(cairo_t* cr, const litehtml::position& box,
                                   litehtml::web_color color) {
  if (box.width <= 0 || box.height <= 0) return;
  FlushBackground();
  BeginDraw(cr);
  const double r = std::min(box.width, box.height) / 2.0;
  cairo_arc(cr, box.x + box.width / 2.0, box.y + box.height / 2.0, r * 0.55, 0, 2 * M_PI);
  SetColor(cr, color);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace tw::ui
