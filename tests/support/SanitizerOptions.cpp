// The sanitizers' options for the test programs, read by the sanitizer runtime before main().
// Compiled into each test program of a sanitizer build; in a plain build nothing calls them.

extern "C" {

// ignore_noninstrumented_modules: Qt is not built with ThreadSanitizer; what its own code does
// under its own locks (its drawing thread pool, its event queue) is not the project's to report.
// The price: an access that the project makes through an uninstrumented library's code (a
// std::string copy inside libstdc++, a QString assignment inside Qt) is not seen either.
const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:"
           "suppressions=" VANTORIN_TSAN_SUPPRESSIONS;
}

// In the programs that drive LibreOffice:
// fast_unwind_on_malloc=0: its libraries keep no frame pointers, so the fast unwinder stops at
// their first frame and a leak made there shows no function that a suppression could name; the
// slow one reads their unwind tables. It makes every allocation several times dearer, so the
// other programs keep the fast one.
// intercept_tls_get_addr=0: with the office module loaded at run time its libraries' thread-local
// blocks are dynamic, and this runtime misreads their bounds and at times crashes in the leak
// check at exit; their thread-locals are no longer roots, which can only add reports, never
// hide one.
const char* __asan_default_options()
{
#ifdef VANTORIN_UNWIND_THROUGH_OFFICE
    return "detect_leaks=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0";
#else
    return "detect_leaks=1";
#endif
}

const char* __lsan_default_options()
{
    return "suppressions=" VANTORIN_LSAN_SUPPRESSIONS;
}

const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}
}
