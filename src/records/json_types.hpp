#pragma once
// The two JSON value types of the program.
#include <nlohmann/json.hpp>

namespace korvane {

// A free JSON value (schemas, token responses, command arguments): object members sorted by key.
using Json = nlohmann::json;
// A record's JSON form: members in declared order when written, in text order when read.
using OrderedJson = nlohmann::ordered_json;

}  // namespace korvane
