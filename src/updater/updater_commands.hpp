#pragma once
// The page's "plugin:updater|…" commands over the updater: check, download, install and
// download_and_install. A download's progress goes out as window events on the channel the page
// names in `onEvent`.
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "window_api/command_result.hpp"
#include "window_api/app_handle.hpp"
#include "shell/bridge_message.hpp"
#include "updater/updater.hpp"

namespace korvane {

inline constexpr std::string_view kUpdaterCommandPrefix = "plugin:updater|";

// The check answers {rid, version, currentVersion, date, body} or null; the others null.
boost::asio::awaitable<CommandResult> run_updater_command(Updater& updater, AppHandle& app,
                                                          const InvokeMessage& message);

}  // namespace korvane
