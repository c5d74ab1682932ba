#pragma once
// Hands each command request of the window to its body.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "app/command_request.hpp"
#include "window_api/app_handle.hpp"

namespace korvane {

struct AppState;

struct DispatchContext {
  std::shared_ptr<AppState> state;
  AppHandlePtr app;
  boost::asio::any_io_executor executor;  // where spawned commands run
};

// Takes the request when its name is a command: a quick command is answered before this
// returns, a spawned one later from its task. A request that is not taken is left to the shell,
// which answers "Command {name} not found".
bool dispatch_invoke(CommandRequest& request, const DispatchContext& context);

// The shell's answer to a request that was not taken.
std::string command_not_found(const std::string& name);

}  // namespace korvane
