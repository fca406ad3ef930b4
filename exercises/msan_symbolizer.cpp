// MemorySanitizer names a report's lines through llvm-symbolizer.  A clang
// release's runtime looks for its own versioned copy, which another Debian
// release lacks; the unversioned one, from the llvm package, is on every
// release.  MSAN_OPTIONS still decides over this.
extern "C" const char *__msan_default_options()
{
    return "external_symbolizer_path=/usr/bin/llvm-symbolizer";
}
