// Rendering as a browser renders: line boxes of `line-height: normal`, line breaks, the
// placeholder's colour, double borders, the rim of rounded borders, text advances kept exact
// along a row, box-shadow and opacity. Figures are those headless Chromium gives for the
// same markup with the same font.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/uiengine/box_effects.h"
#include "platform/uiengine/glyph_painter.h"
#include "platform/uiengine/renderer.h"
#include "tests/platform/uiengine/text_layout.h"

namespace tw::ui {
namespace {

struct Rgb {
  int r, g, b;
};

// Within 2 of each channel: antialiasing and rounding leave that much between renderers.
bool Near(Rgb p, Rgb want) {
  return std::abs(p.r - want.r) <= 2 && std::abs(p.g - want.g) <= 2 &&
         std::abs(p.b - want.b) <= 2;
}

// The document painted into memory; pixels read back as RGB.
class Painted {
 public:
  Painted(const std::string& html, int width, int height) : width_(width), height_(height) {
    Renderer renderer(nullptr);
    renderer.SetHtml("<html><body style='margin:0'>" + html + "</body></html>");
    renderer.Layout(width, height);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface_);
    renderer.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    for (std::uint64_t id = 1; id <= 8; ++id) boxes_.push_back(renderer.BoxOf(id));
  }
  ~Painted() { cairo_surface_destroy(surface_); }
  Painted(const Painted&) = delete;
  Painted& operator=(const Painted&) = delete;

  Rgb At(int x, int y) const {
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
  }
  // The border box of data-tw-id `id` (1..8).
  std::optional<Box> BoxOf(std::uint64_t id) const { return boxes_[id - 1]; }
  // Columns and rows where some pixel is darker than `threshold` in every channel.
  std::vector<int> InkColumns(int y0, int y1, int threshold = 160) const {
    std::vector<int> columns;
    for (int x = 0; x < width_; ++x) {
      for (int y = y0; y < y1; ++y) {
        const Rgb p = At(x, y);
        if (std::max({p.r, p.g, p.b}) < threshold) {
          columns.push_back(x);
          break;
        }
      }
    }
    return columns;
  }
  std::vector<int> InkRows(int threshold = 160) const {
    std::vector<int> rows;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const Rgb p = At(x, y);
        if (std::max({p.r, p.g, p.b}) < threshold) {
          rows.push_back(y);
          break;
        }
      }
    }
    return rows;
  }

 private:
  int width_, height_;
  cairo_surface_t* surface_ = nullptr;
  std::vector<std::optional<Box>> boxes_;
};

TEST(RenderFidelityTest, NormalLineHeightIsAscentPlusDescentRoundedAsBrowsersDo) {
  const struct {
    int font_size;
    int line;  // Chromium's line box for WenQuanYi Micro Hei
  } cases[] = {{12, 14}, {13, 15}, {14, 16}, {16, 19}, {18, 21}, {24, 28}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.font_size) + "px";
    Painted page("<div data-tw-id='1' style='font-size:" + size + "'>文字 Hx</div>" +
                     "<div data-tw-id='2' style='font-size:" + size + "'>一<br>二<br>三</div>",
                 200, 120);
    ASSERT_TRUE(page.BoxOf(1)) << size;
    EXPECT_EQ(page.BoxOf(1)->height, c.line) << size;
    EXPECT_EQ(page.BoxOf(2)->height, 3 * c.line) << size << ": <br> breaks the line";
  }
  // The baseline: 13px text in a 15px line sits on row 12 (the "H" ends on row 11).
  Painted page("<div style='font-size:13px'>H</div>", 40, 20);
  const std::vector<int> rows = page.InkRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), 11);
  EXPECT_EQ(rows.front(), 3);
}

// Line boxes stack as in Chromium: a line of inline blocks alone keeps its block's strut, the
// half leading above text rounds down, `vertical-align: middle` centres on half the x-height
// (7 px at 13 px), a table cell leaves the odd pixel above its content, and a cell's width
// is its content box.
TEST(RenderFidelityTest, LinesStackAsInBrowsers) {
  const std::string block = "<div data-tw-id='1' style='font-size:13px;line-height:24px'>";
  const std::string icon =
      "<div data-tw-id='2' style='display:inline-block;width:20px;height:20px;"
      "vertical-align:middle'></div>";
  const std::string label = "<span style='display:inline-block;vertical-align:middle'>等级</span>";
  const struct {
    const char* what;
    std::string html;
    int height;    // of element 1
    int icon_top;  // element 2 below element 1's top
  } boxes[] = {
      {"inline blocks alone", block + icon + label + "</div>", 25, 3},
      {"an inline block beside text", block + "文字" + icon + "</div>", 24, 3},
      {"an inline block and a taller one",
       block + icon +
           "<span style='display:inline-block;"
           "height:40px;width:5px'></span></div>",
       48, 27},
  };
  for (const auto& c : boxes) {
    Painted page(c.html, 200, 80);
    ASSERT_TRUE(page.BoxOf(1) && page.BoxOf(2)) << c.what;
    EXPECT_EQ(page.BoxOf(1)->height, c.height) << c.what;
    EXPECT_EQ(page.BoxOf(2)->y - page.BoxOf(1)->y, c.icon_top) << c.what;
  }
  const struct {
    const char* what;
    const char* html;
    int first, last;  // the rows an "H" inks
  } texts[] = {
      {"odd leading", "<div style='font-size:13px;line-height:24px'>H</div>", 7, 15},
      {"a cell of 40 px",
       "<table style='border-collapse:collapse'><tr>"
       "<td style='height:40px;padding:0;font-size:13px'>H</td></tr></table>",
       16, 24},
  };
  for (const auto& c : texts) {
    Painted page(c.html, 60, 60);
    const std::vector<int> rows = page.InkRows();
    ASSERT_FALSE(rows.empty()) << c.what;
    EXPECT_EQ(rows.front(), c.first) << c.what;
    EXPECT_EQ(rows.back(), c.last) << c.what;
  }
  Painted cells(
      "<table style='border-collapse:collapse'><tr><td data-tw-id='1' "
      "style='width:70px;padding:0 5px'>a</td><td data-tw-id='2' style='padding:0'>b</td></tr>"
      "</table>",
      200, 40);
  ASSERT_TRUE(cells.BoxOf(1) && cells.BoxOf(2));
  EXPECT_EQ(cells.BoxOf(1)->width, 80);
  EXPECT_EQ(cells.BoxOf(2)->x, 80);
}

// A centred or right-aligned line is placed by its exact width, as browsers place it:
// "Hello" in 14 px is about 32.6 px wide, so in 100 px it starts 33.7 px and 67.4 px in
// (litehtml, from its whole-pixel width of 33: 33 and 67).
TEST(RenderFidelityTest, AlignsLinesByTheirExactWidth) {
  PangoRectangle logical;
  pango_layout_get_extents(TextLayout("Hello", 14, false).get(), nullptr, &logical);
  const double width = logical.width / double(PANGO_SCALE);

  Painted page(
      "<div style='width:100px;font-size:14px;height:20px'>Hello</div>"
      "<div style='width:100px;font-size:14px;height:20px;text-align:center'>Hello</div>"
      "<div style='width:100px;font-size:14px;height:20px;text-align:right'>Hello</div>",
      100, 60);
  auto centre = [&](int y0) {
    double sum = 0, moment = 0;
    for (int y = y0; y < y0 + 20; ++y) {
      for (int x = 0; x < 100; ++x) {
        const Rgb p = page.At(x, y);
        const double ink = 255 - (p.r + p.g + p.b) / 3.0;
        sum += ink;
        moment += ink * x;
      }
    }
    return moment / sum;
  };
  const double left = centre(0), middle = centre(20), right = centre(40);
  EXPECT_NEAR(middle - left, (100 - width) / 2, 0.15);
  EXPECT_NEAR(right - left, 100 - width, 0.15);
}

TEST(RenderFidelityTest, PlaceholderTakesItsColourFromThePlaceholderRule) {
  auto darkest = [](const std::string& html) {
    Painted page(html, 200, 40);
    Rgb best{255, 255, 255};
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 200; ++x) {
        const Rgb p = page.At(x, y);
        if (p.r + p.g + p.b < best.r + best.g + best.b) best = p;
      }
    }
    return best;
  };
  // No rule: browsers' grey, #757575, in the glyphs' solid strokes. The field's own border
  // (#9aa0a6) is lighter.
  const Rgb grey = darkest("<input placeholder='请输入手机号'>");
  EXPECT_NEAR(grey.r, 0x75, 8);
  EXPECT_NEAR(grey.g, 0x75, 8);
  EXPECT_NEAR(grey.b, 0x75, 8);
  const std::string sheet =
      "<style>input::placeholder { color: #c00000 } .other::placeholder { color: #0000c0 }"
      " input.pin::placeholder { color: #00a000 }</style>";
  const Rgb red = darkest(sheet + "<input placeholder='请输入手机号'>");
  EXPECT_GT(red.r, 150);
  EXPECT_LT(red.g, 60);
  EXPECT_LT(red.b, 60);
  const Rgb green = darkest(sheet + "<input class='pin' placeholder='验证码'>");
  EXPECT_LT(green.r, 60);
  EXPECT_GT(green.g, 120);
  // The typed text keeps the field's colour.
  const Rgb typed = darkest(sheet + "<input placeholder='请输入' value='138'>");
  EXPECT_LT(typed.r, 60);
}

TEST(RenderFidelityTest, DoubleBorderIsTwoStripesWithAGap) {
  // 9px double: 3px stripes, 3px gap; square and rounded, all sides alike and one side.
  for (const char* radius : {"0", "20px"}) {
    Painted page(std::string("<div style='position:absolute;left:10px;top:10px;width:60px;"
                             "height:60px;border:9px double #000;border-radius:") +
                     radius +
                     "'></div><div style='position:absolute;left:10px;top:98px;"
                     "width:60px;height:20px;border-top:9px double #000'></div>",
                 120, 150);
    const int mid = 10 + 39;  // middle of the first box
    for (int edge : {10, 10 + 78 - 1}) {
      const int step = edge == 10 ? 1 : -1;
      EXPECT_LT(page.At(edge + step * 1, mid).r, 40) << radius << " outer stripe";
      EXPECT_GT(page.At(edge + step * 4, mid).r, 215) << radius << " gap";
      EXPECT_LT(page.At(edge + step * 7, mid).r, 40) << radius << " inner stripe";
      EXPECT_LT(page.At(mid, edge + step * 1).r, 40) << radius;
      EXPECT_GT(page.At(mid, edge + step * 4).r, 215) << radius;
      EXPECT_LT(page.At(mid, edge + step * 7).r, 40) << radius;
    }
    const int top = 98 + 1;  // second box: its top border alone
    EXPECT_LT(page.At(40, top).r, 40);
    EXPECT_GT(page.At(40, top + 3).r, 215);
    EXPECT_LT(page.At(40, top + 6).r, 40);
  }
}

TEST(RenderFidelityTest, RoundedBorderShowsNoBackgroundThroughItsRim) {
  // A white ring round a dark disc on white (the go-online button's shape): the rim outside
  // the ring blends the ring with the page, never with the disc.
  Painted page(
      "<div style='position:absolute;left:10px;top:10px;width:80px;height:80px;"
      "border:6px solid #ffffff;border-radius:46px;background-color:#0a3050'></div>",
      120, 120);
  const double cx = 10 + 46, cy = 10 + 46, r = 46;
  int rim = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d < r - 1.5) continue;
      ++rim;
      const Rgb p = page.At(x, y);
      ASSERT_GE(std::min({p.r, p.g, p.b}), 245) << "at " << x << "," << y;
    }
  }
  EXPECT_GT(rim, 1000);
  // Inside the ring the disc is there, up to its edge.
  EXPECT_EQ(page.At(56, 56).b, 0x50);
  EXPECT_EQ(page.At(56, 18).b, 0x50);
}

TEST(RenderFidelityTest, WordsAlongARowKeepTheirExactAdvances) {
  // The same row once as words between spaces (laid out word by word) and once joined by
  // no-break spaces (one word). Chromium ends both on column 197: 16 x 9.23 px words and
  // 15 x 3.38 px spaces, not 16 x 9 + 15 x 3.
  std::string spaced, joined;
  for (int i = 0; i < 16; ++i) {
    spaced += (i ? " " : "") + std::string("is");
    joined += (i ? "\u00A0" : "") + std::string("is");
  }
  Painted page("<div style='font-size:13px;white-space:nowrap'>" + spaced +
                   "</div><div style='font-size:13px;white-space:nowrap'>" + joined + "</div>",
               400, 40);
  const std::vector<int> a = page.InkColumns(0, 15), b = page.InkColumns(15, 30);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NEAR(b.back(), 197, 1) << "glyphs advance by their exact widths";
  EXPECT_NEAR(a.back(), b.back(), 1) << "the row's last word ends where the exact advances put it";
  EXPECT_EQ(a.front(), b.front());

  // A repaint of part of the row (a window's damaged area) draws its words where the whole
  // paint draws them.
  Renderer renderer(nullptr);
  renderer.SetHtml("<html><body style='margin:0;font-size:13px'>" + spaced + "</body></html>");
  renderer.Layout(400, 20);
  auto paint = [&](int clip_x) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 20);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, clip_x, 0, 400 - clip_x, 20);
    cairo_clip(cr);
    renderer.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint32_t> right;
    for (int y = 0; y < 20; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      right.insert(right.end(), row + 200, row + 400);
    }
    cairo_surface_destroy(surface);
    return right;
  };
  EXPECT_TRUE(paint(0) == paint(200));
}

TEST(RenderFidelityTest, BoxShadowIsBlurredSpreadAndRoundedOutsideTheBox) {
  // Blur 12px: the shadow fades out within 18px (three sigmas of 6px) beyond the box.
  Painted blurred(
      "<div style='position:absolute;left:50px;top:40px;width:100px;height:60px;"
      "background-color:#fff;box-shadow:0 4px 12px rgba(0,0,0,0.5)'></div>",
      200, 160);
  const int below = blurred.At(100, 101).r, further = blurred.At(100, 112).r,
            far = blurred.At(100, 125).r;
  EXPECT_LT(below, 200) << "dark right under the box";
  EXPECT_GT(further, below);
  EXPECT_EQ(far, 255) << "faded out";
  EXPECT_LT(blurred.At(48, 70).r, 250) << "the left side too";
  EXPECT_LT(below, blurred.At(100, 38).r) << "offset down: darker below than above";
  EXPECT_EQ(blurred.At(100, 70).r, 255) << "not under the box's own background";
  // The curve of a Gaussian of sigma 6 (Chromium: 171 at 1px below the box, 230 at 9px).
  EXPECT_NEAR(below, 171, 8);
  EXPECT_NEAR(blurred.At(100, 109).r, 230, 8);

  // Spread without blur: a solid band that follows the radius, grown by the spread.
  Painted spread(
      "<div style='position:absolute;left:50px;top:50px;width:60px;height:60px;"
      "border-radius:10px;box-shadow:0 0 0 5px #ff0000'></div>",
      200, 160);
  const Rgb band = spread.At(47, 80);
  EXPECT_EQ(band.r, 255);
  EXPECT_EQ(band.g, 0);
  EXPECT_EQ(spread.At(44, 80).g, 255) << "beyond the spread";
  EXPECT_EQ(spread.At(80, 80).g, 255) << "inside the box: nothing";
  EXPECT_EQ(spread.At(46, 46).g, 255) << "outside the rounded corner";
  EXPECT_EQ(spread.At(51, 51).g, 0) << "inside the rounded corner of the shadow";
  // Several shadows: the first lies on top.
  Painted two(
      "<div style='position:absolute;left:50px;top:50px;width:60px;height:60px;"
      "box-shadow:0 0 0 4px #0000ff, 0 0 0 8px #00ff00'></div>",
      200, 160);
  EXPECT_EQ(two.At(48, 80).b, 255);
  EXPECT_EQ(two.At(48, 80).g, 0);
  EXPECT_EQ(two.At(44, 80).g, 255);
  EXPECT_EQ(two.At(44, 80).r, 0);
}

TEST(RenderFidelityTest, OpacityBlendsTheElementAndItsContentAsOneGroup) {
  Painted page(
      "<div style='opacity:0.5;width:60px;height:60px;background-color:#ff0000'>"
      "<div style='width:20px;height:20px;background-color:#0000ff'></div>"
      "<div style='position:absolute;left:30px;top:30px;width:10px;height:10px;"
      "background-color:#00ff00'></div></div>"
      "<div style='opacity:0;width:20px;height:20px;background-color:#000'></div>"
      "<div style='position:absolute;left:100px;top:0;opacity:50%;width:20px;height:20px;"
      "background-color:#000'><span style='color:#fff'>x</span></div>",
      160, 100);
  EXPECT_TRUE(Near(page.At(40, 50), {255, 128, 128})) << "red at half";
  // The child covers the red inside the group: blue at half, no red showing through.
  EXPECT_TRUE(Near(page.At(10, 10), {128, 128, 255}));
  // A positioned child of a static element with opacity: painted once, in the group.
  EXPECT_TRUE(Near(page.At(35, 35), {128, 255, 128}));
  EXPECT_TRUE(Near(page.At(10, 70), {255, 255, 255})) << "opacity 0 paints nothing";
  EXPECT_TRUE(Near(page.At(118, 18), {128, 128, 128})) << "a percentage";
}

// Glyphs stand where their exact advances put them, to a quarter pixel: drawn half a pixel
// further right, a word looks like neither the word at the whole pixel before nor after.
TEST(GlyphPainterTest, PlacesGlyphsBetweenWholePixels) {
  const TextLayout layout("lilli", 13);
  GlyphPainter painter;
  auto draw = [&](double x) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    painter.Show(cr, layout.get(), x, 2);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> bytes(data, data + cairo_image_surface_get_stride(surface) * 20);
    cairo_surface_destroy(surface);
    return bytes;
  };
  const auto at10 = draw(10), at10_5 = draw(10.5), at11 = draw(11);
  EXPECT_NE(at10_5, at10);
  EXPECT_NE(at10_5, at11);
  EXPECT_EQ(draw(10.5), at10_5) << "the same place draws the same pixels";
}

// A face with one weight is emboldened about its outline, as browsers do: the ink's centre
// stays where the regular glyph's is (fontconfig's synthetic bold grows right and upwards),
// and it grows by the stroke width, a little less than 1/24 of the size at 20 px.
TEST(GlyphPainterTest, EmboldensAboutTheOutline) {
  EXPECT_DOUBLE_EQ(SyntheticBoldStroke(9), 9 / 24.0);
  EXPECT_DOUBLE_EQ(SyntheticBoldStroke(36), 36 / 32.0);
  EXPECT_DOUBLE_EQ(SyntheticBoldStroke(48), 48 / 32.0);
  EXPECT_NEAR(SyntheticBoldStroke(22.5), 22.5 * (1 / 24.0 + 0.5 * (1 / 32.0 - 1 / 24.0)), 1e-12);

  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  GlyphPainter painter;
  struct Ink {
    double sum = 0, x = 0, y = 0;
  };
  auto draw = [&](PangoWeight weight) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
    pango_font_description_set_absolute_size(font, 20 * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "I", -1);  // a bar: its outline's centre is its ink's
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 60, 40);
    cairo_t* cr = cairo_create(surface);
    painter.Show(cr, layout, 10, 5);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Ink ink;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 60; ++x) {
        const double a = data[y * cairo_image_surface_get_stride(surface) + x] / 255.0;
        ink.sum += a;
        ink.x += a * x;
        ink.y += a * y;
      }
    }
    cairo_surface_destroy(surface);
    pango_font_description_free(font);
    g_object_unref(layout);
    ink.x /= ink.sum;
    ink.y /= ink.sum;
    return ink;
  };
  const Ink regular = draw(PANGO_WEIGHT_NORMAL), bold = draw(PANGO_WEIGHT_BOLD);
  EXPECT_NEAR(bold.x, regular.x, 0.12);
  EXPECT_NEAR(bold.y, regular.y, 0.12);
  EXPECT_GT(bold.sum, regular.sum * 1.2);
  g_object_unref(context);
  g_object_unref(map);
}

// Linear gradients as CSS places their line: the colour at a point is its projection on a
// line through the box's centre, long enough that the corners in its direction take the
// end colours.
TEST(RenderFidelityTest, PaintsLinearGradients) {
  const struct {
    const char* background;
    int x, y;
    Rgb want;
  } cases[] = {
      // 200 px from black to white: the pixel at x has (x + 0.5) / 200 of the way.
      {"linear-gradient(to right, #000, #fff)", 0, 20, {1, 1, 1}},
      {"linear-gradient(to right, #000, #fff)", 50, 20, {64, 64, 64}},
      {"linear-gradient(to right, #000, #fff)", 150, 5, {192, 192, 192}},
      {"linear-gradient(to right, #000, #fff)", 199, 35, {254, 254, 254}},
      // Downwards unless told, and a stop in the middle.
      {"linear-gradient(#ff0000, #0000ff 50%, #00ff00)", 100, 10, {121, 0, 134}},
      {"linear-gradient(#ff0000, #0000ff 50%, #00ff00)", 100, 20, {0, 6, 249}},
      {"linear-gradient(#ff0000, #0000ff 50%, #00ff00)", 100, 39, {0, 249, 6}},
      // Towards a corner: its diagonal's other corners lie on the middle.
      {"linear-gradient(to bottom right, #000, #fff)", 0, 0, {0, 0, 0}},
      {"linear-gradient(to bottom right, #000, #fff)", 199, 0, {128, 128, 128}},
      {"linear-gradient(to bottom right, #000, #fff)", 199, 39, {255, 255, 255}},
      // 0deg points up; from the shorthand too.
      {"linear-gradient(0deg, #000, #fff)", 100, 0, {249, 249, 249}},
  };
  for (const auto& c : cases) {
    for (const char* property : {"background", "background-image"}) {
      Painted page(std::string("<div style='width:200px;height:40px;") + property + ":" +
                       c.background + "'></div>",
                   200, 40);
      const Rgb p = page.At(c.x, c.y);
      const std::string where = std::string(property) + ": " + c.background + " at " +
                                std::to_string(c.x) + "," + std::to_string(c.y);
      EXPECT_NEAR(p.r, c.want.r, 5) << where;
      EXPECT_NEAR(p.g, c.want.g, 5) << where;
      EXPECT_NEAR(p.b, c.want.b, 5) << where;
    }
  }
}

TEST(LinearGradientParseTest, ReadsDirectionsAndStops) {
  auto parse = [](const char* text) { return ParseLinearGradient(text, nullptr); };
  const auto right = parse("linear-gradient(to right, #0ca4f3, rgba(0, 0, 0, 0.5) 80%, red)");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->angle, 90);
  ASSERT_EQ(right->stops.size(), 3u);
  EXPECT_EQ(right->stops[0].color.blue, 0xf3);
  EXPECT_DOUBLE_EQ(right->stops[1].position, 0.8);
  EXPECT_EQ(right->stops[1].color.alpha, 127);
  EXPECT_DOUBLE_EQ(right->stops[2].position, 1);
  const auto spread = parse("linear-gradient(0.25turn, red, blue, lime, white 90%, black 50%)");
  ASSERT_TRUE(spread);
  EXPECT_EQ(spread->angle, 90);
  EXPECT_DOUBLE_EQ(spread->stops[1].position, 0.3) << "evenly between 0 and 90%";
  EXPECT_DOUBLE_EQ(spread->stops[2].position, 0.6);
  EXPECT_DOUBLE_EQ(spread->stops[4].position, 0.9) << "never before the stop ahead of it";
  const auto corner = parse("linear-gradient(to top left, red, blue)");
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->corner_x, -1);
  EXPECT_EQ(corner->corner_y, -1);
  double x0, y0, x1, y1;
  GradientLine(*corner, 100, 100, x0, y0, x1, y1);
  EXPECT_NEAR(x0, 100, 1e-9);
  EXPECT_NEAR(y0, 100, 1e-9);
  EXPECT_NEAR(x1, 0, 1e-9);
  EXPECT_NEAR(y1, 0, 1e-9);
  for (const char* bad :
       {"red", "linear-gradient(red)", "radial-gradient(red, blue)",
        "linear-gradient(to middle, red, blue)", "linear-gradient(red 10px, blue)", "url(a.png)"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

// Text that overflows a clipping box with `text-overflow: ellipsis` ends in "…" inside it:
// no letter is cut at the edge, the last thing drawn is the font's three dots. Text
// that fits is drawn as it is.
TEST(RenderFidelityTest, EndsOverflowingTextWithAnEllipsis) {
  const std::string box =
      "<div style='width:100px;overflow:hidden;white-space:nowrap;font-size:14px;"
      "text-overflow:ellipsis'>";
  for (const char* text :
       {"abcdefghijklmnopqrstuvwxyz", "网络连接信息网络连接信息", "ab cd ef gh ij kl mn"}) {
    Painted page(box + text + "</div>", 160, 20);
    const std::vector<int> columns = page.InkColumns(0, 20);
    ASSERT_FALSE(columns.empty()) << text;
    EXPECT_LT(columns.back(), 100) << text;
    // The dots: the last 8 columns of ink hold ink only on the rows of the dots.
    int top = 20, bottom = -1;
    for (int x = columns.back() - 7; x <= columns.back(); ++x) {
      for (int y = 0; y < 20; ++y) {
        const Rgb p = page.At(x, y);
        if (std::max({p.r, p.g, p.b}) < 160) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    }
    EXPECT_LE(bottom - top, 2) << text << ": dots, not letters";
  }
  Painted fits(box + "short</div>", 160, 20);
  Painted plain("<div style='width:100px;font-size:14px'>short</div>", 160, 20);
  EXPECT_EQ(fits.InkColumns(0, 20), plain.InkColumns(0, 20));
}

// Inset shadows lie inside the padding box, over the background: a spread one is a frame
// of its width inside the border, a blurred one offset downwards darkens the top edge most.
TEST(RenderFidelityTest, PaintsInsetShadows) {
  Painted page(
      "<div style='width:100px;height:50px;border:2px solid #00aa00;background:#fff;"
      "box-shadow:inset 0 0 0 4px #ff0000'></div>"
      "<div style='width:100px;height:50px;background:#fff;margin-top:10px;"
      "box-shadow:inset 0 2px 6px #000'></div>",
      120, 130);
  EXPECT_TRUE(Near(page.At(1, 30), {0, 0xaa, 0})) << "the border stays";
  EXPECT_TRUE(Near(page.At(2, 30), {255, 0, 0}));
  EXPECT_TRUE(Near(page.At(5, 30), {255, 0, 0}));
  EXPECT_TRUE(Near(page.At(6, 30), {255, 255, 255}));
  EXPECT_TRUE(Near(page.At(50, 2), {255, 0, 0}));
  EXPECT_TRUE(Near(page.At(50, 27), {255, 255, 255}));
  // The blurred one: 64..114.
  const Rgb top = page.At(50, 64), bottom = page.At(50, 113), centre = page.At(50, 89);
  EXPECT_LT(top.r, 140);
  EXPECT_LT(top.r + 40, bottom.r) << "the offset darkens the top edge more";
  EXPECT_LT(bottom.r, 250);
  EXPECT_TRUE(Near(centre, {255, 255, 255}));
  EXPECT_TRUE(Near(page.At(50, 116), {255, 255, 255})) << "nothing outside the box";
}

TEST(BoxShadowParseTest, ReadsLayersLengthsAndColours) {
  const litehtml::web_color current(1, 2, 3);
  auto parse = [&](const char* text) { return ParseBoxShadows(text, 10, current, nullptr); };
  auto one = parse("0 4px 12px rgba(0, 0, 0, 0.3)");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].y, 4);
  EXPECT_EQ(one[0].blur, 12);
  EXPECT_EQ(one[0].spread, 0);
  EXPECT_EQ(one[0].color.alpha, 76);
  auto two = parse("#fff 1px 2px, inset 0 0 0 0.5em red");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].color.red, 255);
  EXPECT_EQ(two[0].x, 1);
  EXPECT_TRUE(two[1].inset);
  EXPECT_EQ(two[1].spread, 5);
  auto plain = parse("2px 2px");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].color.blue, 3) << "no colour: the text colour";
  for (const char* bad : {"none", "", "4px", "1px 2px 3px 4px 5px", "1px 2px -3px",
                          "1px 2px red blue", "1px 2px, ", "inset inset 1px 1px"}) {
    EXPECT_TRUE(parse(bad).empty()) << bad;
  }
  EXPECT_EQ(ParseOpacity("0.25"), 0.25);
  EXPECT_EQ(ParseOpacity("40%"), 0.4);
  EXPECT_EQ(ParseOpacity("2"), 1);
  EXPECT_EQ(ParseOpacity("-1"), 0);
  EXPECT_EQ(ParseOpacity("half"), 1);
}

}  // namespace
}  // namespace tw::ui
