/* The peer of the client's start-up figures: a bare GTK window of the main window's size
 * that prints "first frame painted" on stderr after its first draw and then idles, as
 * the client does with TAVOLOWIFI_DEBUG=1. */
#include <gtk/gtk.h>
#include <stdio.h>

static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  static gboolean first = TRUE;
  (void)widget;
  (void)data;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (first) {
    fprintf(stderr, "first frame painted\n");
    fflush(stderr);
    first = FALSE;
  }
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
