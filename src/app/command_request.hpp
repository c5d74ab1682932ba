#pragma once
// One command request as the shell delivers it, and its answer.
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "records/json_types.hpp"

namespace korvane {

// The arguments object, or raw bytes when the page sent a binary payload.
using CommandPayload = std::variant<Json, std::vector<std::uint8_t>>;

struct CommandInput {
  std::string name;
  CommandPayload payload;
};

// Success carries the answer as JSON text; failure carries the error text that the page shows.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandResponder = std::function<void(CommandAnswer)>;

struct CommandRequest {
  CommandInput input;
  CommandResponder respond;  // called exactly once for a taken request
};

}  // namespace korvane
