#pragma once
// A Node script started for one test: it prints {"port": N} when ready and exits when its
// standard input closes, so it cannot outlive the test even after a crash.
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvane::testing {

class NodePeer {
 public:
  NodePeer(const std::string& script, const std::vector<std::string>& args);
  ~NodePeer();
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  unsigned short port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  unsigned short port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl tool in a fresh
// temporary folder.
struct TestCertificate {
  std::string folder;
  std::string cert_file;
  std::string key_file;
};
TestCertificate make_test_certificate();

}  // namespace korvane::testing
