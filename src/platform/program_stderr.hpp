#pragma once
// The program's own standard error, written by a thread of its own for callers that must never
// wait on it (the event loop passing on what a child server prints there): whatever it is, a
// terminal, a file or a pipe that nobody reads, the caller only queues the bytes.
#include <string_view>

namespace korvane {

// Queues `bytes` for the program's standard error, in order. When the queue (1 MiB) is full the
// bytes are dropped, and once the writer catches up one line says how many were.
void pass_to_program_stderr(std::string_view bytes);

}  // namespace korvane
