// The desktop credential store must fail fast, and never autolaunch a bus or prompt, when no
// Secret Service answers; these tests never reach the user's real store.
#include "platform/libsecret_credential_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/fake_credential_store.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

// Handed to posix_spawnp below, so that dbus-daemon inherits this process's environment.
extern char** environ;

namespace korvane {
namespace {

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string at once, because the pointer from getenv may no longer
  // be valid after setenv or unsetenv. A nullopt value clears the variable, while an empty string
  // sets it to empty.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CredentialStoreLibsecret, NoSessionBusIsUnavailableWithoutAutolaunch) {
  testing::TempFolder runtime;
  // Points at an empty folder, so the bus socket of a real login session can't be found through
  // it.
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  // The first round has no address at all, the second one that asks for autolaunch; both must end
  // in the same error.
  for (const auto& bus_address : {std::optional<std::string>{}, std::optional<std::string>{"autolaunch:"}}) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus_address);
    LibsecretCredentialStore store;
    auto entry = store.open_entry("com.rovuverazo.app", "master-key");
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error(), "no D-Bus session bus is available");
  }
}

TEST(CredentialStoreLibsecret, ABusAddressNobodyListensOnIsUnavailable) {
  testing::TempFolder runtime;
  // The folder is new and empty, so no socket exists at this path. The test asks only for some
  // error text, not for its exact wording.
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string());
  LibsecretCredentialStore store;
  auto entry = store.open_entry("com.rovuverazo.app", "master-key");
  ASSERT_FALSE(entry.has_value());
  EXPECT_FALSE(entry.error().empty());
}

// A private session bus with no services at all: the bus answers, the Secret Service does not.
class PrivateBus {
 public:
  // Writes a configuration that listens on a socket inside the folder, starts the daemon with it
  // and waits up to five seconds for a connection. A failure doesn't throw; callers check
  // running() before using the bus.
  explicit PrivateBus(const testing::TempFolder& folder) : socket_(folder / "bus") {
    const auto config = folder / "bus.conf";
    testing::write_file(config,
                         "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                             "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
    const std::string config_arg = "--config-file=" + config.string();
    // --nofork keeps the daemon in the spawned process, so pid_ stays the process that the
    // destructor stops and reaps.
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    // posix_spawnp returns an error number instead of setting errno, and the pid can't be relied
    // on after a failure, so it is reset to 0, which means "no daemon".
    if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    // The socket's file appears when the daemon binds it, a moment before it listens: wait until
    // a connection is taken, or the bus would look absent rather than empty.
    if (pid_ != 0) testing::eventually([&] { return accepts_connections(); }, std::chrono::seconds(5));
  }
  ~PrivateBus() {
    // The check matters because kill with pid 0 would signal the whole process group of the test.
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ != 0 && accepts_connections(); }
  std::string address() const { return "unix:path=" + socket_.string(); }

 private:
  // Each call makes a new socket, tries one connection and closes it again, so it can be polled.
  bool accepts_connections() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    // The path must leave room for the terminating zero, which the zeroed address supplies: with
    // the 108-byte sun_path of Linux, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof(address.sun_path)) return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
  }

  std::filesystem::path socket_;
  pid_t pid_ = 0;
};

TEST(CredentialStoreLibsecret, ABusWithoutSecretServiceIsUnavailable) {
  testing::TempFolder folder;
  // Destruction runs in reverse order: the variable is restored first, then the daemon stops, and
  // last the folder with its socket goes.
  PrivateBus bus(folder);
  if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  LibsecretCredentialStore store;
  auto entry = store.open_entry("com.rovuverazo.app", "master-key");
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error(), "no Secret Service is running on the session bus");
}

// One entry is opened at the start and kept throughout, so the later steps also show that errors
// set on the store reach entries that are already open.
TEST(CredentialStoreFake, KeepsSecretsPerServiceAndUserAndFailsOnRequest) {
  FakeCredentialStore store;
  auto entry = store.open_entry("svc", "user");
  ASSERT_TRUE(entry.has_value());
  auto missing = (*entry)->get_secret();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, CredentialError::Kind::NoEntry);
  ASSERT_TRUE((*entry)->set_secret("s3cret").has_value());
  EXPECT_EQ((*entry)->get_secret().value(), "s3cret");
  // The secret was stored for "user", so another user of the same service finds none.
  EXPECT_FALSE((*store.open_entry("svc", "other"))->get_secret().has_value());

  // The secret is still stored, yet the read must fail as Other rather than NoEntry, so that
  // callers can tell an unreadable store from a missing secret.
  store.read_error = "locked";
  auto failed = (*entry)->get_secret();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, CredentialError::Kind::Other);
  store.write_error = "read-only";
  EXPECT_FALSE((*entry)->set_secret("x").has_value());
  store.open_error = "no store";
  EXPECT_FALSE(store.open_entry("svc", "user").has_value());
}

}  // namespace
}  // namespace korvane
