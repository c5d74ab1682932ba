#pragma once
// The page's command messages and the shell's replies, as JSON texts.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "window_api/command_result.hpp"
#include "records/json_types.hpp"
#include "shell/window_event.hpp"

namespace korvane {

struct InvokeMessage {
  std::string cmd;
  Json args;  // an object unless the page sent something else; {} when absent or null
};

// {"cmd": "<name>", "args": {...}}; anything else is refused with a text the page shows.
std::expected<InvokeMessage, std::string> decode_invoke_message(std::string_view json_text);

// {"ok": <answer>} or {"err": "<text>"}; the answer is already JSON text.
std::string encode_reply(const CommandResult& result);

// The script that hands the events to the page's listeners, in this order.
std::string events_delivery_script(std::span<const WindowEvent> events);

}  // namespace korvane
