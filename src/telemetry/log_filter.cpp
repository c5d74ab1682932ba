/*
 * Decides whether a log line is kept, by its level and target. parse turns an expression such as
 * "warn,net=debug,net::http=off" into a fallback level and a list of directives, and refuses the
 * whole expression if one item is malformed. passes asks threshold for the longest matching
 * directive: here net::http::client is off, net::dns passes from debug up, and a target outside
 * net from warn up.
 */
#include "telemetry/log_filter.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace korvane {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Tells "off" (valid, no level) from an unknown word (not valid); both leave lowest empty.
struct ParsedLevel {
  bool valid = false;
  std::optional<LogLevel> lowest;  // no value: off
};

ParsedLevel parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, LogLevel> kLevels[] = {
      {"trace", LogLevel::Trace}, {"debug", LogLevel::Debug}, {"info", LogLevel::Info},
      {"warn", LogLevel::Warn},   {"error", LogLevel::Error},
  };
  for (const auto& [name, level] : kLevels) {
    if (equals_ignoring_case(word, name)) return {true, level};
  }
  return {equals_ignoring_case(word, "off"), std::nullopt};
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

// Matches whole segments: "net" covers "net" and "net::http" but not "network".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

LogFilter::LogFilter() : fallback_(LogLevel::Info) {}

std::optional<LogFilter> LogFilter::parse(std::string_view expression) {
  LogFilter filter;
  // An expression with targets alone leaves the others at Error, unlike the Info of a default
  // filter.
  filter.fallback_ = LogLevel::Error;
  bool any = false;
  while (true) {
    size_t comma = expression.find(',');
    std::string_view item = trim(expression.substr(0, comma));
    if (!item.empty()) {
      any = true;
      size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        auto level = parse_level(item);
        if (!level.valid) return std::nullopt;
        // Of several bare levels the last one counts.
        filter.fallback_ = level.lowest;
      } else {
        std::string_view target = trim(item.substr(0, equals));
        auto level = parse_level(trim(item.substr(equals + 1)));
        if (!level.valid || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), level.lowest});
      }
    }
    if (comma == std::string_view::npos) break;
    expression.remove_prefix(comma + 1);
  }
  // Empty items are skipped, so "info,," is accepted, but an expression of nothing else gives no
  // value.
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::from_environment() {
  const char* value = std::getenv(kLogFilterVariable);
  if (value == nullptr) return LogFilter();
  // Malformed and blank values end up at the default filter, the same as an unset variable.
  return parse(value).value_or(LogFilter());
}

std::optional<LogLevel> LogFilter::threshold(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // The >= lets the later of two directives for the same target win.
    if (covers(directive.target, target) &&
        (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best != nullptr ? best->threshold : fallback_;
}

bool LogFilter::passes(LogLevel level, std::string_view target) const {
  auto lowest = threshold(target);
  // No threshold means off, which lets nothing through.
  return lowest.has_value() && level >= *lowest;
}

}  // namespace korvane
