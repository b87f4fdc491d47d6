// The peer of the windowed client's start-up and memory figures (bench_startup): a bare
// GTK 3 window of the main window's size that paints one picture (index.html rendered
// beforehand into a PNG) and does nothing else. It prints "first frame painted" on stderr
// after its first draw, as the client does with TAVOLOWIFI_DEBUG=1, and idles until it is
// ended.
//
// Text needs fonts, and setting them up (fontconfig's configuration and caches, the font
// files, shaping, glyph rasterisation) is part of what any program showing that document
// pays. So that the peer uses the same fonts as the client, its first draw also sets the
// texts the document shows (TEXTS: one a line, "SIZE_PX WEIGHT TEXT") with pango in the
// engine's font family, into an off-screen mask: the window's picture stays the PNG.
//
//   bench_bare_window VIEW.png [TEXTS.txt]
#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The engine's font family (platform/uiengine/render_container.h).
constexpr char kFontFamily[] = "WenQuanYi Micro Hei";

const char* texts_path = nullptr;

// Sets every line of the texts file in its size and weight into an A8 mask of the
// picture's size, line under line.
void SetTexts(int width, int height) {
  std::ifstream in(texts_path);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  cairo_t* cr = cairo_create(mask);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  std::string line;
  int y = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int size = 0, weight = 0;
    fields >> size >> weight;
    std::string text;
    std::getline(fields >> std::ws, text);
    if (size <= 0 || text.empty()) continue;
    pango_font_description_set_absolute_size(font, size * double(PANGO_SCALE));
    pango_font_description_set_weight(font, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 0, y);
    pango_cairo_show_layout(cr, layout);
    y = (y + size * 3 / 2) % height;
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(mask);
}

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer picture) {
  static bool painted = false;
  auto* image = static_cast<cairo_surface_t*>(picture);
  if (!painted && texts_path != nullptr) {
    SetTexts(cairo_image_surface_get_width(image), cairo_image_surface_get_height(image));
  }
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  if (!painted) {
    std::fprintf(stderr, "first frame painted\n");
    std::fflush(stderr);
  }
  painted = true;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s VIEW.png [TEXTS.txt]\n", argv[0]);
    return 2;
  }
  if (argc == 3) texts_path = argv[2];
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  cairo_surface_t* picture = cairo_image_surface_create_from_png(argv[1]);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), cairo_image_surface_get_width(picture),
                              cairo_image_surface_get_height(picture));
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(Draw), picture);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  cairo_surface_destroy(picture);
  return 0;
}
