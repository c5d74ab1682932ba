#include "integration/integration_support.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

extern char** environ;

namespace korvane::integration {

namespace asio = boost::asio;
using asio::ip::tcp;

std::filesystem::path source_dir() {
  const char* dir = std::getenv("KORVANE_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(KORVANE_TEST_SOURCE_DIR);
}

std::string node_program() { return KORVANE_NODE; }

std::filesystem::path everything_server() {
  return source_dir() / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

std::filesystem::path peer_script(const std::string& name) { return source_dir() / "tests/integration/peers" / name; }

int free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

namespace {

bool port_accepts(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), error);
  return !error;
}

}  // namespace

NodeServer::NodeServer(std::vector<std::string> args, std::vector<std::string> extra_env) : port_(free_port()) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("PORT=" + std::to_string(port_));
  for (auto& e : extra_env) env_text.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), node_program());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (::posix_spawn(&pid_, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0) pid_ = 0;
  posix_spawnattr_destroy(&attributes);
  for (int i = 0; i < 1500 && pid_ && !port_accepts(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NodeServer::~NodeServer() {
  if (!pid_) return;
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string NodeServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool NodeServer::running() const { return pid_ != 0 && port_accepts(port_); }

void IntegrationTest::SetUp() {
  data_home_ = std::filesystem::temp_directory_path() / ("korvane-it-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(data_home_);
}

void IntegrationTest::TearDown() {
  if (harness_) {
    harness_->finish();
    if (HasFailure()) std::cerr << "harness standard error:\n" << harness_->stderr_text() << "\n";
    harness_.reset();
  }
  std::filesystem::remove_all(data_home_);
}

HarnessSession& IntegrationTest::harness() {
  if (!harness_) harness_ = std::make_unique<HarnessSession>(data_home_);
  return *harness_;
}

void IntegrationTest::restart_harness() {
  if (harness_) harness_->finish();
  harness_ = std::make_unique<HarnessSession>(data_home_);
}

std::string IntegrationTest::add_stdio_server(const std::string& name, const std::string& command,
                                              std::vector<std::string> args, Json env) {
  Json env_keys = Json::array();
  for (auto& [key, value] : env.items()) env_keys.push_back(key);
  auto answer = harness().call(
      "server_add", {{"name", name},
                     {"transport", {{"transport", "stdio"}, {"command", command}, {"args", args}, {"envKeys", env_keys}}},
                     {"secrets", {{"env", env}}}});
  return ok_value(answer).value("id", "");
}

std::string IntegrationTest::add_http_server(const std::string& name, const std::string& url, const std::string& auth,
                                             Json secrets) {
  Json header_names = Json::array();
  if (secrets.contains("headers")) {
    for (auto& [key, value] : secrets["headers"].items()) header_names.push_back(key);
  }
  auto answer = harness().call(
      "server_add",
      {{"name", name},
       {"transport", {{"transport", "http"}, {"url", url}, {"auth", auth}, {"headerNames", header_names}}},
       {"secrets", secrets}});
  return ok_value(answer).value("id", "");
}

Json ok_value(const Json& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("ok")) << answer.dump();
  return answer.is_object() ? answer.value("ok", Json(nullptr)) : Json(nullptr);
}

std::string err_text(const Json& answer) {
  EXPECT_TRUE(answer.is_object() && answer.contains("err")) << answer.dump();
  return answer.is_object() && answer.contains("err") && answer["err"].is_string() ? answer["err"].get<std::string>()
                                                                                    : std::string();
}

}  // namespace korvane::integration
