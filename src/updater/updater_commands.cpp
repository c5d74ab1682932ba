/*
 * Routes one page command to the updater and turns its outcome into a CommandResult: the found
 * update as JSON, a JSON null, or an error text. A check answers with a `rid`; download and
 * install read that number back from the page's arguments to say which update they mean. Arguments
 * are checked before the updater is called, so a bad `rid` starts nothing.
 */
#include "updater/updater_commands.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

std::expected<std::int64_t, std::string> rid_arg(const InvokeMessage& message) {
  // Arguments that are not an object end up at end() as well, so they fail like a missing `rid`.
  // The string "3" and the float 3.0 are refused too.
  auto it = message.args.is_object() ? message.args.find("rid") : message.args.end();
  if (it == message.args.end() || !it->is_number_integer())
    return std::unexpected("invalid args `rid` for command " + message.cmd);
  return it->get<std::int64_t>();
}

// Progress events on the page's channel; without a channel the page listens to nothing.
DownloadProgress progress_events(AppHandle& app, const InvokeMessage& message) {
  auto it = message.args.is_object() ? message.args.find("onEvent") : message.args.end();
  if (it == message.args.end() || !it->is_string() || it->get<std::string>().empty()) return {};
  // The callback copies the channel name but only refers to `app`, which must outlive the
  // download.
  return [&app, channel = it->get<std::string>()](const OrderedJson& event) { app.emit(channel, write_compact(event)); };
}

OrderedJson found_json(const FoundUpdate& found) {
  return OrderedJson{{"rid", found.rid},
                     {"version", found.version},
                     {"currentVersion", found.current_version},
                     {"date", text_or_null(found.date)},
                     {"body", text_or_null(found.body)}};
}

CommandResult done(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return answer_null();
}

}  // namespace

boost::asio::awaitable<CommandResult> run_updater_command(Updater& updater, AppHandle& app,
                                                          const InvokeMessage& message) {
  // A command without the prefix leaves an empty name and so reaches the not-found error:
  // "plugin:updater|check" gives "check", a bare "check" gives "".
  const std::string_view name = std::string_view(message.cmd).substr(
      message.cmd.starts_with(kUpdaterCommandPrefix) ? kUpdaterCommandPrefix.size() : message.cmd.size());
  if (name == "check") {
    auto found = co_await updater.check();
    if (!found) co_return std::unexpected(found.error());
    if (!*found) co_return answer_null();
    co_return answer_json(found_json(**found));
  }
  if (name == "download" || name == "download_and_install" || name == "install") {
    auto rid = rid_arg(message);
    if (!rid) co_return std::unexpected(rid.error());
    if (name != "install") {
      auto downloaded = co_await updater.download(*rid, progress_events(app, message));
      // A failed download returns here, so download_and_install goes on to install only after a
      // success.
      if (!downloaded || name == "download") co_return done(downloaded);
    }
    co_return done(updater.install(*rid));
  }
  co_return std::unexpected("Command " + message.cmd + " not found");
}

}  // namespace korvane
