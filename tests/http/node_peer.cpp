/*
 * Starts a Node script and throws unless it has reported its port, and has the openssl tool write
 * a short-lived certificate and its key into a given folder.
 */
#include "node_peer.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace korvane::testing {

namespace {

std::vector<std::string> node_args(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {script};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args)
    : process_(node_args(script, args), {.ready_limit = std::chrono::seconds(10)}) {
  // process_ is fully built by now, so throwing here still runs its destructor.
  if (!process_.ready()) throw std::runtime_error("node peer did not report its port: " + script);
}

TestCertificate make_test_certificate(const std::filesystem::path& folder) {
  TestCertificate certificate{(folder / "cert.pem").string(), (folder / "key.pem").string()};
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
      certificate.key_file + " -out " + certificate.cert_file + " 2>/dev/null";
  // The command sends openssl's own messages to /dev/null, so a non-zero exit status is all there
  // is to go by.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  return certificate;
}

}  // namespace korvane::testing
