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

std::string events_delivery_script(std::span<const WindowEvent> events) {
  // Each event is [name, payload]: the name quoted as JSON, the payload JSON already, which is a
  // JavaScript expression as it stands.
  std::size_t size = 64;
  for (const auto& e : events) size += e.name.size() + e.payload_json.size() + 8;
  std::string script;
  script.reserve(size);
  script += "window.__KORVANE__&&window.__KORVANE__.__emitBatch([";
  for (const auto& e : events) {
    if (&e != events.data()) script += ',';
    script += '[';
    script += write_compact(Json(e.name));
    script += ',';
    script += e.payload_json.empty() ? std::string_view("null") : std::string_view(e.payload_json);
    script += ']';
  }
  script += "]);";
  return script;
}

}  // namespace korvane
