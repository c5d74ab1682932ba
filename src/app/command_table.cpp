// Every command of the window in one table: its name, its arguments in extraction order, its body
// and whether it runs at once or as a task. The bodies here are the dispatcher's own and the
// adapters of bodies that need more of the application than the shared state.
#include "app/command_table.hpp"

#include <vector>

#include "app/args_parse.hpp"
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/auto_restore.hpp"
#include "commands/catalog_command.hpp"
#include "commands/connection_commands.hpp"
#include "commands/connection_test.hpp"
#include "commands/diagnostics_commands.hpp"
#include "commands/note_commands.hpp"
#include "commands/oauth_commands.hpp"
#include "commands/prefs_commands.hpp"
#include "commands/proxy_commands.hpp"
#include "commands/proxy_token.hpp"
#include "commands/resource_prompt_commands.hpp"
#include "commands/server_commands.hpp"
#include "commands/tool_run_commands.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {

namespace dispatch {
namespace {

using boost::asio::awaitable;

// The information is already written as JSON text, so it becomes the answer directly, without
// answer_json.
CommandResult app_info_body(const DispatchContext&) { return std::string(write_app_info(current_app_info())); }

// The input a 'b c' is answered with the list of a and b c. An empty input is no error and gives
// an empty list; an unclosed quote gives "invalid arguments: missing closing quote".
CommandResult args_parse_body(const DispatchContext&, const std::string& input) {
  auto words = split_command_line(input);
  if (!words) return std::unexpected("invalid arguments: " + words.error());
  return answer_json(Json(*words));
}

// Needs the application object and not the shared state, so it has its own adapter instead of an
// on_state row.
CommandResult diagnostics_log_tail_body(const DispatchContext& context) { return diagnostics_log_tail(*context.app); }

// The flow list and its clearing belong to the dispatcher itself; neither fails.
CommandResult proxy_flows_body(const DispatchContext& context) {
  return answer_json(write_proxy_flows(list_flows(*context.state->proxy)));
}

// Success has nothing to report, so the page gets null.
CommandResult proxy_clear_flows_body(const DispatchContext& context) {
  clear_flows(*context.state->proxy);
  return answer_null();
}

// The text and the records are taken by value and so live in the coroutine's frame across
// suspensions. The context is only a reference: whoever starts the task must keep it alive until
// the task has ended. The same holds for the other coroutine bodies below.
awaitable<CommandResult> server_add_body(const DispatchContext& context, std::string name, TransportConfig transport,
                                         SecretsInput secrets) {
  // Held in a local for the whole coroutine, because server_add gets only a reference to what it
  // points to.
  auto live = app_live_side(context.state);
  co_return co_await server_add(*context.state, *live, std::move(name), std::move(transport), std::move(secrets));
}

// Unlike adding, an update also gets the application object. The configuration comes first and the
// secrets second, as in the command's table row.
awaitable<CommandResult> server_update_body(const DispatchContext& context, ServerConfig config,
                                            SecretsInput secrets) {
  auto live = app_live_side(context.state);
  co_return co_await server_update(*context.state, *context.app, *live, std::move(config), std::move(secrets));
}

awaitable<CommandResult> server_delete_body(const DispatchContext& context, std::string id) {
  // As in the bodies above, the live side has to outlast the awaited call, which works on a
  // reference to it.
  auto live = app_live_side(context.state);
  co_return co_await server_delete(*context.state, *context.app, *live, std::move(id));
}

// The transport to be tried comes from the page, not from a stored server; the server id is
// optional, so a test can be run without one.
awaitable<CommandResult> server_test_body(const DispatchContext& context, TransportConfig transport,
                                          SecretsInput secrets, std::optional<std::string> server_id) {
  auto live = app_live_side(context.state);
  // This is the one body that hands over both the live side and the connect operations.
  co_return co_await server_test(*context.state, *live, app_connect_ops(context.state), std::move(transport),
                                 std::move(secrets), std::move(server_id));
}

// Connecting and disconnecting take the connect operations, made afresh from the shared state for
// each call, and need no live side.
awaitable<CommandResult> server_connect_body(const DispatchContext& context, std::string id) {
  co_return co_await server_connect(*context.state, *context.app, app_connect_ops(context.state), std::move(id));
}

awaitable<CommandResult> server_disconnect_body(const DispatchContext& context, std::string id) {
  co_return co_await server_disconnect(*context.state, *context.app, app_connect_ops(context.state), std::move(id));
}

// The page supplies only the URL; the sign-in runs with default options.
awaitable<CommandResult> oauth_start_body(const DispatchContext& context, std::string url) {
  co_return co_await oauth_start(*context.state, std::move(url), OAuthSignInOptions{});
}

// Each row binds a name to a body and to the extractors of its arguments, whose order must match
// the body's parameters. Swapping two text keys still compiles but gives the body the wrong
// values. Bodies that return an awaitable belong in spawned rows, plain ones in quick rows. The
// prefs command is written korvane::ui_prefs because plain ui_prefs in this namespace is the
// extractor used in the row after it.
std::vector<Command> make_table() {
  return {
      quick("app_info", app_info_body),
      quick("servers_list", on_state<&servers_list>),
      quick("ui_prefs", on_state<&korvane::ui_prefs>),
      quick("ui_set_prefs", on_state<&ui_set_prefs>, ui_prefs("prefs")),
      quick("auto_restore_get", on_state<&auto_restore_get>),
      quick("server_secrets", on_state<&server_secrets>, text("id")),
      quick("inputs_list", on_state<&inputs_list>, text("serverId"), text("kind"), text("item")),
      quick("input_save", on_state<&input_save>, text("serverId"), text("kind"), text("item"), text("name"),
            text("argsJson")),
      quick("input_rename", on_state<&input_rename>, text("id"), text("name")),
      quick("input_delete", on_state<&input_delete>, text("id")),
      quick("flags_list", on_state<&flags_list>),
      quick("flag_set", on_state<&flag_set>, text("serverId"), text("kind"), text("item"), text("note")),
      quick("flag_set_includes", on_state<&flag_set_includes>, text("serverId"), text("kind"), text("item"),
            flag_includes("includes"), optional_text("inputSnapshot"), optional_text("responseSnapshot")),
      quick("flag_clear", on_state<&flag_clear>, text("serverId"), text("kind"), text("item")),
      quick("flags_clear_all", on_state<&flags_clear_all>),
      quick("args_parse", args_parse_body, text("input")),
      quick("track_event", context_free<&track_event>, text("event"), optional_u32("count")),
      quick("report_frontend_error", context_free<&report_frontend_error>, text("message"), optional_text("source"),
            optional_u32("line")),
      quick("diagnostics_log_tail", diagnostics_log_tail_body),
      quick("proxy_token_reveal", on_state<&proxy_token_reveal>),
      quick("proxy_token_regenerate", on_state<&proxy_token_regenerate>),
      quick("proxy_flows", proxy_flows_body),
      quick("proxy_flow_detail", on_state<&proxy_flow_detail>, u64("id")),
      quick("proxy_clear_flows", proxy_clear_flows_body),
      spawned("server_add", server_add_body, text("name"), transport("transport"), secrets_input("secrets")),
      spawned("server_update", server_update_body, server_config("config"), secrets_input("secrets")),
      spawned("server_delete", server_delete_body, text("id")),
      spawned("server_test", server_test_body, transport("transport"), secrets_input("secrets"),
              optional_text("serverId")),
      spawned("server_connect", server_connect_body, text("id")),
      spawned("server_disconnect", server_disconnect_body, text("id")),
      spawned("server_catalog", task_on_state<&server_catalog>, text("id")),
      spawned("tool_call", task_on_state<&tool_call>, text("id"), text("tool"), text("argsJson"), text("runToken")),
      spawned("run_cancel", task_on_state<&run_cancel>, text("runToken")),
      spawned("resource_read", task_on_state<&resource_read>, text("id"), text("uri")),
      spawned("prompt_get", task_on_state<&prompt_get>, text("id"), text("name"), text("argsJson")),
      spawned("proxy_status", task_on_state<&proxy_status>),
      spawned("proxy_start", task_on_state<&proxy_start>),
      spawned("proxy_stop", task_on_state<&proxy_stop>),
      spawned("proxy_set_config", task_on_state<&proxy_set_config>, proxy_config("config")),
      spawned("oauth_start", oauth_start_body, text("url")),
      spawned("oauth_poll", task_on_state<&oauth_poll>, text("flowId")),
      spawned("oauth_cancel", task_on_state<&oauth_cancel>, text("flowId")),
  };
}

}  // namespace
}  // namespace dispatch

std::span<const Command> command_table() {
  // Built on the first call, once even if several threads arrive together, and not changed
  // afterwards. Spans and row pointers handed out therefore stay valid until the program's static
  // objects are destroyed.
  static const std::vector<Command> table = dispatch::make_table();
  return table;
}

const Command* find_command(std::string_view name) {
  // The limits must cover every row: app_info has 8 bytes and proxy_token_regenerate 22. A row
  // with a name of 23 bytes would be in the table and yet never be found, so a longer name needs a
  // higher limit here.
  constexpr std::size_t kShortest = 8;
  constexpr std::size_t kLongest = 22;
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  // A linear search over a few dozen rows; the first match wins, so a second row with the same
  // name would never be reached.
  for (const Command& command : command_table()) {
    if (command.name == name) return &command;
  }
  // An unknown name is an ordinary result, and callers have to test for null before they use the
  // row.
  return nullptr;
}

}  // namespace korvane
