// The main window lays its document out, and fontconfig keeps its configuration for the
// life of the process; LeakSanitizer would count that cache as a leak at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
