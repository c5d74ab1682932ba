// Commands that exercise a connected server: its catalog, tool runs, resources and prompts.
#include "app/dispatch_support.hpp"
#include "commands/app_state.hpp"
#include "commands/catalog_command.hpp"
#include "commands/resource_prompt_commands.hpp"
#include "commands/tool_run_commands.hpp"

namespace korvane::dispatch {

namespace {

// The strings arrive by value and are moved onward, so they belong to the task. The context is a
// reference and must outlive it, here and in the four bodies below.
boost::asio::awaitable<CommandResult> server_catalog_body(const DispatchContext& context, std::string id) {
  co_return co_await server_catalog(*context.state, std::move(id));
}

// The three strings after the id share one type, so only their order tells them apart. The tool's
// arguments are passed on as JSON text, not parsed here.
boost::asio::awaitable<CommandResult> tool_call_body(const DispatchContext& context, std::string id, std::string tool,
                                                     std::string args_json, std::string run_token) {
  co_return co_await tool_call(*context.state, std::move(id), std::move(tool), std::move(args_json),
                               std::move(run_token));
}

// Takes the same runToken key as a tool call and no server id, so the token alone names the run.
boost::asio::awaitable<CommandResult> run_cancel_body(const DispatchContext& context, std::string run_token) {
  co_return co_await run_cancel(*context.state, std::move(run_token));
}

boost::asio::awaitable<CommandResult> resource_read_body(const DispatchContext& context, std::string id,
                                                         std::string uri) {
  co_return co_await resource_read(*context.state, std::move(id), std::move(uri));
}

boost::asio::awaitable<CommandResult> prompt_get_body(const DispatchContext& context, std::string id,
                                                      std::string name, std::string args_json) {
  co_return co_await prompt_get(*context.state, std::move(id), std::move(name), std::move(args_json));
}

}  // namespace

// Chooses the body for an id and lists its argument keys in the order of the body's parameters.
// The request is moved away only in a case that matches.
void dispatch_catalog_command(CommandId id, CommandRequest& request, const DispatchContext& context) {
  switch (id) {
    case CommandId::ServerCatalog:
      return spawn_command(std::move(request), context, server_catalog_body, text("id"));
    case CommandId::ToolCall:
      // The four keys fill id, tool, args_json and run_token in that order.
      return spawn_command(std::move(request), context, tool_call_body, text("id"), text("tool"), text("argsJson"),
                           text("runToken"));
    case CommandId::RunCancel:
      return spawn_command(std::move(request), context, run_cancel_body, text("runToken"));
    case CommandId::ResourceRead:
      return spawn_command(std::move(request), context, resource_read_body, text("id"), text("uri"));
    case CommandId::PromptGet:
      return spawn_command(std::move(request), context, prompt_get_body, text("id"), text("name"),
                           text("argsJson"));
    // For any other id the request is left unmoved and unanswered, still in the caller's hands.
    default:
      break;
  }
}

}  // namespace korvane::dispatch
