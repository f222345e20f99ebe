// Run-time defaults of the sanitized builds, linked into every executable they make (the test suite,
// the standalone program, the fuzz targets). Any report fails the run; the suppression files beside this
// one hold only reports from inside JUCE. Settings in ASAN_OPTIONS and the like still override these.

#ifndef VN_SUPPRESSIONS_DIR
 #error "built only by tools/cmake/Sanitizers.cmake"
#endif

#ifdef VN_SYMBOLIZER
 #define VN_SYMBOLIZER_OPTION ":external_symbolizer_path=" VN_SYMBOLIZER
#else
 #define VN_SYMBOLIZER_OPTION ""
#endif

extern "C"
{
__attribute__ ((used, visibility ("default"))) const char* __asan_default_options()
{
    return "halt_on_error=1:detect_leaks=1:check_initialization_order=1"
           ":strict_init_order=1" VN_SYMBOLIZER_OPTION;
}

__attribute__ ((used, visibility ("default"))) const char* __lsan_default_options()
{
    return "print_suppressions=0:suppressions=" VN_SUPPRESSIONS_DIR "/lsan.supp";
}

__attribute__ ((used, visibility ("default"))) const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:print_suppressions=0"
           ":suppressions=" VN_SUPPRESSIONS_DIR "/ubsan.supp" VN_SYMBOLIZER_OPTION;
}

__attribute__ ((used, visibility ("default"))) const char* __tsan_default_options()
{
    return "halt_on_error=0:second_deadlock_stack=1:report_signal_unsafe=0:print_suppressions=0"
           ":suppressions=" VN_SUPPRESSIONS_DIR "/tsan.supp" VN_SYMBOLIZER_OPTION;
}
}
