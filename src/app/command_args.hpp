/*
 * Declares one extractor for each kind of argument, all with the same shape: the whole command
 * input and a key go in, a typed value or an error text comes out. They take the input by const
 * reference, so several can read different keys of one request in turn.
 */
#pragma once
// Reading one argument of a command by its key, with the texts the page shows on failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_request.hpp"
#include "records/flag.hpp"
#include "records/proxy_config.hpp"
#include "records/server_config.hpp"
#include "records/ui_prefs.hpp"

namespace korvane {

// The error is the complete text, already naming the command and the key, so callers can pass it
// on as it is.
template <class T>
using ArgResult = std::expected<T, std::string>;

ArgResult<std::string> extract_text_arg(const CommandInput& in, std::string_view key);
// An absent key and a null both succeed with an empty optional; a value of the wrong type is still
// an error.
ArgResult<std::optional<std::string>> extract_optional_text_arg(const CommandInput& in, std::string_view key);
ArgResult<std::optional<std::uint32_t>> extract_optional_u32_arg(const CommandInput& in, std::string_view key);
ArgResult<std::uint64_t> extract_u64_arg(const CommandInput& in, std::string_view key);
ArgResult<UiPrefs> extract_ui_prefs_arg(const CommandInput& in, std::string_view key);
ArgResult<FlagIncludes> extract_flag_includes_arg(const CommandInput& in, std::string_view key);
ArgResult<ServerConfig> extract_server_config_arg(const CommandInput& in, std::string_view key);
ArgResult<TransportConfig> extract_transport_arg(const CommandInput& in, std::string_view key);
ArgResult<SecretsInput> extract_secrets_input_arg(const CommandInput& in, std::string_view key);
ArgResult<ProxyConfig> extract_proxy_config_arg(const CommandInput& in, std::string_view key);

}  // namespace korvane
