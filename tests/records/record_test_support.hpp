#pragma once
// Runs a record reader on JSON text the way the state file is read, or on a parsed value the way
// command arguments are, and renders the outcome as one text so cases fit in tables.
#include <gtest/gtest.h>

#include <string>

#include "records/json_text.hpp"
#include "records/json_read.hpp"

namespace korvane::testing {

// "ok:" followed by the compact written form, or "err:" followed by the failure text.
template <class Reader, class Writer>
std::string outcome_from_text(const std::string& text, Reader read, Writer write) {
  auto parsed = parse_json_text(text);
  if (!parsed) return "parse:" + parsed.error();
  auto record = read(*parsed, JsonSource::Text);
  if (!record) return "err:" + record.error();
  return "ok:" + write_compact(write(*record));
}

template <class Reader, class Writer>
std::string outcome_from_value(const std::string& text, Reader read, Writer write) {
  auto record = read(as_ordered(Json::parse(text)), JsonSource::Value);
  if (!record) return "err:" + record.error();
  return "ok:" + write_compact(write(*record));
}

struct ReadCase {
  std::string input;
  std::string expected;  // "ok:<compact form>" or "err:<text>"
};

inline std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.input; }

}  // namespace korvane::testing
