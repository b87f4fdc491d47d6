// Linked into every test program. GTK, WebKitGTK, fontconfig, pango, cairo, GLib and the X and
// D-Bus libraries keep process-lifetime caches that LeakSanitizer would report at exit. Read only
// by sanitizer builds.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libfontconfig\nleak:libglib-2.0\n"
         "leak:libgobject-2.0\nleak:libgio-2.0\nleak:libX11\nleak:libpango\nleak:libcairo\n"
         "leak:libatk\nleak:libdbus-1\nleak:libwebkit2gtk-4.1\nleak:libjavascriptcoregtk-4.1\n"
         "leak:libsoup-3.0\nleak:libdbusmenu-glib\n";
}
