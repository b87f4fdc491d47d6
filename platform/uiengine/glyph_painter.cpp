#include "platform/uiengine/glyph_painter.h"

#include <cairo-ft.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace tw::ui {
namespace {

constexpr int kPhases = 4;  // glyph places per pixel across
constexpr std::size_t kMaxMasks = 8192;

}  // namespace

double SyntheticBoldStroke(double size) {
  // 1/24 of the size at 9 px and below, 1/32 at 36 px and above, linear between.
  const double t = std::clamp((size - 9) / (36 - 9), 0.0, 1.0);
  return size * (1 / 24.0 + t * (1 / 32.0 - 1 / 24.0));
}

GlyphPainter::~GlyphPainter() {
  for (auto& [key, mask] : masks_) {
    if (mask.surface != nullptr) cairo_surface_destroy(mask.surface);
  }
  for (auto& [font, entry] : fonts_) {
    if (entry.plain != nullptr) cairo_scaled_font_destroy(entry.plain);
    g_object_unref(font);
  }
  if (plain_context_ != nullptr) g_object_unref(plain_context_);
}

const GlyphPainter::FontEntry& GlyphPainter::EntryOf(PangoFont* font) {
  if (auto it = fonts_.find(font); it != fonts_.end()) return it->second;
  // Each font met is held, so its address names it for the painter's life.
  g_object_ref(font);
  FontEntry entry;
  entry.id = static_cast<int>(fonts_.size());
  cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  cairo_font_face_t* face = scaled ? cairo_scaled_font_get_font_face(scaled) : nullptr;
  if (face != nullptr && cairo_font_face_get_type(face) == CAIRO_FONT_TYPE_FT &&
      (cairo_ft_font_face_get_synthesize(face) & CAIRO_FT_SYNTHESIZE_BOLD) != 0) {
    // The face fontconfig emboldens is one weight only: the regular weight is the same
    // outline. Its face, at the bold font's size and options.
    PangoFontDescription* description = pango_font_describe(font);
    pango_font_description_set_weight(description, PANGO_WEIGHT_NORMAL);
    PangoFontMap* map = pango_font_get_font_map(font);
    if (plain_context_ == nullptr && map != nullptr) {
      plain_context_ = pango_font_map_create_context(map);
    }
    PangoFont* regular =
        plain_context_ ? pango_font_map_load_font(map, plain_context_, description) : nullptr;
    pango_font_description_free(description);
    cairo_scaled_font_t* regular_scaled =
        regular && PANGO_IS_CAIRO_FONT(regular)
            ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(regular))
            : nullptr;
    cairo_font_face_t* plain_face =
        regular_scaled ? cairo_scaled_font_get_font_face(regular_scaled) : nullptr;
    if (plain_face != nullptr && cairo_font_face_get_type(plain_face) == CAIRO_FONT_TYPE_FT &&
        (cairo_ft_font_face_get_synthesize(plain_face) & CAIRO_FT_SYNTHESIZE_BOLD) == 0) {
      cairo_matrix_t font_matrix, ctm;
      cairo_scaled_font_get_font_matrix(scaled, &font_matrix);
      cairo_scaled_font_get_ctm(scaled, &ctm);
      cairo_font_options_t* options = cairo_font_options_create();
      cairo_scaled_font_get_font_options(scaled, options);
      entry.plain = cairo_scaled_font_create(plain_face, &font_matrix, &ctm, options);
      cairo_font_options_destroy(options);
      if (cairo_scaled_font_status(entry.plain) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(entry.plain);
        entry.plain = nullptr;
      } else {
        entry.bold_stroke = SyntheticBoldStroke(font_matrix.yy);
      }
    }
    if (regular != nullptr) g_object_unref(regular);
  }
  return fonts_.emplace(font, entry).first->second;
}

const GlyphPainter::Mask& GlyphPainter::MaskOf(PangoFont* font, const FontEntry& entry,
                                               PangoGlyph glyph, int phase) {
  const std::uint64_t key =
      (std::uint64_t(entry.id) << 40) | (std::uint64_t(glyph) << 8) | std::uint64_t(phase);
  if (auto it = masks_.find(key); it != masks_.end()) return it->second;
  if (masks_.size() >= kMaxMasks) {
    for (auto& [k, mask] : masks_) {
      if (mask.surface != nullptr) cairo_surface_destroy(mask.surface);
    }
    masks_.clear();
  }
  Mask mask;
  cairo_scaled_font_t* scaled =
      entry.plain ? entry.plain : pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (scaled != nullptr && cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS) {
    cairo_glyph_t g{glyph, phase / double(kPhases), 0};
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(scaled, &g, 1, &extents);
    if (extents.width > 0 && extents.height > 0) {
      // Room on every side for the anti-aliased edge and half the bold stroke.
      const int room = 1 + static_cast<int>(std::ceil(entry.bold_stroke / 2));
      mask.x = static_cast<int>(std::floor(g.x + extents.x_bearing)) - room;
      mask.y = static_cast<int>(std::floor(extents.y_bearing)) - room;
      const int w =
          static_cast<int>(std::ceil(g.x + extents.x_bearing + extents.width)) + room - mask.x;
      const int h = static_cast<int>(std::ceil(extents.y_bearing + extents.height)) + room - mask.y;
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
      cairo_t* m = cairo_create(surface);
      cairo_set_scaled_font(m, scaled);
      g.x -= mask.x;
      g.y = -mask.y;
      cairo_glyph_path(m, &g, 1);
      if (entry.plain != nullptr) {
        // Filled, and stroked half the width outside and half inside the outline.
        cairo_fill_preserve(m);
        cairo_set_line_width(m, entry.bold_stroke);
        cairo_set_line_join(m, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(m, 4);
        cairo_stroke(m);
      } else {
        cairo_fill(m);
      }
      cairo_destroy(m);
      mask.surface = surface;
    }
  }
  return masks_.emplace(key, mask).first->second;
}

void GlyphPainter::Show(cairo_t* cr, PangoLayout* layout, double x, double y) {
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  // A surface with a device scale (a HiDPI window) has more pixels than the context's
  // units: masks made at one unit a pixel would be enlarged there, blurred. cairo draws
  // glyphs at the device's resolution, and at a scale of 2 its rounding to whole pixels
  // is a quarter of a unit at most.
  double device_x = 1, device_y = 1;
  cairo_surface_get_device_scale(cairo_get_group_target(cr), &device_x, &device_y);
  // Scaled or rotated contexts and glyphs the font lacks (pango draws their boxes) go the
  // ordinary way.
  if (matrix.xx != 1 || matrix.yy != 1 || matrix.xy != 0 || matrix.yx != 0 || device_x != 1 ||
      device_y != 1 || pango_layout_get_unknown_glyphs_count(layout) > 0) {
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    return;
  }
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (run == nullptr) continue;
    PangoFont* font = run->item->analysis.font;
    if (font == nullptr || !PANGO_IS_CAIRO_FONT(font)) continue;
    const FontEntry& entry = EntryOf(font);
    PangoRectangle logical;
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    const double baseline = y + pango_layout_iter_get_baseline(iter) / double(PANGO_SCALE);
    const double start = x + logical.x / double(PANGO_SCALE);
    const PangoGlyphString* glyphs = run->glyphs;
    // Where each glyph lands on the device: whole pixel and quarter-pixel phase.
    auto place = [&](double pen, const PangoGlyphInfo& info, double& whole, double& gy) {
      double gx = pen + info.geometry.x_offset / double(PANGO_SCALE);
      gy = baseline + info.geometry.y_offset / double(PANGO_SCALE);
      cairo_user_to_device(cr, &gx, &gy);
      whole = std::floor(gx);
      int phase = static_cast<int>(std::lround((gx - whole) * kPhases));
      if (phase == kPhases) {
        phase = 0;
        whole += 1;
      }
      return phase;
    };
    // A run whose glyphs all land on whole pixels (Chinese text mostly does) is drawn the
    // ordinary way, which is quicker; not in a face emboldened here.
    bool whole_pixels = entry.plain == nullptr;
    double pen = start;
    for (int i = 0; i < glyphs->num_glyphs && whole_pixels; ++i) {
      double whole = 0, gy = 0;
      whole_pixels = place(pen, glyphs->glyphs[i], whole, gy) == 0;
      pen += glyphs->glyphs[i].geometry.width / double(PANGO_SCALE);
    }
    if (whole_pixels) {
      cairo_move_to(cr, start, baseline);
      pango_cairo_show_glyph_string(cr, font, run->glyphs);
      continue;
    }
    pen = start;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& info = glyphs->glyphs[i];
      if ((info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 && info.glyph != PANGO_GLYPH_EMPTY) {
        double whole = 0, gy = 0;
        const int phase = place(pen, info, whole, gy);
        const Mask& mask = MaskOf(font, entry, info.glyph, phase);
        if (mask.surface != nullptr) {
          double mx = whole + mask.x, my = std::round(gy) + mask.y;
          cairo_device_to_user(cr, &mx, &my);
          cairo_mask_surface(cr, mask.surface, mx, my);
        }
      }
      pen += info.geometry.width / double(PANGO_SCALE);
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
}

}  // namespace tw::ui
