// The yardstick for the client's memory: a bare GTK window of the main window's size that
// paints one picture (the client's own view, taken with its `screenshot` command) and does
// nothing else. Prints its peak resident memory (VmHWM, kB) after SECONDS.
//
//   bench_bare_window VIEW.png SECONDS
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

gboolean Draw(GtkWidget*, cairo_t* cr, gpointer picture) {
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(picture), 0, 0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VIEW.png SECONDS\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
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
  gtk_widget_show_all(window);
  g_timeout_add_seconds(static_cast<guint>(std::atoi(argv[2])), [](gpointer) -> gboolean {
    gtk_main_quit();
    return FALSE;
  }, nullptr);
  gtk_main();
  std::printf("%ld\n", PeakKb());
  cairo_surface_destroy(picture);
  return 0;
}
