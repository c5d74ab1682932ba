// In the sanitizer build, what every program of ours runs with, however it was started (a test,
// the harness a test starts, by hand): the first undefined behaviour ends the program, as a
// memory error does, so that no report goes by in a log that nobody reads.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
