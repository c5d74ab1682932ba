#pragma once
// The names of the commands the window may invoke, and whether each runs at once or as a task.
#include <optional>
#include <string_view>

namespace korvane {

enum class CommandId {
  AppInfo, ServersList, UiPrefs, UiSetPrefs, AutoRestoreGet, ServerSecrets, InputsList, InputSave,
  InputRename, InputDelete, FlagsList, FlagSet, FlagSetIncludes, FlagClear, FlagsClearAll, ArgsParse,
  TrackEvent, ReportFrontendError, DiagnosticsLogTail, ProxyTokenReveal, ProxyTokenRegenerate, ProxyFlows,
  ProxyFlowDetail, ProxyClearFlows,
  // From here on the commands run as tasks on the runtime.
  ServerAdd, ServerUpdate, ServerDelete, ServerTest, ServerConnect, ServerDisconnect, ServerCatalog, ToolCall,
  RunCancel, ResourceRead, PromptGet, ProxyStatus, ProxyStart, ProxyStop, ProxySetConfig, OAuthStart, OAuthPoll,
  OAuthCancel,
};

inline constexpr int kCommandCount = 42;

// Exact, case-sensitive; names shorter than 8 or longer than 22 bytes are never compared.
std::optional<CommandId> recognise_command(std::string_view name);
std::string_view command_name(CommandId id);
bool is_quick_command(CommandId id);

}  // namespace korvane
