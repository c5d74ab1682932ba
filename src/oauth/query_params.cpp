/*
 * Scans the raw query piece by piece and decodes only the value it returns.
 */
#include "oauth/query_params.hpp"

#include <algorithm>

#include "http/percent_decoding.hpp"
#include "telemetry/log_tail.hpp"

namespace korvane {

// For example, "a+b%2Bc" becomes "a b+c".
std::string decode_query_value(std::string_view value) {
  // Blanks first: a "+" that "%2B" spells is a plus, not a blank.
  std::string blanked(value);
  std::ranges::replace(blanked, '+', ' ');
  return utf8_lossy(percent_decode(blanked));
}

std::optional<std::string> find_query_param(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // Moves on before the piece is looked at, so each "continue" below goes to the next piece and
    // the last one ends the loop.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    if (key != name) continue;
    // A name without "=" gives an empty value, not none. The split is at the first "=", so "a=b=c"
    // has the value "b=c".
    return decode_query_value(equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace korvane
