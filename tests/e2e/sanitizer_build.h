#pragma once
// Whether this test program was built with a sanitizer, for the time bounds that such a build
// needs widened: its programs run several times slower, and under ThreadSanitizer a program
// whose other threads have not quite ended when it exits sleeps a further second
// (TSAN_OPTIONS atexit_sleep_ms, default 1000) before it is gone. The stand-in host's worker
// threads are detached, so on a busy machine that happens now and then on quit.

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define PA_E2E_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define PA_E2E_SANITIZER_BUILD 1
#endif
#endif

#ifdef PA_E2E_SANITIZER_BUILD
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
