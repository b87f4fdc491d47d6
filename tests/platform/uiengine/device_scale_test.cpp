// Drawing at a device scale (a HiDPI window: GTK hands out a context whose surface has a
// device scale of 2): text comes out at the device's resolution, as sharp as the same text
// drawn through a scaled context, not a picture of the text at 1 enlarged; a picture with a
// sharper one beside it (NAME@2x) shows that one, pixel for pixel, and one without is
// enlarged smoothly, not in blocks.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/uiengine/glyph_painter.h"
#include "platform/uiengine/renderer.h"
#include "tests/platform/uiengine/text_layout.h"

namespace tw::ui {
namespace {

constexpr int kWidth = 120, kHeight = 24, kScale = 2;

// `layout` drawn at x, y (logical pixels) into a kScale-times larger picture, either with
// the surface's device scale (as GTK gives it) or with a scaled context; its grey levels.
std::vector<int> DrawAtScale(GlyphPainter& painter, PangoLayout* layout, double x, double y,
                             bool device_scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth * kScale, kHeight * kScale);
  if (device_scale) cairo_surface_set_device_scale(surface, kScale, kScale);
  cairo_t* cr = cairo_create(surface);
  if (!device_scale) cairo_scale(cr, kScale, kScale);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  painter.Show(cr, layout, x, y);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<int> grey;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int row = 0; row < kHeight * kScale; ++row) {
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(data + row * stride);
    for (int col = 0; col < kWidth * kScale; ++col) grey.push_back(pixels[col] & 0xFF);
  }
  cairo_surface_destroy(surface);
  return grey;
}

TEST(DeviceScaleTest, TextAtDeviceScaleTwoIsDrawnAtTheDevicesResolution) {
  const TextLayout layout("WiFi lilli 塔沃", 15);
  GlyphPainter painter;
  // Whole and fractional places: a fractional one is where glyphs are placed one by one.
  for (double x : {4.0, 4.25, 4.5}) {
    const std::vector<int> device = DrawAtScale(painter, layout.get(), x, 2, true);
    const std::vector<int> scaled = DrawAtScale(painter, layout.get(), x, 2, false);
    ASSERT_EQ(device.size(), scaled.size());
    // Glyphs enlarged from a picture at 1 have soft edges two device pixels wide: the
    // pictures then differ by far more than the rounding of a glyph's place.
    long difference = 0;
    int ink = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
      difference += std::abs(device[i] - scaled[i]);
      ink += scaled[i] < 128;
    }
    ASSERT_GT(ink, 200) << "nothing drawn at x " << x;
    EXPECT_LT(double(difference) / ink, 20.0) << "at x " << x << ": " << difference
                                              << " grey levels apart over " << ink
                                              << " inked pixels";
  }
}

// A PNG of width x height whose pixel (x, y) is `grey(x, y)`.
std::string Png(int width, int height, const std::function<int(int, int)>& grey) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                 y * cairo_image_surface_get_stride(surface));
    for (int x = 0; x < width; ++x) {
      const std::uint32_t g = static_cast<std::uint32_t>(grey(x, y));
      row[x] = g << 16 | g << 8 | g;
    }
  }
  cairo_surface_mark_dirty(surface);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

TEST(DeviceScaleTest, PicturesAtDeviceScaleTwoTakeTheirSharperVariantElseAreSmoothed) {
  // 4 x 4 units, left half black and right half white; the sharper one 8 x 8 pixels of
  // stripes one pixel wide, which no enlargement of the first could give.
  const std::map<std::string, std::string> files = {
      {"img/plain.png", Png(4, 4, [](int x, int) { return x < 2 ? 0 : 255; })},
      {"img/sharp.png", Png(4, 4, [](int x, int) { return x < 2 ? 0 : 255; })},
      {"img/sharp@2x.png", Png(8, 8, [](int x, int) { return x % 2 == 0 ? 0 : 255; })},
  };
  std::vector<std::string> asked;
  Renderer renderer([&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    auto it = files.find(url);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  renderer.SetHtml(
      "<html><body style='margin:0'><img src='img/sharp.png' style='display:block'>"
      "<img src='img/plain.png' style='display:block'></body></html>");
  renderer.Layout(20, 20);
  auto paint = [&](int scale) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20 * scale, 20 * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    renderer.Paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<std::vector<int>> grey(20 * scale, std::vector<int>(20 * scale));
    for (int y = 0; y < 20 * scale; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(
          cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface));
      for (int x = 0; x < 20 * scale; ++x) grey[y][x] = row[x] & 0xFF;
    }
    cairo_surface_destroy(surface);
    return grey;
  };

  // At 1 the pictures are drawn as they are, and no sharper one is looked for.
  const auto one = paint(1);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(one[1][x], x < 2 ? 0 : 255) << x;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "img/sharp@2x.png"), 0);

  const auto two = paint(2);
  // The first picture (units 0-4 down): its sharper variant, pixel for pixel.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(two[y][x], x % 2 == 0 ? 0 : 255) << "the sharper picture at " << x << "," << y;
    }
  }
  // The second (units 4-8 down) has none: enlarged, its edge is smoothed, not a step.
  bool smoothed = false;
  for (int x = 0; x < 8; ++x) smoothed |= two[12][x] > 0 && two[12][x] < 255;
  EXPECT_TRUE(smoothed) << "enlarged in blocks";
  EXPECT_EQ(two[12][0], 0);
  EXPECT_EQ(two[12][7], 255);
}

}  // namespace
}  // namespace tw::ui
