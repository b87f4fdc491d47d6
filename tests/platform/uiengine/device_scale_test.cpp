// Drawing at a device scale (a HiDPI window: GTK hands out a context whose surface has a
// device scale of 2): text comes out at the device's resolution, as sharp as the same text
// drawn through a scaled context, not a picture of the text at 1 enlarged.
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/uiengine/glyph_painter.h"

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
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
  pango_font_description_set_absolute_size(font, 15 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "WiFi lilli 塔沃", -1);
  GlyphPainter painter;
  // Whole and fractional places: a fractional one is where glyphs are placed one by one.
  for (double x : {4.0, 4.25, 4.5}) {
    const std::vector<int> device = DrawAtScale(painter, layout, x, 2, true);
    const std::vector<int> scaled = DrawAtScale(painter, layout, x, 2, false);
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
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(map);
}

}  // namespace
}  // namespace tw::ui
