#include "app/dispatcher.hpp"

#include "app/dispatch_support.hpp"

namespace korvane {

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

bool dispatch_invoke(CommandRequest& request, const DispatchContext& context) {
  const auto id = recognise_command(request.input.name);
  if (!id) return false;
  using enum CommandId;
  switch (*id) {
    case AppInfo: case ArgsParse: case TrackEvent: case ReportFrontendError: case DiagnosticsLogTail:
    case UiPrefs: case UiSetPrefs:
      dispatch::dispatch_core_command(*id, request, context);
      break;
    case ServersList: case AutoRestoreGet: case ServerSecrets: case ServerAdd: case ServerUpdate:
    case ServerDelete: case ServerTest: case ServerConnect: case ServerDisconnect:
      dispatch::dispatch_server_command(*id, request, context);
      break;
    case InputsList: case InputSave: case InputRename: case InputDelete: case FlagsList: case FlagSet:
    case FlagSetIncludes: case FlagClear: case FlagsClearAll:
      dispatch::dispatch_note_command(*id, request, context);
      break;
    case ServerCatalog: case ToolCall: case RunCancel: case ResourceRead: case PromptGet:
      dispatch::dispatch_catalog_command(*id, request, context);
      break;
    case ProxyTokenReveal: case ProxyTokenRegenerate: case ProxyFlows: case ProxyFlowDetail:
    case ProxyClearFlows: case ProxyStatus: case ProxyStart: case ProxyStop: case ProxySetConfig:
      dispatch::dispatch_proxy_command(*id, request, context);
      break;
    case OAuthStart: case OAuthPoll: case OAuthCancel:
      dispatch::dispatch_oauth_command(*id, request, context);
      break;
  }
  return true;
}

}  // namespace korvane
