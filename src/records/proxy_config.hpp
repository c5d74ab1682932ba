#pragma once
// The local proxy's settings and the written form of its status.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_read.hpp"

namespace korvane {

struct ProxyConfig {
  std::string host_mode = "loopback";  // "loopback", "any" or "custom"
  std::string custom_host;
  std::uint16_t port = 8787;
  std::string auth = "bearer";  // "none" or "bearer"

  bool operator==(const ProxyConfig&) const = default;
};

struct ProxyEndpoint {
  std::optional<std::string> server_id;  // none for the aggregate endpoint
  std::string name;
  std::string slug;
  std::string path;
  std::string status;
  std::optional<std::string> transport_label;

  bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxyStatus {
  bool running = false;
  std::string host;
  std::uint16_t port = 0;
  ProxyConfig config;
  std::vector<ProxyEndpoint> endpoints;
  std::optional<std::string> token_masked;
  std::vector<std::string> clients;
};

ProxyConfig default_proxy_config();
// The host text the proxy listens on; every comparison exact and case-sensitive.
std::string proxy_bind_host(const ProxyConfig& config);

ReadResult<ProxyConfig> read_proxy_config(const OrderedJson& v, JsonSource source);
ReadStatus read_json(const OrderedJson& v, JsonSource source, ProxyConfig& out);
OrderedJson write_proxy_config(const ProxyConfig& config);

OrderedJson write_proxy_endpoint(const ProxyEndpoint& endpoint);
std::string write_proxy_status(const ProxyStatus& status);

}  // namespace korvane
