// Under LeakSanitizer: fontconfig's process-long caches (loaded by pango for the time text)
// and libx265's lost frame filter buffers (the HEVC test sources) are not leaks of ours.
// Without the sanitizer this hook is never called.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libx265.so\n";
}
