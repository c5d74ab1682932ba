#pragma once
// Reading a little of a message's text before it is parsed.
#include <cstdint>
#include <string_view>

namespace korvane {

// True when the text plainly answers request `id`: its id is the last member
// ({..."id":5}) or the first one after an optional "jsonrpc" ({"jsonrpc":"2.0","id":5,...}),
// written without blanks, as the SDKs write them. Anything else (blanks, another order, an id
// inside a value) is false; the parsed message still settles whose answer it is.
bool text_answers_request(std::string_view text, std::int64_t id);

}  // namespace korvane
