#pragma once
// A stand-in for the sign-in registry, the connections and the proxy: it holds flows the test
// puts there and writes each call into the fixture's log, beside the window events.
#include <functional>
#include <map>

#include "commands/server_live_side.hpp"

namespace korvane::testing {

class FakeLiveSide final : public ServerLiveSide {
 public:
  explicit FakeLiveSide(std::function<void(std::string)> record) : record_(std::move(record)) {}

  std::map<std::string, SignInLookup> flows;

  boost::asio::awaitable<SignInLookup> inspect_sign_in(std::string flow_id) override {
    auto found = flows.find(flow_id);
    co_return found == flows.end() ? SignInLookup{SignInNotFinished{}} : found->second;
  }
  boost::asio::awaitable<void> take_sign_in(std::string flow_id) override {
    record_("take " + flow_id);
    auto found = flows.find(flow_id);
    if (found != flows.end() && !std::holds_alternative<SignInNotFinished>(found->second)) flows.erase(found);
    co_return;
  }
  boost::asio::awaitable<void> close_connection(std::string id) override {
    record_("close " + id);
    co_return;
  }
  boost::asio::awaitable<void> sync_proxy_endpoints() override {
    record_("sync");
    co_return;
  }

 private:
  std::function<void(std::string)> record_;
};

inline OAuthCreds sample_creds(std::string client) {
  return OAuthCreds{std::move(client), Json{{"access_token", "at"}, {"refresh_token", "rt"}}};
}

}  // namespace korvane::testing
