#pragma once
// A release service for the updater's tests: a manifest at /latest.json and a package at
// /package on 127.0.0.1, signed with a key made for the test, and an installed program in a
// temporary folder for the update to replace.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/test_server.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"
#include "updater/test_signing_key.hpp"
#include "updater/updater.hpp"

namespace korvane::testing {

class UpdateService {
 public:
  UpdateService();
  ~UpdateService();

  TestSigningKey key = make_signing_key();

  // Serves a release of `version` whose package is `package`, signed by `signer` (ours when none)
  // for the platform `platform`.
  void publish(const std::string& version, const std::string& package, const TestSigningKey* signer = nullptr,
               const std::string& platform = "linux-x86_64");
  void serve_manifest(std::string manifest);
  // What /package sends in place of the signed bytes (a tampered package).
  void serve_package(std::string bytes);
  // Sends only the first `bytes` of the package after announcing its whole length.
  void cut_package_after(std::size_t bytes);
  // Sends the package in chunked pieces, so its length is not announced.
  void send_package_in_pieces();
  // Announces this length for the package in place of its own, and sends the whole package.
  void announce_package_length(std::size_t bytes);
  // Sends the package in chunked pieces of `piece_bytes`, each `gap` after the one before.
  void send_package_slowly(std::size_t piece_bytes, std::chrono::milliseconds gap);
  // Sends the first `bytes` of the package in a chunked piece and the rest once released.
  void hold_package_after(std::size_t bytes);
  void release_package() { released_->store(true); }
  // Reads the request for the package and never answers it.
  void never_answer_package();

  // An updater of version "1.0.2" over this service, trusting `key` unless told another.
  UpdaterOptions options(std::optional<std::string> pubkey = std::nullopt) const;

  const std::filesystem::path& folder() const { return folder_.path(); }
  const std::filesystem::path& program() const { return program_; }
  // The folder's file names, to show that no staged file is left behind.
  std::vector<std::string> folder_entries() const;
  TestHttpServer& server() { return server_; }

 private:
  ReplyScript answer(const RecordedRequest& request);

  TempFolder folder_;
  std::filesystem::path program_;
  mutable std::mutex mutex_;
  std::string manifest_;
  std::string package_;
  std::optional<std::size_t> cut_after_;
  std::optional<std::size_t> announced_length_;
  bool in_pieces_ = false;
  std::size_t slow_piece_bytes_ = 0;
  std::chrono::milliseconds slow_gap_{};
  std::optional<std::size_t> held_after_;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  bool never_answer_ = false;
  TestHttpServer server_;
};

}  // namespace korvane::testing
