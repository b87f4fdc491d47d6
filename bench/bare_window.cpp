// The peer of the windowed client's start-up and memory figures (bench_startup): a bare
// GTK 3 window of the main window's size that paints one picture (index.html rendered
// beforehand into a PNG) and does nothing else. It prints "first frame painted" on stderr
// after its first draw, as the client does with TAVOLOWIFI_DEBUG=1, and idles until it is
// ended.
//
//   bench_bare_window VIEW.png
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer picture) {
  static bool painted = false;
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(picture), 0, 0);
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s VIEW.png\n", argv[0]);
    return 2;
  }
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
