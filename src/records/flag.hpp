#pragma once
// A review note on one item of one server, and what the review brief carries about it.
#include <optional>
#include <string>
#include <string_view>

#include "records/json_read.hpp"

namespace korvane {

struct FlagIncludes {
  bool description = false;
  bool schema = false;
  bool input = false;
  bool response = false;

  bool operator==(const FlagIncludes&) const = default;
};

struct Flag {
  std::string server_id;
  std::string kind;
  std::string item;
  std::string note;
  FlagIncludes includes;
  std::optional<std::string> input_snapshot;
  std::optional<std::string> response_snapshot;

  bool operator==(const Flag&) const = default;
  // A flag's identity is its server, kind and item, compared byte for byte.
  bool has_identity(std::string_view server, std::string_view item_kind, std::string_view item_name) const {
    return server_id == server && kind == item_kind && item == item_name;
  }
};

ReadResult<FlagIncludes> read_flag_includes(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, FlagIncludes& out);
OrderedJson write_flag_includes(const FlagIncludes& includes);

ReadResult<Flag> read_flag(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, Flag& out);
OrderedJson write_flag(const Flag& flag);

}  // namespace korvane
