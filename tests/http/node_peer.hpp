#pragma once
// A Node script started for one test: it prints {"port": N} when ready; it dies with the test
// (see support/node_process.hpp), and also exits when its standard input closes.
#include <filesystem>
#include <string>
#include <vector>

#include "support/node_process.hpp"

namespace korvane::testing {

class NodePeer {
 public:
  // Throws when the script does not report its port.
  NodePeer(const std::string& script, const std::vector<std::string>& args);

  unsigned short port() const { return static_cast<unsigned short>(process_.port()); }

 private:
  NodeProcess process_;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl tool in `folder`.
struct TestCertificate {
  std::string cert_file;
  std::string key_file;
};
TestCertificate make_test_certificate(const std::filesystem::path& folder);

}  // namespace korvane::testing
