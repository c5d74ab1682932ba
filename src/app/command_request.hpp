#pragma once
// One command request as the shell delivers it.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "window_api/command_result.hpp"
#include "records/json_types.hpp"

namespace korvane {

// The arguments object, or raw bytes when the page sent a binary payload.
using CommandPayload = std::variant<Json, std::vector<std::uint8_t>>;

struct CommandInput {
  std::string name;
  CommandPayload payload;
};

using CommandResponder = std::function<void(CommandResult)>;

struct CommandRequest {
  CommandInput input;
  CommandResponder respond;  // called exactly once for a taken request
};

}  // namespace korvane
