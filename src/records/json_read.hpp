#pragma once
// Reading records from JSON: the shared rules and the texts of their failures.
//
// A record reader walks an OrderedJson that came either from text (the state file: members in
// text order, repeated keys kept) or from an already parsed value (a command argument: members
// sorted by key, each key once). The source only changes the text of one failure.
#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_types.hpp"

namespace korvane {

enum class JsonSource { Text, Value };

template <class T>
using ReadResult = std::expected<T, std::string>;
using ReadStatus = std::expected<void, std::string>;

// How a failed read describes the value it found: "integer `5`", "string \"x\"", "null", "map".
std::string describe_json_value(const OrderedJson& value);

std::string invalid_type(const OrderedJson& found, std::string_view expected);
std::string invalid_value(const OrderedJson& found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view value, std::span<const std::string_view> variants);
// An array holding more elements than the record has members.
std::string too_many_elements(std::size_t count, JsonSource source);

// Readers of member values, chosen by the member's type.
ReadStatus read_json(const OrderedJson& v, JsonSource, std::string& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, bool& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint64_t& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint32_t& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, std::uint16_t& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, std::optional<std::string>& out);
ReadStatus read_json(const OrderedJson& v, JsonSource, std::map<std::string, std::string>& out);

template <class T>
ReadStatus read_json(const OrderedJson& v, JsonSource source, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& element : v) {
    T item{};
    if (auto status = read_json(element, source, item); !status) return status;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// Defaulted: absent takes the start record's value. Optional: absent from an object is no
// value, but an array must hold it. Required: must be there in both forms.
enum class Presence { Defaulted, Optional, Required };

template <class Record>
struct FieldSpec {
  std::string_view key;
  Presence presence;
  ReadStatus (*read)(const OrderedJson&, JsonSource, Record&);
};

template <class>
struct MemberPointerTraits;
template <class Record, class Member>
struct MemberPointerTraits<Member Record::*> {
  using record = Record;
};

// A field whose value is read by the read_json overload of the member's type.
template <auto Member>
constexpr auto field(std::string_view key, Presence presence = Presence::Defaulted) {
  using Record = typename MemberPointerTraits<decltype(Member)>::record;
  return FieldSpec<Record>{key, presence, [](const OrderedJson& v, JsonSource s, Record& r) -> ReadStatus {
                             return read_json(v, s, r.*Member);
                           }};
}

// Reads a record in object or array form. `expected` names the record in failures,
// for example "struct UiPrefs"; `start` holds the defaults.
template <class Record, std::size_t N>
ReadResult<Record> read_record(const OrderedJson& v, JsonSource source, std::string_view expected,
                               const std::array<FieldSpec<Record>, N>& fields, Record start) {
  if (v.is_object()) {
    std::bitset<N> seen;
    for (const auto& [key, value] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        if (seen[i]) return std::unexpected(duplicate_field(fields[i].key));
        seen[i] = true;
        if (auto status = fields[i].read(value, source, start); !status) return std::unexpected(status.error());
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].presence == Presence::Required) {
        return std::unexpected(missing_field(fields[i].key));
      }
    }
    return start;
  }
  if (v.is_array()) {
    const std::size_t count = v.size();
    for (std::size_t i = 0; i < N; ++i) {
      if (i < count) {
        if (auto status = fields[i].read(v[i], source, start); !status) return std::unexpected(status.error());
      } else if (fields[i].presence != Presence::Defaulted) {
        return std::unexpected(invalid_length(count, std::string(expected) + " with " + std::to_string(N) + " elements"));
      }
    }
    if (count > N) return std::unexpected(too_many_elements(count, source));
    return start;
  }
  return std::unexpected(invalid_type(v, expected));
}

// Stores a reader's result into a member, for the read_json overloads of records.
template <class T>
ReadStatus assign_read(T& out, ReadResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  out = std::move(*result);
  return {};
}

// A parsed command argument as a record reader's input.
inline OrderedJson as_ordered(const Json& value) { return OrderedJson(value); }

}  // namespace korvane
