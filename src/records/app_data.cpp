/*
 * Converts the application's saved state between its structs and JSON, and describes the running
 * build. Reading goes through the field tables, which tie each key to a member, while writing sets
 * the keys by hand and leaves nested records to their own writers. A key therefore stands in two
 * places, and a new or renamed member must change both or it will not survive a save and reload.
 */
#include "records/app_data.hpp"

#include "records/json_text.hpp"
#include "records/product.hpp"

namespace korvane {
namespace {

// These keys are camelCase, unlike "saved_inputs" and "auto_restore" one level up; the spelling is
// part of the stored format.
constexpr std::array kAutoRestoreFields{
    field<&AutoRestoreConfig::auto_connect_servers>("autoConnectServers"),
    field<&AutoRestoreConfig::auto_start_proxy>("autoStartProxy"),
};

constexpr std::array kAppDataFields{
    field<&AppData::servers>("servers"),
    field<&AppData::ui>("ui"),
    field<&AppData::saved_inputs>("saved_inputs"),
    field<&AppData::flags>("flags"),
    field<&AppData::proxy>("proxy"),
    field<&AppData::auto_restore>("auto_restore"),
};

template <class T, class Writer>
OrderedJson write_list(const std::vector<T>& items, Writer write) {
  // Starts as an array, because a default-constructed value would be null and an empty list must
  // be written as [].
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(write(item));
  return list;
}

}  // namespace

ReadResult<AutoRestoreConfig> read_auto_restore_config(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct AutoRestoreConfig", kAutoRestoreFields, AutoRestoreConfig{});
}
// Overloaded on the type of `out`, so generic code can pick this reader by the member's type.
ReadStatus read_json(const OrderedJson& v, JsonSource source, AutoRestoreConfig& out) {
  return assign_read(out, read_auto_restore_config(v, source));
}

OrderedJson write_auto_restore_config(const AutoRestoreConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["autoConnectServers"] = c.auto_connect_servers;
  j["autoStartProxy"] = c.auto_start_proxy;
  return j;
}

ReadResult<AppData> read_app_data(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct AppData", kAppDataFields, AppData{});
}

ReadResult<AppData> read_app_data_text(std::string_view text) {
  auto parsed = parse_json_text(text);
  // A syntax error is returned as it is, before any field is looked at.
  if (!parsed) return std::unexpected(parsed.error());
  return read_app_data(*parsed, JsonSource::Text);
}

OrderedJson write_app_data(const AppData& d) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  OrderedJson j = OrderedJson::object();
  j["servers"] = write_list(d.servers, write_server_config);
  j["ui"] = write_ui_prefs(d.ui);
  j["saved_inputs"] = write_list(d.saved_inputs, write_saved_input);
  j["flags"] = write_list(d.flags, write_flag);
  j["proxy"] = write_proxy_config(d.proxy);
  j["auto_restore"] = write_auto_restore_config(d.auto_restore);
  return j;
}

AppInfo current_app_info() {
  return AppInfo{std::string(kProductName), std::string(kProductVersion), std::string(kBuildPlatform),
                 std::string(kBuildArch)};
}

// Gives one object without blanks, its keys in the order set here:
// {"name":...,"version":...,"platform":...,"arch":...}.
std::string write_app_info(const AppInfo& info) {
  OrderedJson j = OrderedJson::object();
  j["name"] = info.name;
  j["version"] = info.version;
  j["platform"] = info.platform;
  j["arch"] = info.arch;
  return write_compact(j);
}

}  // namespace korvane
