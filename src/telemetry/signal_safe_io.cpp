/*
 * The formatting writers fill a small stack buffer and pass it to write_bytes, which alone calls
 * write(2), so output needs neither heap nor shared state.
 */
#include "telemetry/signal_safe_io.hpp"

#include <unistd.h>

#include <cerrno>

namespace korvane::signal_safe {

void write_bytes(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      // Interrupted before any byte was written, so the same range is tried again; any other error
      // drops the rest silently.
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void write_text(int fd, std::string_view text) noexcept { write_bytes(fd, text.data(), text.size()); }

void write_escaped(int fd, std::string_view text) noexcept {
  char chunk[256];
  std::size_t used = 0;
  for (char c : text) {
    // An escape needs two bytes, so the chunk is flushed once 255 or more are used.
    if (used + 2 > sizeof chunk) {
      write_bytes(fd, chunk, used);
      used = 0;
    }
    switch (c) {
      case '\\': chunk[used++] = '\\'; chunk[used++] = '\\'; break;
      case '\t': chunk[used++] = '\\'; chunk[used++] = 't'; break;
      case '\n': chunk[used++] = '\\'; chunk[used++] = 'n'; break;
      case '\r': chunk[used++] = '\\'; chunk[used++] = 'r'; break;
      default: chunk[used++] = c;
    }
  }
  write_bytes(fd, chunk, used);
}

void write_decimal(int fd, std::uint64_t value) noexcept {
  // A 64-bit value has at most 20 digits. They are filled in from the end: 507 stores 7, 0, 5.
  char digits[24];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  write_bytes(fd, digits + at, sizeof digits - at);
}

void write_hex(int fd, std::uintptr_t value) noexcept {
  char digits[2 + 2 * sizeof value];
  std::size_t at = sizeof digits;
  // The body runs once even for zero, which gives "0x0".
  do {
    digits[--at] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  digits[--at] = 'x';
  digits[--at] = '0';
  write_bytes(fd, digits + at, sizeof digits - at);
}

}  // namespace korvane::signal_safe
