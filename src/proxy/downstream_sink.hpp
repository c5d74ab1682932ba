#pragma once
// The proxy's side of the table through which the MCP connections reach its clients: lookups,
// removals and outgoing flows go to the client registry, notifications to every client's session.
#include <memory>

#include "proxy/downstream.hpp"

namespace korvane {

class ProxyState;

class ProxyDownstreamSink : public DownstreamSink {
 public:
  explicit ProxyDownstreamSink(std::shared_ptr<ProxyState> state, DownstreamForwarding forwarding = {})
      : state_(std::move(state)), forwarding_(forwarding) {}

  std::optional<DownstreamClientRef> find_client(DownstreamCapability capability) override;
  void remove_client(std::uint64_t client_id) override;
  void record_outgoing_flow(OutgoingFlow flow) override;
  void list_changed(ListChangedKind kind) override;
  void progress(Json params) override;
  void logging_message(Json params) override;
  // `params` of the server's notification; only its "uri" is passed on.
  void resource_updated(Json params) override;
  DownstreamForwarding forwarding() const override { return forwarding_; }

 private:
  std::shared_ptr<ProxyState> state_;
  DownstreamForwarding forwarding_;
};

}  // namespace korvane
