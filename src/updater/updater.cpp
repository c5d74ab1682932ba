/*
 * Runs an update in three steps tied together by a rid: check records a newer release, download
 * stages and verifies its package, and install renames it over the program. The shared state is
 * `pending_`, which holds at most one update and is emptied or replaced by a later check that
 * completes. Since check and download suspend while they wait for the network, a check can replace
 * the entry during a download, so download looks its rid up again afterwards. Failures travel back
 * as texts and are logged by the public operations.
 */
#include "updater/updater.hpp"

#include <charconv>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "telemetry/logging.hpp"
#include "updater/abandoned_staged_files.hpp"
#include "updater/minisign.hpp"

namespace korvane {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kLogTarget = "mcp_korvane::updater";
// In bytes, so 1 MiB; it caps the body of a manifest reply, while packages have their own limit in
// the options.
constexpr std::uint64_t kManifestLimit = 1024 * 1024;
constexpr std::string_view kNothingInstalled = "; nothing was installed";

// Sets no total timeout, since a large package may rightly take long while bytes keep coming. The
// manifest request adds its own.
HttpRequest get_request(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.options.connect_timeout = std::chrono::seconds(30);
  request.options.idle_timeout = std::chrono::seconds(60);
  return request;
}

// Nothing is returned when the header is absent, is not entirely decimal digits or overflows 64
// bits: "1024" gives 1024, "12x" gives nothing. The download then goes on as one of unannounced
// length.
std::optional<std::uint64_t> content_length(const HttpResponse& response) {
  auto header = response.header("Content-Length");
  if (!header) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), length);
  if (error != std::errc() || end != header->data() + header->size()) return std::nullopt;
  return length;
}

// A null `data` leaves the member out altogether, which is how "Finished" comes to carry only its
// event name.
OrderedJson progress_message(const char* event, OrderedJson data) {
  OrderedJson message{{"event", event}};
  if (!data.is_null()) message["data"] = std::move(data);
  return message;
}

// Removed files share one log entry, while failures get one each; a sweep that found nothing logs
// nothing.
void log_sweep(const StagedSweep& sweep) {
  if (!sweep.removed.empty()) {
    OrderedJson files = OrderedJson::array();
    for (const auto& file : sweep.removed) files.push_back(file.string());
    log_event(LogLevel::Info, kLogTarget, "removed abandoned update files", OrderedJson{{"files", std::move(files)}});
  }
  for (const auto& failure : sweep.failures)
    log_event(LogLevel::Warn, kLogTarget, "abandoned update file stays", OrderedJson{{"error", failure}});
}

}  // namespace

// The sweep reads `options_`, not the parameter, which has been moved from by then.
Updater::Updater(boost::asio::any_io_executor executor, UpdaterOptions options)
    : options_(std::move(options)), http_(std::move(executor)) {
  log_sweep(remove_abandoned_staged_files(options_.program));
}

// Applied to manifest endpoints and also to the package address, so a manifest fetched over https
// cannot name a plain http package unless the option allows it. The prefix match is
// case-sensitive.
std::expected<void, std::string> Updater::allowed_address(const std::string& url) const {
  if (url.starts_with("https://")) return {};
  if (options_.allow_plain_http && url.starts_with("http://")) return {};
  return std::unexpected("the update address must use https: " + url);
}

awaitable<std::expected<ReleaseManifest, std::string>> Updater::fetch_manifest(const std::string& url) {
  if (auto allowed = allowed_address(url); !allowed) co_return std::unexpected(allowed.error());
  HttpRequest request = get_request(url);
  request.headers.add("Accept", "application/json");
  // A manifest is small, so the whole exchange gets a deadline, on top of the idle timeout that
  // get_request sets.
  request.options.total_timeout = std::chrono::seconds(60);
  request.options.max_body_bytes = kManifestLimit;
  auto reply = co_await http_.fetch(std::move(request));
  if (!reply) co_return std::unexpected("the update manifest could not be fetched: " + reply.error().message);
  if (reply->head.status != 200)
    co_return std::unexpected("the update manifest could not be fetched: HTTP " + std::to_string(reply->head.status));
  auto manifest = parse_release_manifest(reply->body);
  if (!manifest) co_return std::unexpected("the update manifest is not valid: " + manifest.error());
  co_return std::move(*manifest);
}

// An empty optional means no newer release, and an error means the question could not be answered.
// Only the former clears `pending_`; a failed check leaves an update found earlier available for
// download.
awaitable<std::expected<std::optional<FoundUpdate>, std::string>> Updater::check() {
  auto fail = [](std::string text) {
    log_event(LogLevel::Warn, kLogTarget, "update check failed", OrderedJson{{"error", text}});
    return std::unexpected(std::move(text));
  };
  const auto current = parse_semantic_version(options_.current_version);
  if (!current) co_return fail("this build's version is not valid: " + current.error());
  if (options_.settings.pubkey.empty()) co_return fail("the updater has no release key in this build");
  if (options_.settings.endpoints.empty()) co_return fail("the updater has no update address in this build");

  // The empty error is only a starting value: the endpoint list was just found non-empty, so the
  // loop overwrites it.
  std::expected<ReleaseManifest, std::string> manifest = std::unexpected(std::string());
  // Endpoints are tried in order and the first valid manifest wins, even if a later endpoint would
  // offer a newer version. When none works, the error of the last one tried is reported.
  for (const auto& endpoint : options_.settings.endpoints) {
    manifest = co_await fetch_manifest(endpoint);
    if (manifest) break;
  }
  if (!manifest) co_return fail(manifest.error());

  // Equal precedence is no update either: a build at 1.0.3 ignores 1.0.3+b2, and also 1.0.3-rc.1,
  // which ranks lower.
  if (compare_precedence(manifest->parsed_version, *current) != std::strong_ordering::greater) {
    log_event(LogLevel::Info, kLogTarget, "no newer release",
              OrderedJson{{"current_version", options_.current_version}, {"latest_version", manifest->version}});
    pending_.clear();
    co_return std::nullopt;
  }
  // Looked up only once the release is known to be newer, so a manifest without this platform is
  // no failure for a build that is up to date.
  auto package = manifest->platforms.find(options_.platform);
  if (package == manifest->platforms.end())
    co_return fail("the update manifest lists no package for " + options_.platform);

  FoundUpdate found{0, manifest->version, options_.current_version, manifest->pub_date, manifest->notes};
  log_event(LogLevel::Info, kLogTarget, "update available",
            OrderedJson{{"current_version", options_.current_version}, {"version", manifest->version}});
  // Rids are not reused within one Updater, so a download that outlives its entry finds nothing
  // under its rid instead of a different update.
  found.rid = next_rid_++;
  pending_.clear();
  // Copied out first, because `package` points into the manifest that the next statement moves.
  ReleasePackage chosen = package->second;
  pending_.emplace(found.rid, Pending{std::move(*manifest), std::move(chosen), nullptr, false});
  co_return found;
}

// Returns a staged file only after its signature has been verified. On any earlier exit the local
// StagedProgram is destroyed, which deletes the partial or rejected file.
awaitable<std::expected<StagedProgram, std::string>> Updater::fetch_package(const ReleasePackage& package,
                                                                           const DownloadProgress& progress) {
  if (auto allowed = allowed_address(package.url); !allowed) co_return std::unexpected(allowed.error());
  // The key and the signature are read before any byte is fetched: a bad one fails at once.
  auto key = parse_minisign_public_key(options_.settings.pubkey);
  if (!key) co_return std::unexpected("the updater's public key is not valid: " + key.error());
  auto signature = parse_minisign_signature(package.signature);
  if (!signature) co_return std::unexpected("the update's signature is not valid: " + signature.error());

  auto staged = StagedProgram::create(options_.program);
  if (!staged) co_return std::unexpected(staged.error());
  // Raced against the pace: the loser is cancelled, so a download given up ends its transfer.
  using namespace boost::asio::experimental::awaitable_operators;
  DownloadPace pace(options_.minimum_download_rate);
  // Index 0 is the transfer's result and index 1 the pace's reason for giving up. A transfer that
  // returns an error also ends the race, so index 0 still needs its own check below. Both sides
  // borrow `pace`, and the transfer borrows `staged`; these live in this coroutine's frame until
  // the race is over.
  auto outcome = co_await (receive_package(package.url, *staged, progress, pace) || pace.watch());
  if (outcome.index() == 1) co_return std::unexpected(std::move(std::get<1>(outcome)));
  if (!std::get<0>(outcome)) co_return std::unexpected(std::move(std::get<0>(outcome).error()));

  // Runs over the complete file as read back from the descriptor, so the signature covers what was
  // stored and will be installed.
  auto verified = staged->check_contents(
      [&](std::span<const std::uint8_t> bytes) { return verify_minisign(*key, *signature, bytes); });
  if (!verified) co_return std::unexpected("the update package failed its signature check: " + verified.error());
  co_return std::move(*staged);
}

// Fills `staged` chunk by chunk, so the package is never held whole in memory here. On an error
// the bytes already written stay in `staged`, and the caller discards it.
awaitable<std::expected<void, std::string>> Updater::receive_package(const std::string& url, StagedProgram& staged,
                                                                     const DownloadProgress& progress,
                                                                     DownloadPace& pace) {
  auto response = co_await http_.send(get_request(url));
  if (!response) co_return std::unexpected("the update download failed: " + response.error().message);
  if (response->status() != 200)
    co_return std::unexpected("the update download failed: HTTP " + std::to_string(response->status()));

  const auto expected_size = content_length(*response);
  const std::uint64_t limit = options_.max_package_bytes;
  // An announced length over the limit is refused before the first byte is written.
  if (auto refused = package_size_refusal(expected_size, 0, limit)) co_return std::unexpected(std::move(*refused));
  progress(progress_message("Started", OrderedJson{{"contentLength", expected_size ? OrderedJson(*expected_size)
                                                                                    : OrderedJson(nullptr)}}));
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return std::unexpected("the update download was interrupted: " + chunk.error().message);
    // A chunk that is present but empty of value marks the regular end of the body; a broken
    // transfer comes back as an error above.
    if (!*chunk) break;
    pace.count((*chunk)->size());
    // A piece that would take the file past the limit or past the announced length is not written.
    if (auto refused = package_size_refusal(expected_size, staged.size() + (*chunk)->size(), limit))
      co_return std::unexpected(std::move(*refused));
    if (auto written = staged.append(**chunk); !written) co_return std::unexpected(written.error());
    progress(progress_message("Progress", OrderedJson{{"chunkLength", (*chunk)->size()}}));
  }
  // Catches a body that ended early, such as 900 of 1000 announced bytes. Without an announced
  // length there is nothing to compare, and the signature check has to reveal a truncated file.
  if (expected_size && staged.size() != *expected_size)
    co_return std::unexpected("the update download was cut short: " + std::to_string(staged.size()) + " of " +
                              std::to_string(*expected_size) + " bytes arrived");
  // Means that the bytes have arrived, not that the update is usable: the signature check comes
  // afterwards and can still fail the download.
  progress(progress_message("Finished", nullptr));
  co_return std::expected<void, std::string>{};
}

// Fails for an unknown rid or one already downloading. On success the entry holds the verified
// file, ready for install.
awaitable<std::expected<void, std::string>> Updater::download(std::int64_t rid, DownloadProgress progress) {
  // Copies, because a check that runs during the download may destroy the entry they come from.
  ReleasePackage package;
  std::string version;
  {
    auto found = pending_.find(rid);
    if (found == pending_.end()) co_return std::unexpected(std::string("no update to download: check for updates first"));
    if (found->second.downloading) co_return std::unexpected(std::string("the update is already downloading"));
    // Set before the first suspension, so a second call for this rid is turned away while this one
    // waits.
    found->second.downloading = true;
    // Downloading again gives up the earlier staged file, and install refuses this rid until the
    // new one is verified.
    found->second.staged.reset();
    package = found->second.package;
    version = found->second.manifest.version;
  }
  log_event(LogLevel::Info, kLogTarget, "update download started", OrderedJson{{"version", version}});
  // Calling an empty std::function throws, so a missing callback becomes one that does nothing.
  if (!progress) progress = [](const OrderedJson&) {};
  auto staged = co_await fetch_package(package, progress);

  // Searched again because the earlier iterator may have been invalidated during the wait.
  auto found = pending_.find(rid);
  // Cleared on failure as well as on success, so that a failed download can be tried again with
  // the same rid.
  if (found != pending_.end()) found->second.downloading = false;
  if (!staged) {
    log_event(LogLevel::Warn, kLogTarget, "update download failed",
              OrderedJson{{"version", version}, {"error", staged.error()}});
    co_return std::unexpected(staged.error() + std::string(kNothingInstalled));
  }
  // A newer check meanwhile replaced this update: the staged file goes with it.
  if (found == pending_.end()) co_return std::unexpected(std::string("the update was replaced by a newer check"));
  // Moving the staged program into shared storage hands over its descriptor and the duty to delete
  // the file; the local one is left with neither.
  found->second.staged = std::make_shared<StagedProgram>(std::move(*staged));
  log_event(LogLevel::Info, kLogTarget, "update downloaded and verified", OrderedJson{{"version", version}});
  co_return std::expected<void, std::string>{};
}

// Runs without suspending, so the entry cannot be replaced by a check on the same loop in the
// middle of it. After a failure the entry and its staged file remain, and the call can be repeated
// without a new download.
std::expected<void, std::string> Updater::install(std::int64_t rid) {
  auto found = pending_.find(rid);
  if (found == pending_.end() || !found->second.staged)
    return std::unexpected(std::string("no downloaded update to install: download it first"));
  auto installed = found->second.staged->install();
  // Copied because the success path erases the entry.
  const std::string version = found->second.manifest.version;
  if (!installed) {
    log_event(LogLevel::Error, kLogTarget, "update install failed",
              OrderedJson{{"version", version}, {"error", installed.error()}});
    return std::unexpected(installed.error() + std::string(kNothingInstalled));
  }
  log_event(LogLevel::Info, kLogTarget, "update installed",
            OrderedJson{{"version", version}, {"program", options_.program.string()}});
  // Destroys the staged program, which closes its descriptor and leaves the installed file alone.
  // A second install with this rid is then answered with the "download it first" error.
  pending_.erase(found);
  return {};
}

}  // namespace korvane
