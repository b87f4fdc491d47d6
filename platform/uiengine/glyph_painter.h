// Draws pango layouts with each glyph at its exact place, to a quarter of a pixel across,
// as browsers do. cairo 1.16 puts every glyph at a whole pixel: along a run of Latin text or
// after a word of fractional width, glyphs then stand up to half a pixel off and their
// strokes blur differently. Glyph masks are made once per font, glyph and quarter-pixel
// phase. Internal to the renderer.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tw::ui {

class GlyphPainter {
 public:
  GlyphPainter() = default;
  ~GlyphPainter();
  GlyphPainter(const GlyphPainter&) = delete;
  GlyphPainter& operator=(const GlyphPainter&) = delete;

  // Draws `layout` with its top-left corner at x, y in the context's current source, as
  // pango_cairo_show_layout does. Falls back to it when the context is scaled or rotated,
  // or its surface has a device scale.
  void Show(cairo_t* cr, PangoLayout* layout, double x, double y);

 private:
  struct Mask {
    cairo_surface_t* surface = nullptr;  // A8; null for a glyph with no ink
    int x = 0;                           // the mask's corner from the glyph's origin
    int y = 0;
  };
  const Mask& MaskOf(PangoFont* font, int font_id, PangoGlyph glyph, int phase);

  std::unordered_map<PangoFont*, int> font_ids_;   // each held (a reference) while here
  std::unordered_map<std::uint64_t, Mask> masks_;  // font id, glyph, phase
};

}  // namespace tw::ui
