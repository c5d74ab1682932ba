/*
 * Checks the list of proxy clients kept in the proxy state: who is added, who is found for a
 * capability and how entries leave. Registering gives a client the next id and puts it at the end;
 * lookup takes the newest one that declares the capability and leaves it in place. An entry goes
 * when it is removed by id or when its session ends, so a test must hold the returned session for
 * as long as it needs the client.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "downstream_test_support.hpp"
#include "proxy/downstream_registry.hpp"
#include "proxy/downstream_sink.hpp"
#include "proxy/flow_log.hpp"
#include "proxy/proxy_state.hpp"

namespace korvane {
namespace {

using namespace korvane::testing;

class ProxyDownstreamRegistry : public ::testing::Test {
 protected:
  Session add(const std::string& name, Json capabilities) {
    return register_session(*state, runtime, name, std::move(capabilities));
  }
  // Joins name and id, so one comparison checks both, as in newer#2; an empty result means that no
  // client declares the capability.
  std::optional<std::string> chosen(CapabilityKind kind) {
    auto found = find_downstream_client(*state, kind);
    if (!found) return std::nullopt;
    return found->name + "#" + std::to_string(found->client_id);
  }

  Runtime runtime;
  std::shared_ptr<ProxyState> state = std::make_shared<ProxyState>(runtime.executor());
  ProxyDownstreamSink sink{state};
};

TEST_F(ProxyDownstreamRegistry, EmptyRegistryFindsNothingAndBroadcastsToNobody) {
  EXPECT_EQ(chosen(CapabilityKind::Sampling), std::nullopt);
  sink.list_changed(ListChangedKind::Tools);
  EXPECT_TRUE(list_downstream_clients(*state).empty());
  EXPECT_TRUE(list_flows(*state).empty());
}

TEST_F(ProxyDownstreamRegistry, WhatCountsAsDeclaringACapability) {
  // A capability counts as declared when its member is present and not null; in these cases it
  // makes no difference whether the member's object is empty. Capabilities that are null or an
  // array must give false rather than throw.
  struct Case {
    Json capabilities;
    CapabilityKind kind;
    bool declared;
  } cases[] = {
      {Json{{"sampling", Json::object()}}, CapabilityKind::Sampling, true},
      {Json{{"sampling", {{"tools", Json::object()}}}}, CapabilityKind::Sampling, true},
      {Json{{"elicitation", Json::object()}}, CapabilityKind::Elicitation, true},
      {Json{{"roots", Json::object()}}, CapabilityKind::Roots, true},  // no listChanged member
      {Json{{"roots", {{"listChanged", true}}}}, CapabilityKind::Roots, true},
      {Json{{"roots", Json::object()}}, CapabilityKind::Sampling, false},
      {Json{{"sampling", nullptr}}, CapabilityKind::Sampling, false},
      {Json::object(), CapabilityKind::Elicitation, false},
      {Json(), CapabilityKind::Roots, false},
      {Json::array({"roots"}), CapabilityKind::Roots, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(declares_capability(c.capabilities, c.kind), c.declared) << c.capabilities.dump();
  }
}

TEST_F(ProxyDownstreamRegistry, LookupTakesTheNewestClientWithTheCapability) {
  auto older = add("older", Json{{"sampling", Json::object()}});
  auto newer = add("newer", Json{{"sampling", Json::object()}, {"roots", Json::object()}});
  // The newest client of all, but it lacks sampling and roots, so those lookups pass over it to id
  // 2.
  auto asker = add("asker", Json{{"elicitation", Json::object()}});
  EXPECT_EQ(chosen(CapabilityKind::Sampling), "newer#2");
  EXPECT_EQ(chosen(CapabilityKind::Roots), "newer#2");
  EXPECT_EQ(chosen(CapabilityKind::Elicitation), "asker#3");
  // A lookup leaves the client registered.
  EXPECT_EQ(list_downstream_clients(*state), (std::vector<std::string>{"older", "newer", "asker"}));

  // Without client 2, sampling falls back to the older one and roots has nobody left.
  sink.remove_client(2);
  EXPECT_EQ(chosen(CapabilityKind::Sampling), "older#1");
  EXPECT_EQ(chosen(CapabilityKind::Roots), std::nullopt);
  EXPECT_EQ(list_downstream_clients(*state), (std::vector<std::string>{"older", "asker"}));
  sink.remove_client(99);  // nobody has it
  EXPECT_EQ(list_downstream_clients(*state), (std::vector<std::string>{"older", "asker"}));
}

TEST_F(ProxyDownstreamRegistry, TheFoundClientCarriesItsSessionAndCapabilities) {
  const Json declared = {{"sampling", {{"tools", Json::object()}}}};
  auto session = add("inspector", declared);
  // Goes through the sink, as a server's request does, instead of through the registry function.
  auto found = sink.find_client(DownstreamCapability::Sampling);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "inspector");
  EXPECT_EQ(found->client_id, 1u);
  EXPECT_EQ(found->capabilities, declared);
  EXPECT_EQ(found->peer, session.proxy_side->peer());
}

TEST_F(ProxyDownstreamRegistry, EveryInitializeRegistersAnotherEntry) {
  auto session = open_session(runtime);
  register_downstream_client(*state, session.proxy_side->peer(), "twice", Json::object());
  // Same peer and same name, yet a second entry: the registry does not merge or replace. The roots
  // lookup gives id 2 because only the second entry declares it.
  register_downstream_client(*state, session.proxy_side->peer(), "twice", Json{{"roots", Json::object()}});
  EXPECT_EQ(list_downstream_clients(*state), (std::vector<std::string>{"twice", "twice"}));
  EXPECT_EQ(chosen(CapabilityKind::Roots), "twice#2");
  // Holds the id given last, so the next registration would get 3.
  EXPECT_EQ(state->next_client_id.load(), 2u);
}

TEST_F(ProxyDownstreamRegistry, AnEndedSessionLeavesTheRegistryAtOnce) {
  // An ended session between two live ones; then each operation that prunes sees the live ones.
  const std::vector<std::string> pruners = {"lookup", "broadcast", "registration"};
  for (const auto& pruner : pruners) {
    // A new state for each pass, so that entries from the pass before cannot be counted.
    auto fresh = std::make_shared<ProxyState>(runtime.executor());
    auto first = register_session(*fresh, runtime, "first", Json{{"sampling", Json::object()}});
    auto gone = register_session(*fresh, runtime, "gone", Json{{"sampling", Json::object()}});
    auto last = register_session(*fresh, runtime, "last", Json::object());
    gone.end(runtime);
    // Its end takes it out: nothing has to touch the registry first.
    EXPECT_EQ(list_downstream_clients(*fresh), (std::vector<std::string>{"first", "last"})) << pruner;
    std::vector<std::string> expected = {"first", "last"};
    Session next;  // held to the end: a session that goes leaves the registry
    if (pruner == "lookup") {
      // The last client is newer but declares no sampling, and the ended one has left, so the
      // search arrives at the first.
      auto found = call_on(runtime, [&] { return find_downstream_client(*fresh, CapabilityKind::Sampling); });
      ASSERT_TRUE(found);
      EXPECT_EQ(found->name, "first");
    } else if (pruner == "broadcast") {
      call_on(runtime, [&] { broadcast_to_downstream(*fresh, DownstreamListChanged{ListChangedKind::Tools}); });
    } else {
      next = register_session(*fresh, runtime, "next", Json::object());
      expected.push_back("next");
    }
    EXPECT_EQ(list_downstream_clients(*fresh), expected) << pruner;
  }
}

TEST_F(ProxyDownstreamRegistry, IdsStayUniqueWhenRegistrationsRace) {
  auto session = open_session(runtime);
  std::vector<std::thread> registrars;
  for (int t = 0; t < 4; ++t) {
    registrars.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        call_on(runtime, [&] { register_downstream_client(*state, session.proxy_side->peer(), "c", Json::object()); });
      }
    });
  }
  for (auto& registrar : registrars) registrar.join();
  std::vector<std::uint64_t> ids;
  state->clients->with([&](const std::vector<DownstreamClient>& clients) {
    for (const auto& client : clients) ids.push_back(client.id);
  });
  std::ranges::sort(ids);
  ASSERT_EQ(ids.size(), 100u);
  // Four threads with 25 registrations each give 100 ids. Sorted, they must be exactly 1 to 100: a
  // duplicate or a gap would put a wrong value at some index, as in 1, 2, 2 where index 2 needs 3.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(nested_short_lock_count(), 0u);
}

}  // namespace
}  // namespace korvane
