#include <cstdlib>

// In the sanitizer build, what every program of ours runs with, however it was started (a test,
// the harness a test starts, by hand): the first undefined behaviour ends the program, as a
// memory error does, so that no report goes by in a log that nobody reads.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Without clang's check of stack use after return, which g++'s AddressSanitizer does not make:
// its runtime sweeps the thread's fake stack at each thrown exception, and each unreadable line of
// a server throws one (for the JSON library's wording of the error), so a flood of them took
// twice as long. ASAN_OPTIONS=detect_stack_use_after_return=1 turns it on for a run.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=0"; }

// Memory that libraries of the window keep for the process's life by design, never ours; one
// line each.
extern "C" const char* __lsan_default_suppressions() {
  return
      // fontconfig's caches of patterns and font sets, filled as pango lays text out
      "leak:libfontconfig.so\n"
      // JavaScriptCore's table of atom strings, which it never empties
      "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace {

// The accessibility bridge that GTK loads keeps a few names it never frees, and its stack, as
// the leak checker takes it, ends in glib, so no line above could name it without hiding every
// leak through glib: the window of this build runs without it.
const bool kWithoutAccessibilityBridge = [] {
  ::setenv("NO_AT_BRIDGE", "1", 0);
  return true;
}();

}  // namespace
