#include "node_peer.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace korvane::testing {

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::vector<std::string> argv_text = {KORVANE_NODE, script};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  int spawned = posix_spawn(&pid_, KORVANE_NODE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  stdin_fd_ = to_child[1];
  if (spawned != 0) throw std::runtime_error("could not start node");

  std::string line;
  pollfd ready{from_child[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (poll(&ready, 1, 10000) <= 0) break;
    char buffer[256];
    ssize_t got = read(from_child[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, std::size_t(got));
  }
  close(from_child[0]);
  auto colon = line.find(':');
  if (colon == std::string::npos) throw std::runtime_error("node peer did not report its port: " + line);
  port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

NodePeer::~NodePeer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

TestCertificate make_test_certificate() {
  char pattern[] = "/tmp/korvane-http-cert-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (folder == nullptr) throw std::runtime_error("mkdtemp failed");
  TestCertificate certificate{folder, std::string(folder) + "/cert.pem", std::string(folder) + "/key.pem"};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
      certificate.key_file + " -out " + certificate.cert_file + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return certificate;
}

}  // namespace korvane::testing
