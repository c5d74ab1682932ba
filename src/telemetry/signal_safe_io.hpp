#pragma once
// Output for code that runs inside a fatal-signal handler: only write(2) on a file descriptor,
// no allocation, no stdio, no locks.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::signal_safe {

void write_bytes(int fd, const char* data, std::size_t size) noexcept;
void write_text(int fd, std::string_view text) noexcept;
// Backslash, tab, line feed and carriage return written as \\, \t, \n and \r, so a field never
// breaks the line-and-tab layout of a pending report.
void write_escaped(int fd, std::string_view text) noexcept;
void write_decimal(int fd, std::uint64_t value) noexcept;
void write_hex(int fd, std::uintptr_t value) noexcept;

}  // namespace korvane::signal_safe
