// setupart: draws the setup wizard's pictures (JPEG backgrounds, PNG buttons, check boxes,
// badge, logo, underline, steps) and writes them into a folder together with a C++ source
// that embeds them in the setup program.
//   setupart OUT_DIR
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Draws each wizard picture with cairo on an in-memory image surface, encodes it to PNG or JPEG
// bytes, and main writes every picture into OUT_DIR and emits a C++ source holding one byte array
// per picture plus a FindAsset lookup by name. DrawAll fixes the set and order of pictures, and
// the vector index i ties array kData<i> to its name in FindAsset. Button pictures are strips of
// four equal frames built by Strip, each drawn in its own clipped, shifted cell. Text is laid out
// with Pango in the font kFont names and centred by its measured pixel size.
constexpr char kFont[] = "WenQuanYi Micro Hei";
constexpr double kBlue[] = {0x0C / 255.0, 0xA4 / 255.0, 0xF3 / 255.0};

// Splits 0xRRGGBB into cairo's 0..1 channels; for example 0x0CA4F3 gives 12/255, 164/255, 243/255.
void Rgb(cairo_t* cr, unsigned rgb, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                        (rgb & 0xFF) / 255.0, alpha);
}

// Corners are added clockwise from the top right, and cairo joins each arc's end to the next arc's
// start with a straight edge; the new sub-path stops the shape from linking to an earlier current
// point. The radius should not exceed half of w or h, or the corner arcs overlap.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Text centred in the box (x, y, w, h).
void Text(cairo_t* cr, const std::string& text, double size, bool bold, double x, double y,
          double w, double h) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(kFont);
  // The size is absolute, so it is in device pixels, scaled into Pango units.
  pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
  pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // The layout's integer pixel size sets the offset; a 188-wide box holding 80-pixel-wide text
  // starts it at x + 54.
  cairo_move_to(cr, x + (w - tw) / 2.0, y + (h - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

// The product mark: a Wi-Fi fan of three arcs and a dot, centred at (cx, cy).
void WifiMark(cairo_t* cr, double cx, double cy, double scale, unsigned rgb) {
  Rgb(cr, rgb);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 6 * scale);
  for (int i = 1; i <= 3; ++i) {
    cairo_new_path(cr);
    // All arcs share a centre 14*scale below cy, with radii of 11, 22 and 33 times scale, spanning
    // -135° to -45°; because cairo's y axis points down, the fan opens upward.
    cairo_arc(cr, cx, cy + 14 * scale, 11 * scale * i, -M_PI * 3 / 4, -M_PI / 4);
    cairo_stroke(cr);
  }
  cairo_new_path(cr);
  // The dot sits at that shared centre, so the arcs curve around it.
  cairo_arc(cr, cx, cy + 14 * scale, 4.5 * scale, 0, 2 * M_PI);
  cairo_fill(cr);
}

struct Asset {
  std::string name;
  std::string bytes;
};

// Write callback for cairo_surface_write_to_png_stream: closure is the std::string being filled,
// and each chunk is appended in order; returning success keeps cairo writing.
cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string Png(int w, int h, const std::function<void(cairo_t*)>& draw) {
  // A new image surface starts with all pixels zero, so anything the drawing leaves untouched
  // stays fully transparent in the PNG.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(s, Collect, &out);
  cairo_surface_destroy(s);
  return out;
}

std::string Jpeg(int w, int h, const std::function<void(cairo_t*)>& draw) {
  // JPEG has no alpha, so the drawing goes to an RGB24 surface.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  // Flushing finishes pending drawing before the raw pixel data is read.
  cairo_surface_flush(s);
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  const unsigned char* src = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    // Pixbuf rows can be padded beyond 3*w bytes, so each row is found through the rowstride, not
    // by packing.
    guchar* row = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb);
    for (int x = 0; x < w; ++x) {
      // Each RGB24 pixel is one native 32-bit word with red in bits 16–23, green in 8–15 and blue
      // in 0–7; it is repacked into three bytes per pixel for the pixbuf.
      const std::uint32_t px = *reinterpret_cast<const std::uint32_t*>(src + y * stride + x * 4);
      row[x * 3] = (px >> 16) & 0xFF;
      row[x * 3 + 1] = (px >> 8) & 0xFF;
      row[x * 3 + 2] = px & 0xFF;
    }
  }
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, "quality", "92", nullptr);
  std::string out(buf, len);
  g_free(buf);
  g_object_unref(pb);
  cairo_surface_destroy(s);
  return out;
}

// A strip of four frames (normal, down, over, disabled) of one drawing.
std::string Strip(int w, int h, const std::function<void(cairo_t*, int state)>& frame) {
  // The strip is 4w wide; frame s is clipped to x in [s*w, (s+1)*w) and shifted so its drawing
  // uses 0..w, and save/restore drops that clip and shift again. With w = 194 the strip is 776
  // wide and the down frame starts at x = 194.
  return Png(w * 4, h, [&](cairo_t* cr) {
    for (int state = 0; state < 4; ++state) {
      cairo_save(cr);
      cairo_rectangle(cr, state * w, 0, w, h);
      cairo_clip(cr);
      cairo_translate(cr, state * w, 0);
      frame(cr, state);
      cairo_restore(cr);
    }
  });
}

void Background(cairo_t* cr) {
  // The gradient runs down the full 387-pixel height of the 570 x 387 background.
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 0, 387);
  cairo_pattern_add_color_stop_rgb(g, 0, kBlue[0], kBlue[1], kBlue[2]);
  cairo_pattern_add_color_stop_rgb(g, 1, 0x08 / 255.0, 0x94 / 255.0, 0xE6 / 255.0);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  // Two soft waves along the bottom.
  for (int i = 0; i < 2; ++i) {
    // The second wave lies 18 pixels lower and is slightly more opaque, 0.10 against 0.06.
    Rgb(cr, 0xFFFFFF, 0.06 + 0.04 * i);
    cairo_move_to(cr, 0, 330 + 18 * i);
    cairo_curve_to(cr, 150, 290 + 18 * i, 380, 380 + 18 * i, 570, 320 + 18 * i);
    cairo_line_to(cr, 570, 387);
    cairo_line_to(cr, 0, 387);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  // Logo and name at the top left.
  Rgb(cr, 0xFFFFFF);
  // A white disc of radius 12 behind a 0.3-scale mark in blue forms the small logo.
  cairo_arc(cr, 26, 22, 12, 0, 2 * M_PI);
  cairo_fill(cr);
  WifiMark(cr, 26, 17, 0.3, 0x0CA4F3);
  Rgb(cr, 0xFFFFFF);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(kFont);
  pango_font_description_set_absolute_size(desc, 15 * PANGO_SCALE);
  pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, "塔沃WiFi", -1);
  cairo_move_to(cr, 44, 12);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

// The big action buttons: a white pill with blue text; over brightens, down darkens.
std::string ActionButton(const std::string& caption) {
  return Strip(194, 49, [&](cairo_t* cr, int state) {
    const unsigned fill[] = {0xFFFFFF, 0xDDF1FD, 0xF2FAFF, 0xB8D4E6};
    const unsigned ink[] = {0x0CA4F3, 0x0A86CB, 0x0CA4F3, 0x7FA8C2};
    // State 1 is the down frame in Strip's order: it drops the shadow and moves the pill and
    // caption 2 pixels lower (y 4 instead of 2), so the button looks pressed in.
    if (state != 1) {
      Rgb(cr, 0x000000, 0.10);
      RoundRect(cr, 3, 5, 188, 42, 21);
      cairo_fill(cr);
    }
    Rgb(cr, fill[state]);
    RoundRect(cr, 3, state == 1 ? 4 : 2, 188, 42, 21);
    cairo_fill(cr);
    Rgb(cr, ink[state]);
    Text(cr, caption, 20, true, 3, state == 1 ? 4 : 2, 188, 42);
  });
}

std::string LinkButton(const std::string& caption, int w, bool arrow_right) {
  return Strip(w, 14, [&](cairo_t* cr, int state) {
    const double alpha[] = {0.92, 0.7, 1.0, 0.45};
    Rgb(cr, 0xFFFFFF, alpha[state]);
    // With arrow_right the caption fills the left w - 9 pixels and a right-pointing triangle sits
    // at the right edge; otherwise the triangle, pointing left, spans x 2 to 7 and the caption
    // moves 9 pixels right.
    const double tx = arrow_right ? 0 : 9;
    Text(cr, caption, 12, false, tx, 0, w - 9, 14);
    const double ax = arrow_right ? w - 6 : 2;
    cairo_move_to(cr, ax + (arrow_right ? 0 : 5), 3.5);
    cairo_line_to(cr, ax + (arrow_right ? 5 : 0), 7);
    cairo_line_to(cr, ax + (arrow_right ? 0 : 5), 10.5);
    cairo_close_path(cr);
    cairo_fill(cr);
  });
}

std::string CheckStrip(bool checked) {
  return Strip(22, 20, [&](cairo_t* cr, int state) {
    const double alpha[] = {0.9, 1.0, 0.75, 0.4};  // normal, hot, pressed, disabled
    Rgb(cr, 0xFFFFFF, alpha[state]);
    cairo_set_line_width(cr, 1.5);
    RoundRect(cr, 3.75, 2.75, 14.5, 14.5, 3);
    // Checked boxes are filled, which consumes the rounded-rectangle path, so the final stroke
    // draws only the blue tick; unchecked boxes reach the stroke with the outline still on the
    // path.
    if (checked) {
      cairo_fill(cr);
      Rgb(cr, 0x0CA4F3);
      cairo_set_line_width(cr, 2.2);
      cairo_move_to(cr, 7, 10);
      cairo_line_to(cr, 10, 13);
      cairo_line_to(cr, 15.5, 6.5);
    }
    cairo_stroke(cr);
  });
}

std::vector<Asset> DrawAll() {
  std::vector<Asset> a;
  // The push order here becomes the kData index order in the generated source.
  a.push_back({"background.jpg", Jpeg(570, 387, Background)});
  a.push_back({"logo.png", Png(123, 123, [](cairo_t* cr) {
                 Rgb(cr, 0x000000, 0.08);
                 cairo_arc(cr, 61.5, 64, 58, 0, 2 * M_PI);
                 cairo_fill(cr);
                 Rgb(cr, 0xFFFFFF);
                 cairo_arc(cr, 61.5, 61.5, 57, 0, 2 * M_PI);
                 cairo_fill(cr);
                 WifiMark(cr, 61.5, 46, 1.3, 0x0CA4F3);
               })});
  a.push_back({"quick_install.png", ActionButton("快速安装")});
  a.push_back({"start_now.png", ActionButton("立即体验")});
  a.push_back({"custom_install.png", LinkButton("自定义安装", 84, true)});
  a.push_back({"back.png", LinkButton("返回", 43, false)});
  a.push_back({"browse.png", Strip(98, 38, [](cairo_t* cr, int state) {
                 // The normal and disabled frames have a fill alpha of 0, so only the outline
                 // shows; fill_preserve keeps the path for that stroke.
                 const double alpha[] = {0.0, 0.25, 0.12, 0.0};
                 Rgb(cr, 0xFFFFFF, alpha[state]);
                 RoundRect(cr, 1, 1, 96, 36, 5);
                 cairo_fill_preserve(cr);
                 Rgb(cr, 0xFFFFFF, state == 3 ? 0.4 : 0.9);
                 cairo_set_line_width(cr, 1.2);
                 cairo_stroke(cr);
               })});
  a.push_back({"close.png", Png(15, 15, [](cairo_t* cr) {
                 Rgb(cr, 0xFFFFFF);
                 cairo_set_line_width(cr, 1.8);
                 cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                 cairo_move_to(cr, 3, 3);
                 cairo_line_to(cr, 12, 12);
                 cairo_move_to(cr, 12, 3);
                 cairo_line_to(cr, 3, 12);
                 cairo_stroke(cr);
               })});
  a.push_back({"check_on.png", CheckStrip(true)});
  a.push_back({"check_off.png", CheckStrip(false)});
  a.push_back({"underline.png", Png(421, 9, [](cairo_t* cr) {
                 Rgb(cr, 0xFFFFFF, 0.85);
                 cairo_rectangle(cr, 0, 7, 421, 1.5);
                 cairo_fill(cr);
               })});
  a.push_back({"JX_Btn_Number.png", Png(18, 18, [](cairo_t* cr) {
                 Rgb(cr, 0xF25C54);
                 cairo_arc(cr, 9, 9, 8.5, 0, 2 * M_PI);
                 cairo_fill(cr);
               })});
  a.push_back({"steps.png", Png(562, 132, [](cairo_t* cr) {
                 const char* labels[] = {"注册", "购买", "上网"};
                 for (int i = 0; i < 3; ++i) {
                   // Step centres fall at 101, 281 and 461; each arrow runs from cx + 58 to cx +
                   // 122, ending 58 pixels before the next centre, outside the 44-pixel halo.
                   const double cx = 101 + i * 180;
                   Rgb(cr, 0xFFFFFF, 0.18);
                   cairo_arc(cr, cx, 48, 44, 0, 2 * M_PI);
                   cairo_fill(cr);
                   Rgb(cr, 0xFFFFFF);
                   cairo_arc(cr, cx, 48, 36, 0, 2 * M_PI);
                   cairo_fill(cr);
                   Rgb(cr, 0x0CA4F3);
                   // The 72-pixel box from y 12 to 84 is centred on the circle at y 48, so the
                   // digit sits in the middle of the white disc.
                   Text(cr, std::to_string(i + 1), 34, true, cx - 36, 12, 72, 72);
                   Rgb(cr, 0xFFFFFF);
                   Text(cr, labels[i], 17, false, cx - 50, 100, 100, 28);
                   if (i < 2) {
                     // An arrow to the next step.
                     cairo_set_line_width(cr, 2.5);
                     cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
                     cairo_move_to(cr, cx + 58, 48);
                     cairo_line_to(cr, cx + 122, 48);
                     cairo_stroke(cr);
                     cairo_move_to(cr, cx + 114, 41);
                     cairo_line_to(cr, cx + 123, 48);
                     cairo_line_to(cr, cx + 114, 55);
                     cairo_stroke(cr);
                   }
                 }
               })});
  return a;
}

}  // namespace

// fontconfig, pango, cairo and GLib keep process-lifetime caches that LeakSanitizer would
// report at exit; read only by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is one "leak:" pattern, matched against the library that owns a leaked allocation.
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\n"
         "leak:libpango\nleak:libcairo\nleak:libgdk_pixbuf\n";
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: setupart OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ostringstream src;
  src << "// Generated by setupart: the wizard's pictures.\n#include \"setup/assets.h\"\n\n"
         "namespace tw::setup {\nnamespace {\n";
  const std::vector<Asset> assets = DrawAll();
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // Every picture also goes to OUT_DIR under its own name, next to the generated source.
    std::ofstream(dir + "/" + assets[i].name, std::ios::binary) << assets[i].bytes;
    src << "const unsigned char kData" << i << "[] = {";
    for (std::size_t j = 0; j < assets[i].bytes.size(); ++j) {
      // Bytes are printed in decimal, 24 per line; the trailing comma after the last byte is legal
      // in a brace initialiser.
      if (j % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(assets[i].bytes[j])) << ",";
    }
    src << "};\n";
  }
  src << "}  // namespace\n\nstd::string_view FindAsset(std::string_view name) {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    // The view takes its length from sizeof, so it covers exactly the picture's bytes; a name with
    // no match falls through to an empty view.
    src << "  if (name == \"" << assets[i].name << "\") return {reinterpret_cast<const char*>(kData"
        << i << "), sizeof kData" << i << "};\n";
  }
  src << "  return {};\n}\n\n}  // namespace tw::setup\n";
  // The source is written to a temporary name and moved over assets.cpp only after it is complete
  // and closed, so assets.cpp is never left half-written.
  std::ofstream out(dir + "/assets.cpp.tmp");
  out << src.str();
  out.close();
  std::rename((dir + "/assets.cpp.tmp").c_str(), (dir + "/assets.cpp").c_str());
  return 0;
}
