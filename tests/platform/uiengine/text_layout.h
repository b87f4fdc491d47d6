// A pango layout of one text in the documents' font at a pixel size, on a font map of its
// own, freed with it: what the text-placement tests draw and measure.
#pragma once

#include <pango/pangocairo.h>

namespace tw::ui {

class TextLayout {
 public:
  // `round_positions` false: glyphs at their exact advances, as a browser lays them.
  TextLayout(const char* text, int size_px, bool round_positions = true)
      : map_(pango_cairo_font_map_new()), context_(pango_font_map_create_context(map_)) {
    pango_context_set_round_glyph_positions(context_, round_positions);
    layout_ = pango_layout_new(context_);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
    pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout_, text, -1);
  }
  ~TextLayout() {
    g_object_unref(layout_);
    g_object_unref(context_);
    g_object_unref(map_);
  }
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  PangoLayout* get() const { return layout_; }

 private:
  PangoFontMap* map_;
  PangoContext* context_;
  PangoLayout* layout_ = nullptr;
};

}  // namespace tw::ui
