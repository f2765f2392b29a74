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

const char* __asan_default_options()
{
    return "detect_leaks=1";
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
