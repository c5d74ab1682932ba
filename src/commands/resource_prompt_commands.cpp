/*
 * Both commands look up the connected peer by server id, send it one request and pass the raw
 * result to write_answer with the writer that fits the method. A failed lookup is answered with
 * its own text, a failed request through request_failure_answer.
 */
#include "commands/resource_prompt_commands.hpp"

#include "commands/args_json.hpp"
#include "commands/request_answers.hpp"
#include "mcp_client/manager.hpp"

namespace korvane {

boost::asio::awaitable<CommandResult> resource_read(AppState& state, std::string id, std::string uri) {
  auto peer = co_await state.mcp->get_peer(id);
  if (!peer) co_return std::unexpected(peer.error().to_string());
  Json params = {{"uri", std::move(uri)}};
  auto result = co_await peer->request("resources/read", std::move(params));
  if (!result) co_return request_failure_answer(result.error());
  co_return co_await write_answer(std::move(*result), resource_read_answer);
}

boost::asio::awaitable<CommandResult> prompt_get(AppState& state, std::string id, std::string name,
                                                 std::string args_json) {
  // Read before the peer is looked up, so bad arguments are reported first and nothing is sent.
  auto arguments = read_args_json(args_json);
  if (!arguments) co_return std::unexpected(std::move(arguments.error()));
  auto peer = co_await state.mcp->get_peer(id);
  if (!peer) co_return std::unexpected(peer.error().to_string());
  Json params = {{"name", std::move(name)}};
  // Blank text leaves the inner optional empty, and the request then has no arguments member.
  if (*arguments) params["arguments"] = std::move(**arguments);
  auto result = co_await peer->request("prompts/get", std::move(params));
  if (!result) co_return request_failure_answer(result.error());
  co_return co_await write_answer(std::move(*result), prompt_get_answer);
}

}  // namespace korvane
