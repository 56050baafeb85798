#pragma once
// A leak check that a test can run at any point. Under LeakSanitizer (the ASan build) it
// reports every allocation that nothing reaches any more and fails; in other builds there is
// nothing to look at and it passes.

#if defined(__SANITIZE_ADDRESS__)
#define PA_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PA_LEAK_CHECKS 1
#endif
#endif

#if defined(PA_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
inline bool NoLeaksSoFar() {
    return __lsan_do_recoverable_leak_check() == 0;
}
#else
inline bool NoLeaksSoFar() {
    return true;
}
#endif
