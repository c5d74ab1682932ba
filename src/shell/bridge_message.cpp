#include "shell/bridge_message.hpp"

#include "records/json_depth.hpp"
#include "records/json_fast_reader.hpp"
#include "records/json_text.hpp"

namespace korvane {

std::expected<InvokeMessage, std::string> decode_invoke_message(std::string_view json_text) {
  // Before the parse: the arguments are copied on their way to the command, and a copy recurses.
  if (nesting_exceeds(json_text)) return std::unexpected("invalid command message: " + too_deep_text());
  Json message = read_json_or_discarded(json_text);
  if (message.is_discarded() || !message.is_object()) return std::unexpected("invalid command message");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected("invalid command message: missing command name");
  InvokeMessage decoded{cmd->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) decoded.args = std::move(*args);
  return decoded;
}

std::string encode_reply(const CommandResult& result) {
  if (result) return "{\"ok\":" + (result->empty() ? std::string("null") : *result) + "}";
  return "{\"err\":" + write_compact(Json(result.error())) + "}";
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  // The event name is quoted as JSON; the payload is JSON already, which is a JavaScript
  // expression as it stands.
  return "window.__KORVANE__&&window.__KORVANE__.__emit(" + write_compact(Json(std::string(event))) + "," +
         std::string(payload_json.empty() ? "null" : payload_json) + ");";
}

}  // namespace korvane
