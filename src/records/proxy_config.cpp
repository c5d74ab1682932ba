/*
 * Reads proxy settings from JSON through a table of field names, derives the host to bind from
 * them, and writes settings, endpoints and status back. The status writer nests the output of the
 * other two writers and is the one that returns finished text instead of a JSON value. Names in
 * the table and in the settings writer must agree for written settings to be read again.
 */
#include "records/proxy_config.hpp"

#include "records/json_text.hpp"

namespace korvane {
namespace {

constexpr std::array kProxyConfigFields{
    field<&ProxyConfig::host_mode>("hostMode"),
    field<&ProxyConfig::custom_host>("customHost"),
    field<&ProxyConfig::port>("port"),
    field<&ProxyConfig::auth>("auth"),
};

}  // namespace

ProxyConfig default_proxy_config() { return ProxyConfig{}; }

std::string proxy_bind_host(const ProxyConfig& config) {
  // Custom mode with an empty host listens on all IPv4 interfaces, not on loopback.
  if (config.host_mode == "custom") return config.custom_host.empty() ? "0.0.0.0" : config.custom_host;
  if (config.host_mode == "any") return "0.0.0.0";
  // Every other word lands on loopback, so a misspelt mode such as "Any" narrows access instead of
  // widening it.
  return "127.0.0.1";
}

ReadResult<ProxyConfig> read_proxy_config(const OrderedJson& v, JsonSource source) {
  return read_record(v, source, "struct ProxyConfig", kProxyConfigFields, default_proxy_config());
}
ReadStatus read_json(const OrderedJson& v, JsonSource source, ProxyConfig& out) {
  return assign_read(out, read_proxy_config(v, source));
}

OrderedJson write_proxy_config(const ProxyConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["hostMode"] = c.host_mode;
  j["customHost"] = c.custom_host;
  j["port"] = c.port;
  j["auth"] = c.auth;
  return j;
}

OrderedJson write_proxy_endpoint(const ProxyEndpoint& e) {
  OrderedJson j = OrderedJson::object();
  // An absent id is written as null, so the member is present in every endpoint.
  j["serverId"] = text_or_null(e.server_id);
  j["name"] = e.name;
  j["slug"] = e.slug;
  j["path"] = e.path;
  j["status"] = e.status;
  j["transportLabel"] = text_or_null(e.transport_label);
  return j;
}

std::string write_proxy_status(const ProxyStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["running"] = s.running;
  j["host"] = s.host;
  j["port"] = s.port;
  j["config"] = write_proxy_config(s.config);
  // Set before the loop so that a status without endpoints still has an empty array.
  j["endpoints"] = OrderedJson::array();
  for (const auto& endpoint : s.endpoints) j["endpoints"].push_back(write_proxy_endpoint(endpoint));
  j["tokenMasked"] = text_or_null(s.token_masked);
  j["clients"] = s.clients;
  return write_compact(j);
}

}  // namespace korvane
