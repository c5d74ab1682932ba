/*
 * Looks a key up in the command's payload, converts the member with a record reader and returns
 * either the value or a finished error text. The public functions only choose a type and a reader;
 * two templates do the work, one for arguments that must be there and one for those that may be
 * absent. Both get the member from find_member and put their errors through wrap, so every failure
 * names the key and the command.
 */
#include "app/command_args.hpp"

#include "records/json_read.hpp"

namespace korvane {
namespace {

// For the key id of tool_call, a missing argument reads: invalid args `id` for command
// `tool_call`: command tool_call missing required key id.
std::string wrap(const CommandInput& in, std::string_view key, const std::string& error) {
  return "invalid args `" + std::string(key) + "` for command `" + in.name + "`: " + error;
}

// The member under `key`: a value, absent (nullptr), or a failure when the payload is bytes.
ArgResult<const Json*> find_member(const CommandInput& in, std::string_view key) {
  // This comes before std::get below, which would throw on a bytes payload.
  if (std::holds_alternative<std::vector<std::uint8_t>>(in.payload)) {
    return std::unexpected(wrap(in, key,
                                "command " + in.name + " expected a value for key " + std::string(key) +
                                    " but the IPC call used a bytes payload"));
  }
  const auto& object = std::get<Json>(in.payload);
  // A payload that is JSON but no object, such as null or an array, has no members: optional
  // arguments are then none and required ones are reported missing.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer leads into the payload of `in`, so it must not outlive that input.
  return it == object.end() ? nullptr : &*it;
}

std::string missing(const CommandInput& in, std::string_view key) {
  return wrap(in, key, "command " + in.name + " missing required key " + std::string(key));
}

// A required argument read with `read`, which sees the member as a record reader's input.
template <class T, class Reader>
ArgResult<T> extract_required(const CommandInput& in, std::string_view key, Reader read) {
  auto member = find_member(in, key);
  if (!member) return std::unexpected(member.error());
  // Only an absent key is missing here. A member that is null goes on to the reader, which decides
  // whether null is acceptable.
  if (!*member) return std::unexpected(missing(in, key));
  ReadResult<T> value = read(as_ordered(**member));
  if (!value) return std::unexpected(wrap(in, key, value.error()));
  return std::move(*value);
}

// An optional argument: absent and null are none.
template <class T>
ArgResult<std::optional<T>> extract_optional(const CommandInput& in, std::string_view key) {
  auto member = find_member(in, key);
  if (!member) return std::unexpected(member.error());
  // The order matters: the pointer is tested for null before the JSON value behind it is asked the
  // same.
  if (!*member || (*member)->is_null()) return std::optional<T>{};
  T value{};
  if (auto status = read_json(as_ordered(**member), JsonSource::Value, value); !status) {
    return std::unexpected(wrap(in, key, status.error()));
  }
  return std::optional<T>{std::move(value)};
}

// Gives read_json, which fills an output parameter, the shape extract_required calls: one JSON
// argument in, a value or an error out.
template <class T>
ReadResult<T> read_plain(const OrderedJson& v) {
  T value{};
  if (auto status = read_json(v, JsonSource::Value, value); !status) return std::unexpected(status.error());
  return value;
}

// Turns a record reader that takes a source as its second argument into a one-argument reader,
// with the source fixed to Value. The reader is a template argument, so each instance is a plain
// function that can be passed on.
template <auto Reader>
auto with_value_source(const OrderedJson& v) {
  return Reader(v, JsonSource::Value);
}

}  // namespace

ArgResult<std::string> extract_text_arg(const CommandInput& in, std::string_view key) {
  return extract_required<std::string>(in, key, read_plain<std::string>);
}

ArgResult<std::optional<std::string>> extract_optional_text_arg(const CommandInput& in, std::string_view key) {
  return extract_optional<std::string>(in, key);
}

ArgResult<std::optional<std::uint32_t>> extract_optional_u32_arg(const CommandInput& in, std::string_view key) {
  return extract_optional<std::uint32_t>(in, key);
}

ArgResult<std::uint64_t> extract_u64_arg(const CommandInput& in, std::string_view key) {
  return extract_required<std::uint64_t>(in, key, read_plain<std::uint64_t>);
}

ArgResult<UiPrefs> extract_ui_prefs_arg(const CommandInput& in, std::string_view key) {
  return extract_required<UiPrefs>(in, key, with_value_source<read_ui_prefs>);
}

ArgResult<FlagIncludes> extract_flag_includes_arg(const CommandInput& in, std::string_view key) {
  return extract_required<FlagIncludes>(in, key, with_value_source<read_flag_includes>);
}

ArgResult<ServerConfig> extract_server_config_arg(const CommandInput& in, std::string_view key) {
  return extract_required<ServerConfig>(in, key, with_value_source<read_server_config>);
}

ArgResult<TransportConfig> extract_transport_arg(const CommandInput& in, std::string_view key) {
  return extract_required<TransportConfig>(in, key, with_value_source<read_transport_config>);
}

ArgResult<SecretsInput> extract_secrets_input_arg(const CommandInput& in, std::string_view key) {
  return extract_required<SecretsInput>(in, key, with_value_source<read_secrets_input>);
}

ArgResult<ProxyConfig> extract_proxy_config_arg(const CommandInput& in, std::string_view key) {
  return extract_required<ProxyConfig>(in, key, with_value_source<read_proxy_config>);
}

}  // namespace korvane
