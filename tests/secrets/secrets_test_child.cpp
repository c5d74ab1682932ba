// A second process for the tests that need one:
//   save-loop <data dir>              saves the state file and the secret store until killed
//                                     (the key is read from "master.key" in the folder);
//   first-key <data dir> <out file>   waits for "<data dir>/go", loads the master key as a first
//                                     start without a usable credential store, writes its hex.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/fake_credential_store.hpp"
#include "records/state_file.hpp"
#include "secrets/sample_data.hpp"
#include "secrets/secret_store.hpp"

namespace {

using namespace korvane;

int save_loop(const std::filesystem::path& dir) {
  auto key = read_fallback_key(dir / "master.key");
  if (!key || !*key) return 2;
  const SecretStore store{dir / "secrets.enc", MasterKeys{**key, std::nullopt}};
  for (int round = 0;; ++round) {
    // Sizes vary so that a torn write would show as a truncated or mixed file.
    AppData data = testing::sample_app_data(round);
    data.servers.resize(1 + round % 7, data.servers.front());
    if (!save_app_data(dir / "app_state.json", data)) return 3;
    SecretBundle bundle = testing::sample_bundle(round);
    bundle.bearer_token->append(static_cast<std::size_t>(round % 97), 'x');
    if (!put_server_secrets(store, "server", bundle)) return 4;
  }
}

int first_key(const std::filesystem::path& dir, const std::filesystem::path& out) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(dir / "go")) {
    if (std::chrono::steady_clock::now() > deadline) return 5;
    std::this_thread::yield();
  }
  FakeCredentialStore unusable;
  unusable.open_error = "no store";
  auto keys = load_master_key(unusable, "com.rovuverazo.app", dir / "master.key");
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().display().c_str());
    return 6;
  }
  std::ofstream file(out);
  for (unsigned char byte : keys->primary) file << static_cast<int>(byte) << ',';
  return file ? 0 : 7;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "save-loop" && argc == 3) return save_loop(argv[2]);
  if (mode == "first-key" && argc == 4) return first_key(argv[2], argv[3]);
  std::fprintf(stderr, "usage: secrets_test_child save-loop DIR | first-key DIR OUT\n");
  return 1;
}
