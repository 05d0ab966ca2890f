// The sanitizer runtime's defaults for a test program of the address-sanitizer build: the options
// and third-party leak suppressions ctest also passes, so a program run by hand is judged alike.
// The runtime asks for these before main; an environment variable still overrides each option.
#include "sanitizer_defaults_generated.h"

extern "C" {
const char* __asan_default_options() { return kAsanDefaults; }
const char* __lsan_default_options() { return kLsanDefaults; }
const char* __ubsan_default_options() { return kUbsanDefaults; }
const char* __lsan_default_suppressions() { return kLsanSuppressions; }
}
