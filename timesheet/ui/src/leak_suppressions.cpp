// Under LeakSanitizer: fontconfig keeps caches that it never frees (Qt's text rendering fills
// them), and the session-bus connection that Qt's desktop integration opens (both the bus
// library and Qt's own thread for it) keeps buffers to the end.
// Those are the libraries' own, not the program's, so the leak check leaves them out.
// (Read by the sanitizer runtime only; a normal build never calls it.)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n"
         "leak:libQt6DBus.so\n";
}
