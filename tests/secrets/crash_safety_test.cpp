// A process killed in the middle of its saves leaves files that read back whole.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "records/state_file.hpp"
#include "secrets/child_process.hpp"
#include "secrets/secret_store.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

void wait_for_both_files(const std::filesystem::path& dir, const std::filesystem::path& secrets) {
  testing::eventually(
      [&] { return std::filesystem::exists(dir / "app_state.json") && std::filesystem::exists(secrets); },
      std::chrono::seconds(60));
}

TEST(SecretStoreCrashSafety, EveryFileLeftByAKilledWriterReadsBack) {
  testing::TempFolder temp;
  const auto dir = temp.path();
  auto key = write_fallback_key(dir / "master.key", random_master_key());
  ASSERT_TRUE(key.has_value());
  const SecretStore store{dir / "secrets.enc", MasterKeys{*key, std::nullopt}};

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> lifetime_us(500, 15000);
  int rounds_with_both_files = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = testing::start_child({"save-loop", dir.string()});
    ASSERT_GT(child, 0);
    // The first writer lives until it has written both files, however slow the machine is, so one
    // round surely checks a pair; the others die at random points of their saves.
    if (round == 0) {
      wait_for_both_files(dir, store.path);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(lifetime_us(random)));
    }
    ::kill(child, SIGKILL);
    ASSERT_EQ(testing::wait_child(child), -SIGKILL) << "the writer stopped on its own in round " << round;

    if (std::filesystem::exists(dir / "app_state.json")) {
      auto state = read_state_file(dir / "app_state.json");
      ASSERT_TRUE(state.has_value()) << "round " << round << ": " << state.error().display();
      EXPECT_FALSE(state->servers.empty());
    }
    if (std::filesystem::exists(store.path)) {
      auto plaintext = unseal(testing::read_file(store.path), store.keys.primary);
      ASSERT_TRUE(plaintext.has_value()) << "round " << round;
      auto secrets = read_secret_map_text(*plaintext);
      ASSERT_TRUE(secrets.has_value()) << "round " << round;
      EXPECT_EQ(secrets->size(), 1u);
      if (std::filesystem::exists(dir / "app_state.json")) ++rounds_with_both_files;
    }
  }
  EXPECT_GT(rounds_with_both_files, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "app_state.json.bak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets.enc.bak"));
}

}  // namespace
}  // namespace korvane
