// Every command that writes, run on a data folder whose disk has only a few pages left: what it
// acknowledged is whole on disk after a restart, what it refused left both files as they were and
// said why, and no temporary file stays behind to take the room of the next write.
#include "commands/commands_fixture.hpp"
#include "platform/fake_credential_store.hpp"
#include "platform/small_disk.hpp"
#include "records/product.hpp"
#include "secrets/master_key.hpp"

namespace korvane {
namespace {

constexpr std::size_t kServers = 10;
const std::string kToken(2048, 't');
const std::string kNewToken(2048, 'n');
constexpr std::string_view kNoSpace = "No space left on device (os error 28)";

struct Seeded {
  std::vector<std::string> ids;
};

// One command of the table: its name, its arguments for the seeded folder, and what the secret
// store holds once it is acknowledged.
struct WriteCase {
  std::string name;
  std::function<Json(const Seeded&)> args;
  std::function<void(SecretMap&, const Seeded&, const Json& answer)> secrets_after;
};

Json http_transport(const std::string& url) {
  return {{"transport", "http"}, {"url", url}, {"auth", "bearer"}, {"headerNames", Json::array()},
          {"passthroughHeaders", Json::array()}};
}
Json token_secrets(const std::string& token) {
  return {{"bearerToken", token}, {"headers", Json::object()}, {"env", Json::object()}};
}
SecretBundle token_bundle(const std::string& token) { return SecretBundle{token, {}, {}, std::nullopt}; }
void unchanged(SecretMap&, const Seeded&, const Json&) {}

const std::vector<WriteCase>& write_cases() {
  static const std::vector<WriteCase> cases = {
      {"server_add",
       [](const Seeded&) {
         return Json{{"name", "New"}, {"transport", http_transport("http://127.0.0.1:9/new")},
                     {"secrets", token_secrets(kNewToken)}};
       },
       [](SecretMap& s, const Seeded&, const Json& answer) { s[answer["id"]] = token_bundle(kNewToken); }},
      {"server_update",  // a new address with a new token
       [](const Seeded& seeded) {
         return Json{{"config", {{"id", seeded.ids[3]}, {"name", "Moved"}, {"transport", "http"},
                                 {"url", "http://127.0.0.1:9/moved"}, {"auth", "bearer"}}},
                     {"secrets", token_secrets(kNewToken)}};
       },
       [](SecretMap& s, const Seeded& seeded, const Json&) { s[seeded.ids[3]] = token_bundle(kNewToken); }},
      {"server_update",  // the secrets alone
       [](const Seeded& seeded) {
         return Json{{"config", {{"id", seeded.ids[4]}, {"name", "Server 4"}, {"transport", "http"},
                                 {"url", "http://127.0.0.1:9/4"}, {"auth", "bearer"}}},
                     {"secrets", token_secrets(kNewToken)}};
       },
       [](SecretMap& s, const Seeded& seeded, const Json&) { s[seeded.ids[4]] = token_bundle(kNewToken); }},
      {"server_delete", [](const Seeded& seeded) { return Json{{"id", seeded.ids[5]}}; },
       [](SecretMap& s, const Seeded& seeded, const Json&) { s.erase(seeded.ids[5]); }},
      {"proxy_token_regenerate", [](const Seeded&) { return Json::object(); },
       [](SecretMap& s, const Seeded&, const Json& answer) {
         s[std::string(kProxySecretsId)] = token_bundle(answer.get<std::string>());
       }},
      {"input_save",
       [](const Seeded& seeded) {
         return Json{{"serverId", seeded.ids[0]}, {"kind", "tools"}, {"item", "echo"}, {"name", "n"},
                     {"argsJson", std::string(1500, 'a')}};
       },
       unchanged},
      {"flag_set",
       [](const Seeded& seeded) {
         return Json{{"serverId", seeded.ids[1]}, {"kind", "tools"}, {"item", "echo"}, {"note", std::string(1500, 'f')}};
       },
       unchanged},
      {"ui_set_prefs", [](const Seeded&) { return Json{{"prefs", {{"theme", "dark"}, {"textScale", 120}}}}; },
       unchanged},
  };
  return cases;
}

std::string text_of(const AppData& data) { return write_pretty(write_app_data(data)); }

class CommandsFullDisk : public testing::CommandsFixture {
 protected:
  // A data folder on a disk of its own: ten servers with long tokens, a proxy token, and the
  // master key in its file, as a start without a credential store leaves it.
  Seeded seed_on(const testing::SmallDisk& disk) {
    dir = disk / "com.rovuverazo.app";
    state_file = dir / "app_state.json";
    FakeCredentialStore no_credential_store;
    no_credential_store.open_error = "no secret service";
    auto keys = load_master_key(no_credential_store, kAppIdentifier, dir / "master.key");
    EXPECT_TRUE(keys.has_value());
    state = std::make_shared<AppState>(nullptr, state->oauth_flows, state->proxy, state_file, AppData{},
                                       SecretStore{dir / "secrets.enc", keys.value_or(MasterKeys{})});
    Seeded seeded;
    for (std::size_t i = 0; i < kServers; ++i) {
      Json added = answer("server_add", Json{{"name", "Server " + std::to_string(i)},
                                             {"transport", http_transport("http://127.0.0.1:9/" + std::to_string(i))},
                                             {"secrets", token_secrets(kToken)}});
      seeded.ids.push_back(added.value("id", ""));
    }
    answer("proxy_token_reveal", Json::object());
    return seeded;
  }

  // What the next start reads: the state file, and the secret store under the key it finds.
  std::pair<AppData, SecretMap> after_restart() {
    FakeCredentialStore no_credential_store;
    no_credential_store.open_error = "no secret service";
    auto keys = load_master_key(no_credential_store, kAppIdentifier, dir / "master.key");
    EXPECT_TRUE(keys.has_value()) << keys.error().display();
    auto data = load_app_data(state_file);
    EXPECT_TRUE(data.has_value());
    auto secrets = load_secret_store(SecretStore{dir / "secrets.enc", keys.value_or(MasterKeys{})});
    EXPECT_TRUE(secrets.has_value());
    return {data.value_or(AppData{}), secrets.value_or(SecretMap{})};
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".tmp") || name.ends_with(".bak")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(CommandsFullDisk, EveryWriteIsWholeWhenAcknowledgedAndLeavesNothingWhenRefused) {
  if (!testing::SmallDisk(testing::SmallDisk::kPage).mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const WriteCase& write : write_cases()) {
    int refused = 0;
    int acknowledged = 0;
    for (std::size_t pages = 0; pages < 18; ++pages) {
      SCOPED_TRACE(write.name + " with " + std::to_string(pages) + " free pages");
      testing::SmallDisk disk(256 * 1024);
      const Seeded seeded = seed_on(disk);
      const auto [data_before, secrets_before] = after_restart();
      ASSERT_EQ(text_of(data_before), text_of(data_in_memory()));
      ASSERT_TRUE(disk.leave_free_pages(pages));

      const std::string reply = invoke(write.name, write.args(seeded));
      const auto [data_after, secrets_after] = after_restart();
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      if (reply.starts_with("ok:")) {
        ++acknowledged;
        EXPECT_EQ(text_of(data_after), text_of(data_in_memory()));
        SecretMap expected = secrets_before;
        write.secrets_after(expected, seeded, Json::parse(reply.substr(3)));
        EXPECT_EQ(secrets_after, expected);
      } else {
        ++refused;
        EXPECT_NE(reply.find(kNoSpace), std::string::npos) << reply;
        EXPECT_EQ(text_of(data_in_memory()), text_of(data_before)) << reply;
        EXPECT_EQ(text_of(data_after), text_of(data_before)) << reply;
        EXPECT_EQ(secrets_after, secrets_before) << reply;
      }
      disk.remove_filler();
      // With room again, the same write goes through: nothing a refusal left is in its way.
      if (!reply.starts_with("ok:")) {
        EXPECT_TRUE(invoke(write.name, write.args(seeded)).starts_with("ok:"));
      }
    }
    EXPECT_GT(refused, 0) << write.name;
    EXPECT_GT(acknowledged, 0) << write.name;
  }
}

}  // namespace
}  // namespace korvane
