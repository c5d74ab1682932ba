// Starting, stopping and reconfiguring the real proxy listener through the dispatcher, on a
// multi-threaded runtime, with its sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/dispatcher.hpp"
#include "commands/app_state.hpp"
#include "commands/commands_fixture.hpp"
#include "mcp_client/manager.hpp"
#include "oauth/oauth_flows.hpp"
#include "proxy/proxy_state.hpp"
#include "records/json_text.hpp"
#include "records/state_file.hpp"
#include "runtime/runtime.hpp"
#include "secrets/sealed_file.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/analytics.hpp"
#include "telemetry/loopback_receiver.hpp"
#include "telemetry/switches.hpp"

namespace korvane {
namespace {

using boost::asio::ip::tcp;

using testing::kFailedSave;

// A socket that holds a loopback port, as another program would.
struct HeldPort {
  // Declared before the acceptor because the acceptor is built on it and must be destroyed first.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. This constructor also binds and listens, so the port
  // is taken as soon as the object exists and until it is destroyed.
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// The temporary gives the port up as the return statement ends, so the caller gets a number that
// was just free and can be bound again.
std::uint16_t free_port() { return HeldPort{}.port(); }

bool accepts_connections(std::uint16_t port) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  // The overload with an error code turns a refused connection into false instead of an exception.
  // The socket closes on return, so a probe leaves no connection open.
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

ProxyStatusEvent shown(std::string host, std::uint16_t port, bool running) {
  return ProxyStatusEvent{std::move(host), port, running};
}

class ProxyCommandsRunning : public ::testing::Test {
 protected:
  ProxyCommandsRunning() {
    // The members are already built when this body runs, so the channel can use the runtime.
    // Connecting it here, before a test issues its first command, means that no status event is
    // missed.
    auto [sender, receiver] = make_unbounded_channel<ProxyEvent>(runtime.executor());
    set_proxy_event_sender(*state->proxy, std::move(sender));
    events_ = std::move(receiver);
  }
  // Every test leaves the proxy stopped, so no listener outlives it.
  void TearDown() override { call("proxy_stop"); }

  // One request through the dispatcher: "ok:<json>" or "err:<text>".
  std::string call(const std::string& name, const Json& args = Json::object()) {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    // The callback may run on a runtime thread, while the test thread waits on the future. It
    // refers to the local promise, so this function must not return before the answer has come.
    CommandRequest request{{name, args},
                           [&](CommandResult r) { answer.set_value(r ? "ok:" + *r : "err:" + r.error()); }};
    DispatchContext context{state, shell, runtime.executor()};
    EXPECT_TRUE(dispatch_invoke(request, context)) << name;
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      // Returning after a timeout would destroy the promise that the pending callback still refers
      // to, so the process ends here.
      std::abort();
    }
    return future.get();
  }
  Json status_of(const std::string& name, const Json& args = Json::object()) {
    const std::string reply = call(name, args);
    EXPECT_TRUE(reply.starts_with("ok:")) << name << ": " << reply;
    // An error reply is recorded as a failure and becomes a null Json, because parsing "err:..."
    // would throw and hide the message.
    return reply.starts_with("ok:") ? Json::parse(reply.substr(3)) : Json();
  }

  // The status events since the last call, in order.
  std::vector<ProxyStatusEvent> status_events() {
    std::vector<ProxyStatusEvent> statuses;
    // Takes what is queued without waiting and drops events of other kinds. Tests also call this
    // with the result unused, to discard the events of their setup steps.
    while (auto event = events_.try_recv()) {
      if (auto* status = std::get_if<ProxyStatusEvent>(&*event)) statuses.push_back(std::move(*status));
    }
    return statuses;
  }

  // Changes memory under the lock and saves nothing, so what a test later finds on disk was
  // written by a command. The single server "Files" is what gives the expected route /mcp/files.
  void preload_config(ProxyConfig config, bool auto_start = false) {
    auto data = state->data.lock();
    data->proxy = std::move(config);
    data->auto_restore.auto_start_proxy = auto_start;
    data->servers = {ServerConfig{"s1", "Files", StdioTransport{"node", {}, {}}}};
  }
  bool auto_start_in_memory() { return state->data.lock()->auto_restore.auto_start_proxy; }
  // A file that cannot be read, for instance because nothing has been saved yet, gives a default
  // record.
  AppData data_on_disk() { return read_state_file(dir / "app_state.json").value_or(AppData{}); }
  std::optional<std::string> live_token() { return state->proxy->token.with([](auto& token) { return token; }); }

  // The runtime comes first because the state and the shell take its executor, and members are
  // destroyed in reverse, so it outlives both. The folder likewise has to precede the paths and
  // the state built from it.
  Runtime runtime;
  testing::TempFolder temp;
  std::filesystem::path dir = temp / "com.rovuverazo.app";
  std::shared_ptr<AppState> state = std::make_shared<AppState>(
      std::make_shared<McpManager>(), std::make_shared<OAuthFlows>(runtime.executor()),
      std::make_shared<ProxyState>(runtime.executor()), dir / "app_state.json", AppData{},
      SecretStore{dir / "secrets.enc", MasterKeys{random_master_key(), std::nullopt}});
  std::shared_ptr<HeadlessShell> shell = std::make_shared<HeadlessShell>([](std::string_view, const std::string&) {}, dir);

 private:
  ChannelReceiver<ProxyEvent> events_;
};

TEST_F(ProxyCommandsRunning, StartListensOnTheBoundPortAndStopClosesIt) {
  preload_config(ProxyConfig{"loopback", "", 0, "none"});
  const Json started = status_of("proxy_start");
  ASSERT_EQ(started["running"], true) << started;
  const std::uint16_t port = started["port"].get<std::uint16_t>();
  EXPECT_NE(port, 0) << "the port the system chose, not the configured 0";
  EXPECT_EQ(started["host"], "127.0.0.1");
  // The saved setting stays 0 although the listener has a real port. The two are kept apart, so a
  // later start may be given a different port.
  EXPECT_EQ(started["config"]["port"], 0);
  EXPECT_EQ(started["endpoints"][1]["path"], "/mcp/files");
  EXPECT_TRUE(accepts_connections(port));
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", port, true)}));
  EXPECT_TRUE(data_on_disk().auto_restore.auto_start_proxy) << "remembered for the next launch";
  EXPECT_EQ(live_token(), std::nullopt) << "no token is checked with auth none";
  // One route for the one configured server; the aggregate is not counted here.
  EXPECT_EQ(snapshot_proxy_routes(*state->proxy).size(), 1u);
  EXPECT_EQ(status_of("proxy_status")["port"], port);

  const Json stopped = status_of("proxy_stop");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["port"], 0) << "a stopped proxy shows the saved settings";
  EXPECT_FALSE(accepts_connections(port));
  // The event carries the address that was listened on, while the status reply above has already
  // gone back to the saved port 0.
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", port, false)}));
  EXPECT_FALSE(data_on_disk().auto_restore.auto_start_proxy);
}

TEST_F(ProxyCommandsRunning, ASecondStartIsRefusedAndChangesNothing) {
  preload_config(ProxyConfig{"loopback", "", 0, "none"});
  const std::uint16_t port = status_of("proxy_start")["port"].get<std::uint16_t>();
  status_events();
  // The first start turned this on. Turning it off by hand makes it visible if the refused second
  // start were to set it again.
  state->data.lock()->auto_restore.auto_start_proxy = false;

  EXPECT_EQ(call("proxy_start"), "err:proxy is already running");
  EXPECT_FALSE(auto_start_in_memory()) << "a failed start leaves the auto-restore record alone";
  EXPECT_EQ(status_events(), std::vector<ProxyStatusEvent>{});
  const Json status = status_of("proxy_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["port"], port);
  // The first listener must survive the refusal, so its port is probed and not just reported.
  EXPECT_TRUE(accepts_connections(port));
}

TEST_F(ProxyCommandsRunning, AHeldPortFailsTheStartButABearerStartStillStoresItsToken) {
  // Stays alive to the end of the test, so the port is held during the start.
  HeldPort other;
  preload_config(ProxyConfig{"loopback", "", other.port(), "bearer"});
  EXPECT_EQ(call("proxy_start"), "err:port " + std::to_string(other.port()) + " is already in use");
  EXPECT_EQ(status_events(), std::vector<ProxyStatusEvent>{}) << "a failed start sends nothing";
  EXPECT_FALSE(auto_start_in_memory());
  // The token is stored before the port is bound but made live only when the start succeeds. A
  // held port therefore leaves it in the store, masked in the status below, with no live token.
  EXPECT_EQ(live_token(), std::nullopt);
  const Json status = status_of("proxy_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["tokenMasked"].is_string()) << "the token made for the start stays stored";
}

TEST_F(ProxyCommandsRunning, ABearerStartMakesTheStoredTokenLive) {
  // Revealing first creates the token, so the start has to pick up this one instead of making
  // another. The reply is a JSON string after "ok:", hence the parse.
  const std::string token = Json::parse(call("proxy_token_reveal").substr(3)).get<std::string>();
  preload_config(ProxyConfig{"loopback", "", 0, "bearer"});
  const Json started = status_of("proxy_start");
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(live_token(), token);
  // A token has 31 characters, so position 27 begins the last four.
  EXPECT_EQ(started["tokenMasked"], "mcp_kv_\u2026" + token.substr(27));
}

TEST_F(ProxyCommandsRunning, StoppingAStoppedProxyStillAnnouncesItAndClearsTheRecord) {
  preload_config(ProxyConfig{"any", "", 9555, "none"}, true);
  const Json stopped = status_of("proxy_stop");
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["host"], "0.0.0.0");
  EXPECT_EQ(stopped["port"], 9555);
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", 8787, false)})) << "the default before any start";
  EXPECT_FALSE(data_on_disk().auto_restore.auto_start_proxy);
}

TEST_F(ProxyCommandsRunning, NewSettingsRestartARunningProxyEvenWhenUnchanged) {
  preload_config(ProxyConfig{"loopback", "", 0, "none"}, false);
  const std::uint16_t first = status_of("proxy_start")["port"].get<std::uint16_t>();
  status_events();

  // A port known beforehand is needed here, since with 0 the system would choose again and the
  // expected events could not name it.
  const std::uint16_t second = free_port();
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", second}, {"auth", "none"}};
  const Json moved = status_of("proxy_set_config", {{"config", config}});
  EXPECT_EQ(moved["running"], true);
  EXPECT_EQ(moved["port"], second);
  // The stop is announced before the start, each with its own port, so a listener of these events
  // sees the old address go before the new one appears.
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", first, false), shown("127.0.0.1", second, true)}));
  EXPECT_FALSE(accepts_connections(first));
  EXPECT_TRUE(accepts_connections(second));

  // Sending the same settings again still closes and reopens the listener. Both use the same port,
  // so the old socket must be closed before the new one is bound, or the start would report the
  // port as in use.
  EXPECT_EQ(status_of("proxy_set_config", {{"config", config}})["running"], true);
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", second, false), shown("127.0.0.1", second, true)}));
  EXPECT_TRUE(data_on_disk().auto_restore.auto_start_proxy) << "set by the start, untouched by the restarts";
}

TEST_F(ProxyCommandsRunning, ARestartOnAHeldPortLeavesTheNewSettingsSavedAndTheProxyStopped) {
  preload_config(ProxyConfig{"loopback", "", 0, "none"});
  const std::uint16_t first = status_of("proxy_start")["port"].get<std::uint16_t>();
  status_events();
  HeldPort other;
  const Json config = {{"hostMode", "loopback"}, {"customHost", ""}, {"port", other.port()}, {"auth", "none"}};
  // By the time the bind fails, the new settings have been saved and the old listener has been
  // stopped. Neither is undone: the reply is an error, yet the status below shows the new port
  // with running false.
  EXPECT_EQ(call("proxy_set_config", {{"config", config}}),
            "err:port " + std::to_string(other.port()) + " is already in use");
  // One event and not two: the stop is announced, and the failed start adds nothing.
  EXPECT_EQ(status_events(), (std::vector{shown("127.0.0.1", first, false)}));
  const Json status = status_of("proxy_status");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["port"], other.port());
  EXPECT_EQ(status["config"], config);
  EXPECT_EQ(data_on_disk().proxy.port, other.port());
  EXPECT_TRUE(auto_start_in_memory()) << "a failed restart leaves the record as the start set it";
}

TEST_F(ProxyCommandsRunning, AFailedSaveLeavesTheRunningProxyAsItWas) {
  preload_config(ProxyConfig{"loopback", "", 0, "none"});
  const std::uint16_t port = status_of("proxy_start")["port"].get<std::uint16_t>();
  status_events();
  // A folder standing where the save wants its temporary file makes the save fail.
  std::filesystem::create_directories(dir / "app_state.json.tmp");
  EXPECT_EQ(call("proxy_set_config", {{"config", {{"port", 9999}}}}), "err:" + std::string(kFailedSave));
  // Removed right away so that the stop in TearDown can save its change.
  std::filesystem::remove(dir / "app_state.json.tmp");
  EXPECT_EQ(status_events(), std::vector<ProxyStatusEvent>{}) << "not restarted";
  const Json status = status_of("proxy_status");
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["port"], port);
  // The running port and the configured 0 are both unchanged, so the failed save was noticed
  // before the listener was touched.
  EXPECT_EQ(status["config"]["port"], 0);
}

TEST_F(ProxyCommandsRunning, OnlyASuccessfulStartIsCaptured) {
  // Declared outside the block so that it still receives while the sender finishes at the block's
  // end.
  testing::LoopbackReceiver receiver;
  {
    auto sender = make_background_http_sender();
    install_analytics_client(std::make_shared<AnalyticsClient>(
        AnalyticsSettings{receiver.base_url(), "phc_test", std::chrono::seconds(5)}, sender));
    set_distinct_id("1b4e28ba-2d11-4c0e-8f3a-0c4b9d2e6a71");
    analytics_enabled = true;
    HeldPort other;
    preload_config(ProxyConfig{"loopback", "", other.port(), "none"});
    // The failing start comes first. If it were captured too, its request would be among those
    // counted at the end.
    EXPECT_TRUE(call("proxy_start").starts_with("err:port "));
    preload_config(ProxyConfig{"loopback", "", 0, "none"});
    EXPECT_TRUE(call("proxy_start").starts_with("ok:"));
    call("proxy_stop");
    // Waits for the event of the successful start to arrive before capturing is switched off.
    receiver.wait_for(1);
    analytics_enabled = false;
    // Removes the installed client, which shares the sender, so that the sender can end with this
    // block. It also keeps later tests from reaching a receiver that is gone.
    install_analytics_client(nullptr);
  }  // the sender's end waits for whatever it still holds
  // Everything queued has been sent by now, so a second event, from the failed start or from the
  // stop, would make the count 2.
  const auto requests = receiver.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["event"], "proxy_started");
  Json properties = body["properties"];
  // The two library members are taken out first, so the empty object proves that no host, port or
  // auth setting goes along with the event.
  properties.erase("$lib");
  properties.erase("$lib_version");
  EXPECT_EQ(properties, Json::object()) << "nothing but the library's own members";
}

}  // namespace
}  // namespace korvane
