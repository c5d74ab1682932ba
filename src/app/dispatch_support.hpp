#pragma once
// How a row of the command table reaches its body: extracting the arguments in order, answering
// a quick command at once, and running a spawned one as a task.
#include <exception>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/command_args.hpp"
#include "app/command_table.hpp"

namespace korvane::dispatch {

template <class T>
struct ArgSpec {
  std::string_view key;
  ArgResult<T> (*extract)(const CommandInput&, std::string_view);
};

inline ArgSpec<std::string> text(std::string_view key) { return {key, extract_text_arg}; }
inline ArgSpec<std::optional<std::string>> optional_text(std::string_view key) {
  return {key, extract_optional_text_arg};
}
inline ArgSpec<std::optional<std::uint32_t>> optional_u32(std::string_view key) {
  return {key, extract_optional_u32_arg};
}
inline ArgSpec<std::uint64_t> u64(std::string_view key) { return {key, extract_u64_arg}; }
inline ArgSpec<UiPrefs> ui_prefs(std::string_view key) { return {key, extract_ui_prefs_arg}; }
inline ArgSpec<FlagIncludes> flag_includes(std::string_view key) { return {key, extract_flag_includes_arg}; }
inline ArgSpec<ServerConfig> server_config(std::string_view key) { return {key, extract_server_config_arg}; }
inline ArgSpec<TransportConfig> transport(std::string_view key) { return {key, extract_transport_arg}; }
inline ArgSpec<SecretsInput> secrets_input(std::string_view key) { return {key, extract_secrets_input_arg}; }
inline ArgSpec<ProxyConfig> proxy_config(std::string_view key) { return {key, extract_proxy_config_arg}; }

// Extracts in the given order; the first failure is the answer and later keys are not looked at.
template <class... Ts>
std::expected<std::tuple<Ts...>, std::string> extract_args(const CommandInput& in, ArgSpec<Ts>... specs) {
  std::tuple<std::optional<Ts>...> values;
  std::string error;
  auto specs_tuple = std::tie(specs...);
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = std::get<I>(specs_tuple).extract(in, std::get<I>(specs_tuple).key);
      if (!value) {
        error = std::move(value.error());
        return false;
      }
      std::get<I>(values) = std::move(*value);
      return true;
    }() && ...);
  }(std::index_sequence_for<Ts...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](auto&&... v) { return std::tuple<Ts...>(std::move(*v)...); }, std::move(values));
}

// A quick command: answered on the delivering thread.
template <class Args, class Body>
void run_quick(CommandRequest& request, Args args, Body body) {
  if (!args) return request.respond(std::unexpected(std::move(args.error())));
  request.respond(std::apply(body, std::move(*args)));
}

// A spawned command: inside its task the arguments are extracted in order, then
// `body(context, args...)` is awaited. Nothing escapes the task; the request is answered once.
template <class Body, class... Ts>
void spawn_command(CommandRequest&& request, const DispatchContext& context, Body body, ArgSpec<Ts>... specs) {
  auto run = [](CommandRequest request, DispatchContext context, Body body,
                ArgSpec<Ts>... specs) -> boost::asio::awaitable<void> {
    CommandResult result;
    try {
      auto args = extract_args(request.input, specs...);
      if (!args) {
        result = std::unexpected(std::move(args.error()));
      } else {
        result = co_await std::apply([&](auto&&... a) { return body(context, std::move(a)...); }, std::move(*args));
      }
    } catch (const std::exception& e) {
      result = std::unexpected(std::string("internal error: ") + e.what());
    }
    request.respond(std::move(result));
  };
  auto executor = context.executor;
  boost::asio::co_spawn(executor, run(std::move(request), context, std::move(body), specs...), boost::asio::detached);
}

// A row for a quick command: `body(context, args...)` answers it.
template <class Body, class... Ts>
Command quick(std::string_view name, Body body, ArgSpec<Ts>... specs) {
  return {name, CommandRuns::Quick, [body, specs...](CommandRequest& request, const DispatchContext& context) {
            run_quick(request, extract_args(request.input, specs...),
                      [&](const auto&... args) { return body(context, args...); });
          }};
}

// A row for a spawned command: `body(context, args...)` is awaited in its task.
template <class Body, class... Ts>
Command spawned(std::string_view name, Body body, ArgSpec<Ts>... specs) {
  return {name, CommandRuns::Spawned, [body, specs...](CommandRequest& request, const DispatchContext& context) {
            spawn_command(std::move(request), context, body, specs...);
          }};
}

// A quick body of the command layer that takes the shared state in front of the arguments; the
// state is reached only once they are extracted.
template <auto Body>
inline constexpr auto on_state = [](const DispatchContext& context, const auto&... args) {
  return Body(*context.state, args...);
};

// The same for a spawned body; the arguments live in this coroutine's frame until it ends.
template <auto Body>
inline constexpr auto task_on_state = [](const DispatchContext& context,
                                         auto... args) -> boost::asio::awaitable<CommandResult> {
  co_return co_await Body(*context.state, std::move(args)...);
};

// A quick body that needs neither the state nor the application.
template <auto Body>
inline constexpr auto context_free = [](const DispatchContext&, const auto&... args) { return Body(args...); };

}  // namespace korvane::dispatch
