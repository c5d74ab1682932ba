#pragma once
// Remembered arguments for one item of one server.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_read.hpp"

namespace korvane {

struct SavedInput {
  std::string id;
  std::string server_id;
  std::string kind;
  std::string item;
  std::string name;
  std::string args_json;  // kept as the text the window sent, never parsed here
  std::uint64_t created_ms = 0;

  bool operator==(const SavedInput&) const = default;
};

ReadResult<SavedInput> read_saved_input(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, SavedInput& out);
OrderedJson write_saved_input(const SavedInput& input);

// The saved inputs of one item, in stored order; every text compared byte for byte.
std::vector<SavedInput> query_saved_inputs(const std::vector<SavedInput>& stored, std::string_view server_id,
                                           std::string_view kind, std::string_view item);

}  // namespace korvane
