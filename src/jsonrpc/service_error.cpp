/*
 * Renders a failed request as text by visiting its variant, one lambda per alternative. A
 * time-out's text takes its duration from format_duration, which picks the largest unit that fits
 * and leaves the decimals to with_fraction. The arithmetic is on integers, so no digit is rounded.
 */
#include "jsonrpc/service_error.hpp"

#include <cstdint>

namespace korvane {
namespace {

// Merges the lambdas' call operators into one overload set for std::visit; an alternative of
// `kind` that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Whole units, then the remainder as decimals without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t remainder, std::uint64_t unit, const char* suffix) {
  std::string text = std::to_string(whole);
  if (remainder != 0) {
    std::string digits;
    // Keeps leading zeros: for 1'050 ns, unit 1'000 and remainder 50 give '0' at scale 100, '5' at
    // 10, so "1.05µs".
    for (std::uint64_t scale = unit / 10; scale > 0 && remainder > 0; scale /= 10) {
      digits += static_cast<char>('0' + remainder / scale);
      remainder %= scale;
    }
    text += "." + digits;
  }
  return text + suffix;
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  // Clamped before the cast, which would turn a negative count into a huge one.
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

std::string ServiceError::message() const {
  return std::visit(
      Overloaded{
          [](const Rpc& e) { return "Mcp error: " + e.error.to_string(); },
          [](const TransportSend& e) { return "Transport send error: " + e.detail; },
          [](const TransportClosed& e) {
            return e.reason ? "Transport closed: " + *e.reason : std::string("Transport closed");
          },
          [](const UnexpectedResponse&) { return std::string("Unexpected response type"); },
          [](const Cancelled& e) { return "task cancelled for reason " + e.reason.value_or("<unknown>"); },
          [](const Timeout& e) { return "request timeout after " + format_duration(e.after); },
      },
      kind);
}

}  // namespace korvane
