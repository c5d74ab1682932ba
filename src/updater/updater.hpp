#pragma once
// The self-updater: finds a newer release in the update service's manifest, downloads this
// platform's package beside the installed program, checks its minisign signature against the
// build's public key and only then puts it in the program's place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "http/http_client.hpp"
#include "records/json_types.hpp"
#include "updater/download_pace.hpp"
#include "updater/package_size.hpp"
#include "updater/release_manifest.hpp"
#include "updater/staged_program.hpp"

namespace korvane {

struct UpdaterOptions {
  UpdaterSettings settings;     // manifest addresses and the release public key
  std::string current_version;  // this build's version
  std::filesystem::path program;  // the installed program that an update replaces
  std::string platform = std::string(current_platform_key());
  // Tests serve manifests and packages over plain http on 127.0.0.1; the program never does.
  bool allow_plain_http = false;
  // A larger package is refused before or while it is written; tests set a small one.
  std::uint64_t max_package_bytes = build_package_limit();
  // A download that brings less than this over a stretch is given up; tests set short stretches.
  MinimumDownloadRate minimum_download_rate = {};
};

struct FoundUpdate {
  std::int64_t rid = 0;  // names the update in the download and install calls
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};

// One message of a download's progress: {"event": "Started", "data": {"contentLength": n}},
// {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished"}.
using DownloadProgress = std::function<void(const OrderedJson& message)>;

// Its operations run on tasks of the loop that `executor` belongs to.
class Updater {
 public:
  // Removes the staged files beside the program that no running update owns, left by a download
  // that was killed.
  Updater(boost::asio::any_io_executor executor, UpdaterOptions options);

  // A release newer than this build, or none; the last one found is the one to download.
  boost::asio::awaitable<std::expected<std::optional<FoundUpdate>, std::string>> check();
  // Downloads the found update and checks its signature; nothing is installed yet.
  boost::asio::awaitable<std::expected<void, std::string>> download(std::int64_t rid, DownloadProgress progress);
  // Puts a downloaded, verified update in the program's place.
  std::expected<void, std::string> install(std::int64_t rid);

  const UpdaterOptions& options() const { return options_; }

 private:
  struct Pending {
    ReleaseManifest manifest;
    ReleasePackage package;
    std::shared_ptr<StagedProgram> staged;  // set once downloaded and verified
    bool downloading = false;
  };

  boost::asio::awaitable<std::expected<ReleaseManifest, std::string>> fetch_manifest(const std::string& url);
  boost::asio::awaitable<std::expected<StagedProgram, std::string>> fetch_package(const ReleasePackage& package,
                                                                               const DownloadProgress& progress);
  // Streams the package into `staged`, counting its bytes in `pace`.
  boost::asio::awaitable<std::expected<void, std::string>> receive_package(const std::string& url,
                                                                          StagedProgram& staged,
                                                                          const DownloadProgress& progress,
                                                                          DownloadPace& pace);
  std::expected<void, std::string> allowed_address(const std::string& url) const;

  UpdaterOptions options_;
  HttpClient http_;
  std::int64_t next_rid_ = 1;
  std::map<std::int64_t, Pending> pending_;  // at most the one the last check found
};

}  // namespace korvane
