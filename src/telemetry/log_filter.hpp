#pragma once
// Which log events pass: a filter expression from the environment.
//
// Syntax: comma-separated directives, each a level ("debug") or a target and a level
// ("mcp_korvane::proxy=trace"). A target directive covers that target and every target below
// it ("a" covers "a" and "a::b"); the longest matching target wins; targets no directive
// covers take the bare level, or "error" when there is none. Levels: trace, debug, info, warn,
// error, off (any case).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/logging.hpp"

namespace korvane {

// The variable holding the filter expression.
inline constexpr const char* kLogFilterVariable = "KORVANE_LOG";

class LogFilter {
 public:
  // Everything at info and above, from every target.
  LogFilter();
  // No value when the expression cannot be parsed.
  static std::optional<LogFilter> parse(std::string_view expression);
  // The variable's filter, or "info" when it is unset or unparsable.
  static LogFilter from_environment();

  // The lowest level that passes for a target; no value means the target is off.
  std::optional<LogLevel> threshold(std::string_view target) const;
  bool passes(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<LogLevel> threshold;
  };
  std::optional<LogLevel> fallback_;
  std::vector<Directive> directives_;
};

}  // namespace korvane
