// Under LeakSanitizer: fontconfig's process-long caches (loaded by pango when the demo draws
// text) and libx265's own lost frame filter buffers are not reported as our leaks. Without the
// sanitizer this hook is simply never called.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}
