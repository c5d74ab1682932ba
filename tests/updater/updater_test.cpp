/*
 * Drives the updater through its page commands against a local release service and checks the
 * command's answer, the events sent on the way and the files left in the program's folder. A
 * typical test sets what the service serves, builds an Updater from the service's options, runs a
 * check to get a rid and passes that rid to the download. Refusals are told apart by their text.
 * Service settings last for the whole test, which fixes the order of some case tables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "records/json_text.hpp"
#include "support/temp_folder.hpp"
#include "telemetry/logged_events.hpp"
#include "telemetry/logging.hpp"
#include "updater/updater_fixture.hpp"

namespace korvane {
namespace {

using testing::new_program;
using testing::read_file;
using UpdaterTest = testing::UpdaterFixture;

TEST_F(UpdaterTest, ANewerReleaseIsFoundDownloadedVerifiedAndInstalled) {
  const std::string package = new_program();
  service.publish("1.0.3", package);
  Updater updater(runtime.executor(), service.options());

  auto found = command(updater, "plugin:updater|check");
  ASSERT_TRUE(found) << found.error();
  const Json answer = Json::parse(*found);
  EXPECT_EQ(answer["version"], "1.0.3");
  EXPECT_EQ(answer["currentVersion"], "1.0.2");
  EXPECT_EQ(answer["date"], "2026-12-15T10:00:00Z");
  EXPECT_EQ(answer["body"], "What changed in 1.0.3");

  auto installed = command(updater, "plugin:updater|download_and_install",
                           {{"rid", answer["rid"]}, {"onEvent", "updater-download-1"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "null");
  EXPECT_EQ(read_file(service.program()), package);
  // The mask below keeps the permission bits and drops the file type, so a regular file with mode
  // 0100755 compares as 0755.
  struct stat mode {};
  ASSERT_EQ(::stat(service.program().c_str(), &mode), 0);
  EXPECT_EQ(mode.st_mode & 07777, 0755u) << "the new program keeps the old one's permissions";
  EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"});

  std::lock_guard lock(events_mutex);
  // The shortest run is Started, one Progress and Finished; front and back below also need a list
  // that is not empty.
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event.name, "updater-download-1");
  EXPECT_EQ(events.front().payload, Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back().payload, Json({{"event", "Finished"}}));
  std::size_t downloaded = 0;
  // Skips the first and last events: with five events it reads 1, 2 and 3. Their chunk lengths
  // must add up to the package, so a lost or repeated Progress shows.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].payload["event"], "Progress");
    downloaded += events[i].payload["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(downloaded, package.size());
}

TEST_F(UpdaterTest, ADownloadOfUnannouncedSizeStartsWithoutALength) {
  const std::string package = new_program();
  service.publish("1.0.3", package);
  // Chunked sending carries no Content-Length, so Started must hold a null length rather than
  // zero.
  service.send_package_in_pieces();
  Updater updater(runtime.executor(), service.options());
  auto installed = command(updater, "plugin:updater|download_and_install",
                           {{"rid", found_rid(updater)}, {"onEvent", "updater-download-2"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(service.program()), package);
  std::lock_guard lock(events_mutex);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().payload, Json({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(events.back().payload, Json({{"event", "Finished"}}));
}

TEST_F(UpdaterTest, NoUpdateWhenTheReleaseIsNotNewer) {
  Updater updater(runtime.executor(), service.options());
  // None of these ranks above 1.0.2: in semantic versioning a pre-release comes before its
  // release, so 1.0.2-rc.1 is older, and build metadata does not count, so 1.0.2+build.5 is equal.
  // The leading v must be accepted, not reported as an error. One Updater serves the whole loop,
  // so each check has to see the manifest just published.
  for (const char* version : {"1.0.2", "1.0.1", "0.9.9", "1.0.2-rc.1", "v1.0.2+build.5"}) {
    service.publish(version, new_program());
    EXPECT_EQ(command(updater, "plugin:updater|check"), CommandResult("null")) << version;
  }
  service.publish("1.0.3-beta.1", new_program());
  EXPECT_NE(found_rid(updater), 0) << "a pre-release of a later version is newer";
  expect_old_program_whole();
}

TEST_F(UpdaterTest, EachCheckIsOneLogLine) {
  testing::TempFolder log_folder;
  LoggingOptions logging_options;
  logging_options.filter_expression = "info";
  LogGuard logging = init_logging(log_folder.path(), logging_options);
  Updater updater(runtime.executor(), service.options());
  // Three checks follow, one for each outcome: same version, newer version, and a manifest without
  // a version. Each logs a different message, so a count of one apiece rules out both a missing
  // line and a repeated one.
  service.publish("1.0.2", new_program());
  EXPECT_EQ(command(updater, "plugin:updater|check"), CommandResult("null"));
  service.publish("1.0.3", new_program());
  EXPECT_NE(found_rid(updater), 0);
  service.serve_manifest("{}");
  EXPECT_FALSE(command(updater, "plugin:updater|check"));
  // Flushed before the files are read, so that lines still buffered are not counted as missing.
  logging.flush();

  const auto none = testing::logged_events(log_folder.path(), "no newer release");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["fields"]["current_version"], "1.0.2");
  EXPECT_EQ(none[0]["fields"]["latest_version"], "1.0.2");
  const auto found = testing::logged_events(log_folder.path(), "update available");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["fields"]["version"], "1.0.3");
  const auto failed = testing::logged_events(log_folder.path(), "update check failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["fields"]["error"], "the update manifest is not valid: `version` is missing");
}

TEST_F(UpdaterTest, AFailedDownloadInstallsNothing) {
  const std::string package = new_program();
  // This key has its own random key id, so the signature names a key other than the one the
  // updater trusts, and the refusal differs from the one for changed bytes.
  const auto other_key = testing::make_signing_key();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_start;
  };
  // publish replaces the package, which undoes the tampering of the first case. The cut stays set
  // for later downloads, so that case has to be last.
  const Case cases[] = {
      {"tampered package",
       [&] {
         service.publish("1.0.3", package);
         service.serve_package(package + "# one more line\n");
       },
       "the update package failed its signature check: the signature does not match the file"},
      {"signed by another key", [&] { service.publish("1.0.3", package, &other_key); },
       "the update package failed its signature check: the signature was made with another key"},
      {"truncated download",
       [&] {
         service.publish("1.0.3", package);
         service.cut_package_after(package.size() / 2);
       },
       "the update download was "},
  };
  for (const auto& c : cases) {
    c.arrange();
    // A fresh Updater for each case, so that the offer being downloaded comes from this case's own
    // manifest.
    Updater updater(runtime.executor(), service.options());
    const auto rid = found_rid(updater);
    auto outcome = command(updater, "plugin:updater|download_and_install", {{"rid", rid}});
    expect_nothing_installed(updater, rid, outcome, c.error_start, c.name);
  }
}

TEST_F(UpdaterTest, APackageOverTheSizeLimitIsRefusedBeforeItsExcessIsWritten) {
  const std::string package = new_program();
  const std::string size = std::to_string(package.size());
  struct Case {
    const char* name;
    bool in_pieces;  // chunked, so no length is announced; stays on once set, so these come last
    std::uint64_t limit;
    std::string error_start;
    std::uint64_t written_at_most;  // what the download may have written before it stopped
  };
  // The service's pieces are of 65536 bytes, so a limit of 100000 falls inside the second one,
  // which ends at 131072. An announced size is refused before any Progress event, hence the bound
  // of 0 there.
  const Case cases[] = {
      {"announced over the limit by one byte", false, package.size() - 1,
       "the update package is too large: it announces " + size + " bytes and this build accepts at most " +
           std::to_string(package.size() - 1),
       0},
      {"unannounced, over the limit by one byte", true, package.size() - 1,
       "the update package is too large: more bytes arrived than the " + std::to_string(package.size() - 1) +
           " this build accepts",
       package.size() - 1},
      {"unannounced, over the limit within the first pieces", true, 100'000,
       "the update package is too large: more bytes arrived than the 100000 this build accepts", 100'000},
  };
  for (const auto& c : cases) {
    service.publish("1.0.3", package);
    if (c.in_pieces) service.send_package_in_pieces();
    auto options = service.options();
    options.max_package_bytes = c.limit;
    Updater updater(runtime.executor(), options);
    const auto rid = found_rid(updater);
    {
      // Drops the events of the check and of the case before. The lock ends with this block
      // because the event callback takes the same mutex, and holding it through the command would
      // leave both sides waiting.
      std::lock_guard lock(events_mutex);
      events.clear();
    }
    auto outcome = command(updater, "plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "download"}});
    expect_nothing_installed(updater, rid, outcome, c.error_start, c.name);
    // The ASSERT inside the helper returns from the helper alone, so an unexpected success has to
    // be skipped here as well.
    if (outcome) continue;
    std::uint64_t written = 0;
    std::lock_guard lock(events_mutex);
    for (const auto& event : events) {
      EXPECT_NE(event.payload["event"], "Finished") << c.name;
      if (event.payload["event"] == "Progress") written += event.payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_LE(written, c.written_at_most) << c.name;
  }
}

// The limit is inclusive: with max_package_bytes equal to the package size, neither the announced
// length nor the count of arrived bytes goes over it. One byte less is refused in the test above.
TEST_F(UpdaterTest, APackageOfExactlyTheLimitIsInstalled) {
  const std::string package = new_program();
  for (const bool in_pieces : {false, true}) {  // in pieces stays on once set
    service.publish("1.0.3", package);
    if (in_pieces) service.send_package_in_pieces();
    auto options = service.options();
    options.max_package_bytes = package.size();
    Updater updater(runtime.executor(), options);
    auto installed = command(updater, "plugin:updater|download_and_install", {{"rid", found_rid(updater)}});
    ASSERT_TRUE(installed) << (in_pieces ? "unannounced: " : "announced: ") << installed.error();
    EXPECT_EQ(read_file(service.program()), package);
    EXPECT_EQ(service.folder_entries(), std::vector<std::string>{"mcp-korvane"});
  }
}

// The HTTP client reads a body only as far as its announced length, so a server that sends more
// gets no more than that written: here the signed first part, whole.
TEST_F(UpdaterTest, BytesBeyondTheAnnouncedLengthAreNotWritten) {
  const std::string package = new_program();
  const std::string announced = package.substr(0, package.size() / 2);
  // publish signs the first half, then serve_package swaps the bytes but leaves the manifest and
  // its signature alone, so the download verifies only if it stops at exactly the announced
  // length.
  service.publish("1.0.3", announced);
  service.serve_package(package);
  service.announce_package_length(announced.size());
  auto options = service.options();
  // With the limit at the announced length, accepting even one byte more would also break the size
  // rule.
  options.max_package_bytes = announced.size();
  Updater updater(runtime.executor(), options);
  auto installed = command(updater, "plugin:updater|download_and_install",
                           {{"rid", found_rid(updater)}, {"onEvent", "download"}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(service.program()), announced);
  std::uint64_t written = 0;
  std::lock_guard lock(events_mutex);
  for (const auto& event : events)
    if (event.payload["event"] == "Progress") written += event.payload["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(written, announced.size());
}

TEST_F(UpdaterTest, ACheckThatCannotOfferAnInstallableUpdateFailsWithItsReason) {
  // publish always adds a signature, so the manifest without one is put together here.
  OrderedJson unsigned_release{{"version", "1.0.3"},
                               {"platforms", {{"linux-x86_64", {{"url", service.server().url("/package")}}}}}};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> pubkey;
    std::string error;
  };
  // Errors are matched as prefixes, which lets the not JSON case leave out the detail after the
  // colon. The not a version case also lists no platforms, yet expects the version error, so the
  // version has to be judged first.
  const Case cases[] = {
      {"no package for this platform", [&] { service.publish("1.0.3", "x", nullptr, "windows-x86_64"); },
       std::nullopt, "the update manifest lists no package for linux-x86_64"},
      {"no signature", [&] { service.serve_manifest(write_compact(unsigned_release)); }, std::nullopt,
       "the update manifest is not valid: `platforms.linux-x86_64`: `signature` is missing"},
      {"not a version", [&] { service.serve_manifest(R"({"version":"latest","platforms":{}})"); }, std::nullopt,
       "the update manifest is not valid: `version`: not a semantic version: \"latest\""},
      {"not JSON", [&] { service.serve_manifest("<html>"); }, std::nullopt, "the update manifest is not valid: "},
      {"no release key", [&] { service.publish("1.0.3", "x"); }, std::string(),
       "the updater has no release key in this build"},
  };
  for (const auto& c : cases) {
    c.arrange();
    Updater updater(runtime.executor(), service.options(c.pubkey));
    auto outcome = command(updater, "plugin:updater|check");
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.error)) << c.name << ": " << outcome.error();
    // A failed check leaves nothing to download, so the call is refused for want of an update. The
    // Updater is new in each case, so no earlier offer can stand in.
    EXPECT_EQ(command(updater, "plugin:updater|download_and_install", {{"rid", 1}}),
              CommandResult(std::unexpected(std::string("no update to download: check for updates first"))));
  }
  expect_old_program_whole();
}

TEST_F(UpdaterTest, OnlyHttpsOutsideTests) {
  service.publish("1.0.3", new_program());
  auto options = service.options();
  options.allow_plain_http = false;
  Updater updater(runtime.executor(), options);
  EXPECT_EQ(command(updater, "plugin:updater|check"),
            CommandResult(std::unexpected("the update address must use https: " + service.server().url("/latest.json"))));
  // An empty request list shows that the address was refused before anything was fetched from it.
  EXPECT_TRUE(service.server().requests().empty());
}

TEST_F(UpdaterTest, MalformedCallsAreRefusedByName) {
  // No check has been run on this Updater, so getting the `rid` error rather than the one about
  // checking first shows that the arguments are read before the updater's state.
  Updater updater(runtime.executor(), service.options());
  EXPECT_EQ(command(updater, "plugin:updater|download_and_install", {{"rid", "one"}}),
            CommandResult(std::unexpected(
                std::string("invalid args `rid` for command plugin:updater|download_and_install"))));
  EXPECT_EQ(command(updater, "plugin:updater|uninstall"),
            CommandResult(std::unexpected(std::string("Command plugin:updater|uninstall not found"))));
}

}  // namespace
}  // namespace korvane
